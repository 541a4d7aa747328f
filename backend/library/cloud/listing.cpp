/*
 * Applies a cloud listing to the display fields of one library skill and converts listings to and
 * from JSON. The record is read once up front, and the write helpers take their fill or overwrite
 * decisions from that snapshot, so a write made by one step does not change what a later step
 * sees. The display style is parsed and the texts are normalised before the first write. After the
 * writes the record is read again and compared with the listing, and the synced mark depends on
 * that second reading. The entry point that also takes a declared icon runs the listing first and
 * the icon second.
 */
#include "library/cloud/listing.h"

#include <utility>

#include "db/local_management/skills.h"
#include "db/local_management/tags.h"
#include "library/cloud/attribution.h"
#include "library/missing.h"
#include "records/model.h"
#include "records/skill_listing.h"
#include "util/json_record.h"
#include "util/utf8.h"

namespace tarnix::library::cloud {

namespace {

namespace lm = db::local_management;
using records::LibrarySkillRecord;
using records::SkillDisplayStyle;
using records::SkillIconSource;

// Absent, empty and whitespace-only texts count as the same thing here.
bool blank(const std::optional<std::string>& text) {
  return !text || utf8::trim(*text).empty();
}

// A trimmed text, none when blank.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string out = utf8::trim(*text);
  if (out.empty()) return std::nullopt;
  return out;
}

// One display text of the listing after normalisation: usable when blank or
// accepted (then `value` is what to store), unusable when rejected.
struct DisplayText {
  // The defaults describe a blank text: usable, with nothing to store. In overwrite mode that
  // clears the column, whereas an unusable text keeps it.
  bool usable = true;
  std::optional<std::string> value;
};

DisplayText normalise(
    const std::optional<std::string>& text,
    Result<std::optional<std::string>> (*normaliser)(const std::optional<std::string>&)) {
  // Tested before the normaliser runs, so a blank text cannot end up as a rejected one. "  " gives
  // {true, none}, a rejected text {false, none}, an accepted one {true, text}.
  if (blank(text)) return {};
  auto normalised = normaliser(text);
  if (!normalised) return {false, std::nullopt};
  return {true, std::move(*normalised)};
}

Result<LibrarySkillRecord> load_record(db::Connection& conn, std::string_view id) {
  TARNIX_TRY(auto record, db::to_result(lm::load_library_skill(conn, id)));
  // The query succeeds even when no row has this id, so the missing record has to be turned into
  // an error separately from a database failure.
  if (!record) return Err(library::record_missing());
  return std::move(*record);
}

// A stored text equals the listing's text (both absent counting as equal).
bool same_text(const std::optional<std::string>& stored, const DisplayText& listed) {
  // A rejected text equals nothing, not even an absent column, so a rejected name or description
  // keeps the synced mark from being set.
  return listed.usable && stored == listed.value;
}

// The display texts of apply_cloud_listing: overwrite sets each usable text
// and keeps the stored value of an unusable one; fill sets only what the
// entity lacks.
Result<void> write_display_texts(db::Connection& conn, std::string_view library_skill_id,
                                 const LibrarySkillRecord& loaded, const DisplayText& name,
                                 const DisplayText& description, const DisplayText& version,
                                 bool overwrite) {
  if (overwrite) {
    // A usable but blank text yields none here, which is bound as NULL and clears the column.
    const auto pick = [](const DisplayText& text, const std::optional<std::string>& stored) {
      return text.usable ? text.value : stored;
    };
    TARNIX_CHECK(db::to_result(conn.execute_cached(
        "UPDATE library_skills SET display_name = ?2, display_description = ?3, "
        "display_version = ?4, updated_at = datetime('now') WHERE id = ?1",
        library_skill_id, pick(name, loaded.display_name),
        pick(description, loaded.display_description), pick(version, loaded.display_version))));
  } else {
    // None means "leave this column alone". With "A" stored and "B" listed the result is none, and
    // COALESCE(NULL, display_name) keeps "A". Presence is what counts: a stored empty string is a
    // stored value too.
    const auto fill = [](const DisplayText& text, const std::optional<std::string>& stored) {
      return text.usable && text.value && !stored ? text.value : std::nullopt;
    };
    const auto fill_name = fill(name, loaded.display_name);
    const auto fill_description = fill(description, loaded.display_description);
    const auto fill_version = fill(version, loaded.display_version);
    // Without this test the UPDATE would change no text and still move updated_at.
    if (fill_name || fill_description || fill_version) {
      TARNIX_CHECK(db::to_result(conn.execute_cached(
          "UPDATE library_skills SET display_name = COALESCE(?2, display_name), "
          "display_description = COALESCE(?3, display_description), "
          "display_version = COALESCE(?4, display_version), updated_at = datetime('now') "
          "WHERE id = ?1",
          library_skill_id, fill_name, fill_description, fill_version)));
    }
  }
  return Ok();
}

// The icon, cover and display style of apply_cloud_listing.
Result<void> write_icon_cover_style(db::Connection& conn, std::string_view library_skill_id,
                                    const LibrarySkillRecord& loaded,
                                    const std::optional<std::string>& icon,
                                    const std::optional<std::string>& cover,
                                    const std::optional<SkillDisplayStyle>& style, bool overwrite) {
  // Icon.
  const bool loaded_custom = loaded.icon_source == SkillIconSource::Custom;
  // A listing icon is refused in one case, fill mode over a custom icon. An author icon gives way
  // to it in both modes.
  if (icon && !(!overwrite && loaded_custom)) {
    TARNIX_CHECK(db::to_result(
        lm::set_library_skill_icon(conn, library_skill_id, icon, SkillIconSource::Custom)));
  } else if (!icon && overwrite && loaded_custom) {
    TARNIX_CHECK(
        db::to_result(lm::set_library_skill_icon(conn, library_skill_id, std::nullopt, {})));
  }

  // Cover.
  if ((cover && (overwrite || !loaded.cover_blob_ref)) ||
      (!cover && overwrite && loaded.cover_blob_ref)) {
    // One call serves both cases: `cover` holds the new reference when writing and is none when
    // clearing. An overwrite with no cover on either side makes no call.
    TARNIX_CHECK(db::to_result(lm::set_library_skill_cover(conn, library_skill_id, cover)));
  }

  // Display style.
  if (style) {
    // Judged by the cover the entity had before the write above. An entity without a cover and
    // with style icon still counts as being on its default, so a fill that brings both a cover and
    // the style cover applies both.
    const SkillDisplayStyle matching =
        loaded.cover_blob_ref ? SkillDisplayStyle::Cover : SkillDisplayStyle::Icon;
    if (overwrite || loaded.display_style == matching) {
      TARNIX_CHECK(
          db::to_result(lm::set_library_skill_display_style(conn, library_skill_id, *style)));
    }
  }
  return Ok();
}

}  // namespace

// The tone goes out as it is held; its range is checked when a listing is applied, not here.
void to_json(json::Json& out, const CloudSkillListing& listing) {
  const auto text = [](const std::optional<std::string>& v) {
    return v ? json::Json(*v) : json::Json(nullptr);
  };
  out = json::Json::object();
  out["name"] = text(listing.name);
  out["description"] = text(listing.description);
  out["icon"] = text(listing.icon);
  out["cover"] = text(listing.cover);
  out["displayStyle"] = text(listing.display_style);
  out["version"] = text(listing.version);
  out["tags"] = listing.tags ? json::Json(*listing.tags) : json::Json(nullptr);
  out["iconTone"] = listing.icon_tone ? json::Json(*listing.icon_tone) : json::Json(nullptr);
}

Result<void> apply_cloud_listing(db::Connection& conn, std::string_view library_skill_id,
                                 std::string_view owner_user_id,
                                 const std::optional<CloudSkillListing>& listing, bool overwrite) {
  if (!listing) return Ok();
  const CloudSkillListing& l = *listing;
  // An empty tag list is no content by itself: a listing with nothing else returns early and
  // leaves the stored tags, even when overwriting. Next to any other content, an overwrite with an
  // empty list does remove the stored tags.
  const bool no_tags = !l.tags || l.tags->empty();
  if (blank(l.name) && blank(l.description) && blank(l.icon) && blank(l.cover) &&
      blank(l.display_style) && blank(l.version) && no_tags && !l.icon_tone) {
    return Ok();
  }

  TARNIX_TRY(const LibrarySkillRecord loaded, load_record(conn, library_skill_id));

  // The whole listing is judged before the first write, so that an unknown
  // style leaves the entity as it was.
  const std::optional<std::string> style_text = trimmed(l.display_style);
  std::optional<SkillDisplayStyle> style;
  // A blank style leaves `style` empty, which means "not listed" in the steps below, so the stored
  // style stays even in overwrite mode.
  if (style_text) {
    TARNIX_TRY(style, SkillDisplayStyle::parse(*style_text));
  }

  const DisplayText name = normalise(l.name, &records::skill_listing::normalize_display_name);
  const DisplayText description =
      normalise(l.description, &records::skill_listing::normalize_display_description);
  const DisplayText version =
      normalise(l.version, &records::skill_listing::normalize_display_version);

  TARNIX_CHECK(
      write_display_texts(conn, library_skill_id, loaded, name, description, version, overwrite));
  const std::optional<std::string> icon = trimmed(l.icon);
  const std::optional<std::string> cover = trimmed(l.cover);
  TARNIX_CHECK(
      write_icon_cover_style(conn, library_skill_id, loaded, icon, cover, style, overwrite));

  // Tags.
  const bool tags_applied = l.tags && (overwrite || !l.tags->empty());
  if (tags_applied) {
    TARNIX_CHECK(db::to_result(lm::replace_library_skill_tags(conn, library_skill_id, *l.tags)));
  }

  // Icon tone.
  if (l.icon_tone && *l.icon_tone >= 1 && *l.icon_tone <= 12 && *l.icon_tone != loaded.icon_tone) {
    TARNIX_CHECK(db::to_result(lm::set_library_skill_icon_tone(
        conn, library_skill_id, static_cast<std::uint8_t>(*l.icon_tone))));
  }

  // The comparison needs what is stored now, since `loaded` still holds the values from before the
  // writes.
  TARNIX_TRY(const LibrarySkillRecord now, load_record(conn, library_skill_id));
  // A tone does not count as content. A listing with nothing but tone 5 stores the tone and leaves
  // the attribution unmarked.
  const bool has_content =
      name.value || description.value || icon || cover || style || tags_applied;
  // Reads as (custom icon present) ? equal : none listed. An author icon therefore passes as "no
  // icon" when the listing has none, and a custom icon kept by a fill fails unless the listing
  // names the same one.
  const bool icon_matches =
      now.icon && now.icon_source == SkillIconSource::Custom ? icon == now.icon : !icon;
  // A fill that kept a differing name ends without the mark, and so does a listing with no name
  // when the entity has one. A rejected version is left out of the comparison, unlike a rejected
  // name or description. Cover and tone take no part in it.
  const bool applied = has_content && same_text(now.display_name, name) &&
                       same_text(now.display_description, description) &&
                       (!version.usable || now.display_version == version.value) && icon_matches &&
                       (!tags_applied || now.tags == *l.tags) &&
                       (!style || now.display_style == *style);
  if (applied) {
    TARNIX_CHECK(mark_library_listing_synced(conn, library_skill_id, owner_user_id));
  }
  return Ok();
}

Result<void> align_display_then_declared_icon(db::Connection& conn,
                                              std::string_view library_skill_id,
                                              std::string_view owner_user_id,
                                              const std::optional<CloudSkillListing>& listing,
                                              bool overwrite,
                                              const std::optional<std::string>& declared_icon) {
  // The listing has to go first: a custom icon it sets then stands against the declared one, and a
  // custom icon it clears makes room for it. If the listing fails, the declared icon is not
  // touched.
  TARNIX_CHECK(apply_cloud_listing(conn, library_skill_id, owner_user_id, listing, overwrite));
  return db::to_result(lm::sync_library_skill_declared_icon(conn, library_skill_id, declared_icon));
}

}  // namespace tarnix::library::cloud

namespace tarnix::json {

// The keys must stay the same as those to_json writes, or a written listing would lose fields when
// read back. A tone such as 13 is read without complaint and ignored when the listing is applied.
Result<library::cloud::CloudSkillListing> FromJson<library::cloud::CloudSkillListing>::read(
    const Json& v) {
  using library::cloud::CloudSkillListing;
  return read_record<CloudSkillListing>(
      v, "CloudSkillListing",
      {optional_field<&CloudSkillListing::name>("name"),
       optional_field<&CloudSkillListing::description>("description"),
       optional_field<&CloudSkillListing::icon>("icon"),
       optional_field<&CloudSkillListing::cover>("cover"),
       optional_field<&CloudSkillListing::display_style>("displayStyle"),
       optional_field<&CloudSkillListing::version>("version"),
       optional_field<&CloudSkillListing::tags>("tags"),
       optional_field<&CloudSkillListing::icon_tone>("iconTone")});
}

}  // namespace tarnix::json
