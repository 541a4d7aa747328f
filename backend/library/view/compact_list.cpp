/*
 * Writes a list of skills as one compact JSON object: the field names come once at the top, and
 * each skill, deployment and attribution is then an array of values by position. Row leaves out
 * values equal to a default, which a reader must restore. The constructor writes the head and
 * opens "skills", add() appends one skill at a time, and finish() closes the array and writes
 * "places". Deployments refer to places by number, through a table shared by all skills, so the
 * places can only follow the last skill.
 */
#include "library/view/compact_list.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "util/json_text.h"
#include "util/utf8.h"

namespace tarnix::library::view {

namespace {

using json::JsonText;
using library::store::LibrarySkillView;
using records::DeploymentRecord;
using records::LibrarySkillAttribution;

// Names the positions of a skill's row, so the order must match the calls in write_skill one for
// one. A name added here without a value there, or the reverse, shifts the meaning of every later
// position. The count matters too: a size larger than the list compiles and leaves empty names at
// the end.
constexpr std::array<std::string_view, 28> kSkillFields{"id",
                                                        "slug",
                                                        "title",
                                                        "description",
                                                        "version",
                                                        "contentHash",
                                                        "iconTone",
                                                        "createdAt",
                                                        "createdAtMs",
                                                        "modifiedAtMs",
                                                        "deployments",
                                                        "updatedAt",
                                                        "relPath",
                                                        "libraryPath",
                                                        "icon",
                                                        "iconSource",
                                                        "coverBlobRef",
                                                        "displayStyle",
                                                        "displayName",
                                                        "displayDescription",
                                                        "displayVersion",
                                                        "tags",
                                                        "declaredIcon",
                                                        "attribution",
                                                        "attributionWorkspaceIds",
                                                        "actionState",
                                                        "listingSyncState",
                                                        "source"};
// Same order as the calls in write_attribution. ownerUserId stands last, so it vanishes from the
// row when it is the default.
constexpr std::array<std::string_view, 8> kAttributionFields{
    "cloudSkillId", "workspaceId",        "workspaceType",   "baseVersion",
    "baseHash",     "latestCloudVersion", "latestCloudHash", "ownerUserId"};
// Same order as the values in write_deployments; "place" is an index into the "places" array.
constexpr std::array<std::string_view, 7> kDeploymentFields{
    "id", "place", "name", "healthStatus", "deployedHash", "replacedBy", "heldBack"};
// Same order as CompactPlaceTable::write.
constexpr std::array<std::string_view, 6> kPlaceFields{"scope",       "agentInstanceId", "toolType",
                                                       "projectRoot", "directory",       "mode"};

template <std::size_t N>
void write_names(JsonText& w, std::string_view key, const std::array<std::string_view, N>& names) {
  w.key(key);
  w.open_array();
  for (const std::string_view name : names) w.text(name);
  w.close_array();
}

// One row: its values by position. A default is held back as a pending
// null and written only when a value follows it, so that trailing defaults
// are left out.
class Row {
 public:
  explicit Row(JsonText& w) : w_(w) { w_.open_array(); }
  // Nulls still pending are dropped here, which is what shortens the row. A nested Row shares the
  // writer, so it must be destroyed before the outer row writes again.
  ~Row() { w_.close_array(); }
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  // Counts a default without writing it; the position is still used up.
  void skip() { ++pending_; }
  // The writer, ready for the next value.
  JsonText& put() {
    // Writes the held-back nulls first, so that the next value lands in its own position. The
    // caller must then write exactly one value, be it a text, a number or a whole array.
    for (; pending_ > 0; --pending_) w_.null();
    return w_;
  }
  // Writes even an empty text, since no default is known for this position.
  void text(const std::string& value) { put().text(value); }
  void text(std::string_view value) { put().text(value); }
  // Null is the default of an optional text.
  void optional_text(const std::optional<std::string>& value) {
    if (value) {
      put().text(*value);
    } else {
      skip();
    }
  }
  // Null here means "same as the fallback", not "no value"; the reader needs to know the fallback
  // of each position.
  void text_unless(std::string_view value, std::string_view fallback) {
    if (value == fallback) {
      skip();
    } else {
      put().text(value);
    }
  }
  // An empty list is the default, so it reads back as null or as a missing position, never as [].
  void texts(const std::vector<std::string>& values) {
    if (values.empty()) {
      skip();
    } else {
      put().texts(values);
    }
  }
  void number(const std::optional<std::uint64_t>& value) {
    if (value) {
      put().number(*value);
    } else {
      skip();
    }
  }

 private:
  JsonText& w_;
  std::size_t pending_ = 0;
};

}  // namespace

// The distinct places of the list's deployments, numbered as first met
// (named outside this file only as CompactListWriter's member).
class CompactPlaceTable {
 public:
  // The number of the place of `d`, whose target path has its last "/" at
  // `slash` (npos when none).
  std::size_t of(const DeploymentRecord& d, std::size_t slash) {
    // The key joins all six values of a place, so two deployments share a number only when they
    // agree in each of them. The buffer is a member so that it can be reused from call to call.
    key_.clear();
    key_ += d.scope.as_str();
    append(d.agent_instance_id);
    append(d.tool_type);
    append(d.project_root);
    // For "/a" the slash is at 0 and the directory is an empty text; for "a" there is no directory
    // at all. The two count as different places.
    append(slash == std::string::npos
               ? std::nullopt
               : std::optional<std::string_view>(std::string_view(d.target_path).substr(0, slash)));
    key_ += '\0';
    key_ += d.mode.as_str();
    // The next number is the current row count, so a place's number is its index in rows_. When
    // the key is already there, try_emplace leaves the old number and nothing is added.
    const auto [found, added] = numbers_.try_emplace(key_, rows_.size());
    if (added) {
      rows_.push_back(Place{d.scope, d.agent_instance_id, d.tool_type, d.project_root,
                            slash == std::string::npos
                                ? std::nullopt
                                : std::optional<std::string>(d.target_path.substr(0, slash)),
                            d.mode});
    }
    return found->second;
  }

  // Rows go out in number order. Row is not used here: each of the six values is handed to the
  // writer, with none held back.
  void write(JsonText& w) const {
    w.open_array();
    for (const Place& place : rows_) {
      w.open_array();
      w.text(place.scope.as_str());
      w.text(place.agent_instance_id);
      w.text(place.tool_type);
      w.text(place.project_root);
      w.text(place.directory);
      w.text(place.mode.as_str());
      w.close_array();
    }
    w.close_array();
  }

 private:
  // Its own values: the views it was met in go once they are written.
  struct Place {
    records::DeploymentScope scope;
    std::optional<std::string> agent_instance_id;
    std::optional<std::string> tool_type;
    std::optional<std::string> project_root;
    std::optional<std::string> directory;
    records::DeploymentMode mode;
  };

  // The mark after the separator keeps an absent part ("0") apart from an empty one ("1") and from
  // a part whose text is "0" ("10").
  void append(const std::optional<std::string_view>& part) {
    key_ += '\0';
    if (part) {
      key_ += '1';
      key_ += *part;
    } else {
      key_ += '0';
    }
  }
  void append(const std::optional<std::string>& part) {
    append(part ? std::optional<std::string_view>(*part) : std::nullopt);
  }

  std::string key_;
  std::unordered_map<std::string, std::size_t> numbers_;
  std::vector<Place> rows_;
};

namespace {

void write_attribution(Row& row, const LibrarySkillAttribution& a,
                       const std::optional<std::string>& owner_user_id) {
  // put() writes the outer row's pending nulls before the inner array opens; the inner array
  // closes when `fields` goes out of scope.
  Row fields(row.put());
  fields.text(a.cloud_skill_id);
  fields.text(a.workspace_id);
  fields.text(a.workspace_type.as_str());
  fields.text(a.base_version);
  fields.text(a.base_hash);
  fields.text(a.latest_cloud_version);
  fields.text(a.latest_cloud_hash);
  // Null stands for the list's own "ownerUserId". When the list has none, the owner is always
  // written out.
  if (owner_user_id && a.owner_user_id == *owner_user_id) {
    fields.skip();
  } else {
    fields.text(a.owner_user_id);
  }
}

// A deployment with nothing unusual shrinks to its id and place, such as ["d1",0]. If only a
// replacement "d2" is known, the defaults before it appear as nulls: ["d1",0,null,null,null,"d2"].
void write_deployments(Row& row, const LibrarySkillView& view, CompactPlaceTable& places) {
  if (view.deployments.empty()) {
    row.skip();
    return;
  }
  JsonText& w = row.put();
  w.open_array();
  for (const DeploymentRecord& d : view.deployments) {
    // Splits the target path once for both uses: "/x/skills/foo" gives the name "foo" for this row
    // and the directory "/x/skills" for the place table. Skills deployed side by side thus share
    // one place.
    const std::size_t slash = d.target_path.rfind('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(d.target_path)
                                      : std::string_view(d.target_path).substr(slash + 1);
    Row fields(w);
    fields.text(d.id);
    fields.put().number(places.of(d, slash));
    fields.text_unless(name, view.record.slug);
    fields.text_unless(d.health_status.as_str(), "ok");
    fields.text_unless(d.deployed_hash, view.record.content_hash);
    const auto replaced = std::find_if(view.replacing_links.begin(), view.replacing_links.end(),
                                       [&d](const auto& link) { return link.first == d.id; });
    if (replaced != view.replacing_links.end()) {
      fields.text(replaced->second);
    } else {
      fields.skip();
    }
    const auto held = std::find_if(view.held_back.begin(), view.held_back.end(),
                                   [&d](const auto& entry) { return entry.first == d.id; });
    // An entry with no files is treated like no entry. Otherwise the value is an array of [path,
    // kind] pairs.
    if (held != view.held_back.end() && !held->second.empty()) {
      JsonText& files = fields.put();
      files.open_array();
      for (const auto& file : held->second) {
        files.open_array();
        files.text(file.path);
        files.text(content::credential_kind_name(file.kind));
        files.close_array();
      }
      files.close_array();
    } else {
      fields.skip();
    }
  }
  w.close_array();
}

void write_skill(JsonText& w, const LibrarySkillView& view, std::string_view library_root,
                 const std::optional<std::string>& owner_user_id, CompactPlaceTable& places) {
  const records::LibrarySkillRecord& r = view.record;
  // Kept as text because it is also the fallback for updatedAt below.
  const std::string created_at = records::serialize_utc_timestamp(r.created_at);
  Row row(w);
  row.text(r.id);
  row.text(r.slug);
  row.text(r.title);
  row.optional_text(r.description);
  row.optional_text(r.version);
  row.text(r.content_hash);
  // Goes through put() directly, so the tone is written even when it is 0.
  row.put().number(r.icon_tone);
  row.text(created_at);
  row.number(view.created_at_ms);
  row.number(view.modified_at_ms);
  write_deployments(row, view, places);
  row.text_unless(records::serialize_utc_timestamp(r.updated_at), created_at);
  row.text_unless(r.rel_path, r.slug);
  // The path a reader can rebuild from "libraryRoot" and relPath: "/lib" and "foo" give
  // "/lib/foo". Any other path, even one differing by a doubled slash, is written in full.
  std::string library_path(library_root);
  library_path += '/';
  library_path += r.rel_path;
  row.text_unless(view.library_path, library_path);
  row.optional_text(r.icon);
  if (r.icon_source) {
    row.text(r.icon_source->as_str());
  } else {
    row.skip();
  }
  row.optional_text(r.cover_blob_ref);
  row.text_unless(r.display_style.as_str(), "icon");
  row.optional_text(r.display_name);
  row.optional_text(r.display_description);
  row.optional_text(r.display_version);
  row.texts(r.tags);
  // A blank icon counts as none, but one with content is written untrimmed.
  if (view.declared_icon && !utf8::trim(*view.declared_icon).empty()) {
    row.text(*view.declared_icon);
  } else {
    row.skip();
  }
  if (view.attribution) {
    write_attribution(row, *view.attribution, owner_user_id);
  } else {
    row.skip();
  }
  row.texts(view.attribution_workspace_ids);
  // These last three are at their defaults together for a local skill that was not uploaded and
  // can be; the row then ends earlier.
  row.text_unless(view.action_state.as_str(), "can_upload");
  row.text_unless(view.listing_sync_state.as_str(), "not_uploaded");
  row.text_unless(view.source.as_str(), "local");
}

}  // namespace

class CompactListWriter::Places : public CompactPlaceTable {};

CompactListWriter::CompactListWriter(std::string& out, std::string_view library_root,
                                     const std::optional<std::string>& owner_user_id)
    : w_(std::make_unique<JsonText>(out)),
      places_(std::make_unique<Places>()),
      library_root_(library_root),
      owner_user_id_(owner_user_id) {
  // Written at once, so from here until finish() the output is an incomplete JSON text.
  w_->open_object();
  w_->key("libraryRoot");
  w_->text(library_root_);
  w_->key("ownerUserId");
  w_->text(owner_user_id_);
  write_names(*w_, "skillFields", kSkillFields);
  write_names(*w_, "attributionFields", kAttributionFields);
  write_names(*w_, "deploymentFields", kDeploymentFields);
  write_names(*w_, "placeFields", kPlaceFields);
  w_->key("skills");
  w_->open_array();
}

// Defined here, where Places is a complete type, as its unique_ptr needs for deletion. It does not
// close the JSON; that is left to finish().
CompactListWriter::~CompactListWriter() = default;

void CompactListWriter::add(const LibrarySkillView& view) {
  write_skill(*w_, view, library_root_, owner_user_id_, *places_);
}

// To be called once, after the last add(). With no skills, both "skills" and "places" come out as
// empty arrays.
void CompactListWriter::finish() {
  w_->close_array();
  // Known once every skill is written.
  w_->key("places");
  places_->write(*w_);
  w_->close_object();
}

void append_compact_list(std::string& out, const std::vector<LibrarySkillView>& views,
                         std::string_view library_root,
                         const std::optional<std::string>& owner_user_id) {
  CompactListWriter writer(out, library_root, owner_user_id);
  for (const LibrarySkillView& view : views) writer.add(view);
  writer.finish();
}

}  // namespace tarnix::library::view
