// The library list as the interface receives it: attribution projection and
// derived states, the read-only listing, the declared icon, the content
// refresh of records, entities with broken relative paths, and the IPC
// command itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "adapters/skill_reader.h"
#include "app/headless_app.h"
#include "commands/view/view.h"
#include "content/manifest.h"
#include "db/writer_wait.h"
#include "library/library_root.h"
#include "library/view/declared_icon.h"
#include "library/view/view.h"
#include "support/view_world.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
namespace view = commands::view;
using library::store::LibrarySkillView;

// Writes one attribution row whose base ('v1', 'base') differs from the latest cloud version
// ('v2', 'newer'); the listing reads an entity with such a row as "conflict". The cloud id is
// derived, so entity "a" gets "cloud-a". The ASSERT here leaves only this helper when the insert
// fails, and the calling test goes on.
void attribute(LibraryWorld& w, const std::string& id, const std::string& owner,
               const std::string& workspace, const std::string& type) {
  ASSERT_TRUE(w.conn.execute(
      "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, cloud_skill_id, "
      "workspace_id, workspace_type, base_version, base_hash, latest_cloud_version, "
      "latest_cloud_hash) VALUES (?1, ?2, ?3, ?4, ?5, 'v1', 'base', 'v2', 'newer')",
      id, owner, "cloud-" + id, workspace, type));
}

// The JSON of the list as the command answers it.
json::Json as_json(const std::vector<LibrarySkillView>& views) {
  // Starting from an explicit array makes an empty list come out as [] and not as null, so callers
  // can always ask for its size.
  json::Json out = json::Json::array();
  for (const auto& view : views) out.push_back(view);
  return out;
}

// Runs the listing directly on the state, without the dispatcher. An error is recorded as a
// non-fatal failure and turned into an empty array, so a caller has to assert the size before it
// indexes; that assertion is what stops the test.
json::Json list(db::DbState& state, const fs::path& root, bool refresh,
                const std::optional<std::string>& owner,
                const std::optional<std::vector<std::string>>& visible) {
  auto views = view::list_library_skills(state, root, refresh, owner, visible);
  EXPECT_TRUE(views) << views.error();
  return views ? as_json(*views) : json::Json::array();
}

// Entity "a" has attributions of two accounts and "b" has one, so each case shows which row, if
// any, is projected for the given owner and filter. The states and the source follow from that
// projected row; without one the entity reads as a purely local skill.
TEST(LibraryViewListing, AttributionIsTheOwnersAndOnlyWhenItsWorkspaceIsVisible) {
  LibraryWorld w;
  w.add_entity("a", ".spaces/w1/a");
  w.add_entity("b", ".spaces/w2/b");
  attribute(w, "a", "me", "w1", "personal");
  attribute(w, "a", "someone-else", "w3", "team");
  attribute(w, "b", "me", "w2", "creator");
  const fs::path root = w.root;
  // The connection moves into the state here, so rows have to be inserted through the world before
  // this line.
  db::DbState state(std::move(w.conn));

  struct Case {
    std::string name;
    std::optional<std::string> owner;
    std::optional<std::vector<std::string>> visible;
    std::string a_state, a_source, b_state, b_source;
  };
  // An empty filter gives the same result as no filter, not an empty selection. With only w2
  // visible, the w1 row of "a" is hidden and it falls back to can_upload and local, while "b"
  // keeps its conflict. The workspace type "creator" of "b" is answered as source "team".
  const std::vector<Case> cases = {
      {"no owner", std::nullopt, std::nullopt, "can_upload", "local", "can_upload", "local"},
      {"owner, no filter", "me", std::nullopt, "conflict", "personal", "conflict", "team"},
      {"owner, empty filter", "me", std::vector<std::string>{}, "conflict", "personal", "conflict",
       "team"},
      {"owner, only w2 visible", "me", std::vector<std::string>{"w2"}, "can_upload", "local",
       "conflict", "team"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Json views = list(state, root, false, c.owner, c.visible);
    ASSERT_EQ(views.size(), 2u);
    const json::Json& a = views[0];
    const json::Json& b = views[1];
    EXPECT_EQ(a["id"], "a");
    EXPECT_EQ(a["actionState"], c.a_state);
    EXPECT_EQ(a["source"], c.a_source);
    EXPECT_EQ(b["actionState"], c.b_state);
    EXPECT_EQ(b["source"], c.b_source);
    // A null attribution and the source "local" have to go together: one without the other would
    // mean the derived fields were computed from a different row than the one shown.
    EXPECT_EQ(a["attribution"].is_null(), c.a_source == "local");
    // The listing sync state is separate from the action state: an attributed entity can be in
    // conflict over its content and still have its listing "synced".
    EXPECT_EQ(a["listingSyncState"], c.a_source == "local" ? "not_uploaded" : "synced");
    if (!a["attribution"].is_null()) {
      EXPECT_EQ(a["attribution"]["ownerUserId"], "me");
    }
    // Every account's workspaces, whatever the filter.
    EXPECT_EQ(a["attributionWorkspaceIds"], json::Json::array({"w1", "w3"}));
    EXPECT_EQ(b["attributionWorkspaceIds"], json::Json::array({"w2"}));
  }
}

// Both the entity's directory and its deployed copy are removed while their rows stay. A listing
// without refresh must answer from the rows alone, neither dropping the entity nor correcting the
// copy's status.
TEST(LibraryViewListing, WithoutRefreshNothingIsWrittenAndGoneEntitiesStayListed) {
  LibraryWorld w;
  const auto gone = w.add_entity("gone", "gone");
  const auto copy = w.add_copy(gone, w.agents, "gone", DeploymentScope::AgentGlobal);
  fs::remove_all(w.root / "gone");
  fs::remove_all(copy.target_path);
  // Taken after the removals and before the connection moves away: the text of both tables plus
  // the agents tree. Comparing this one string at the end catches a changed row as well as a file
  // made again on disk.
  const auto before = w.dump("SELECT * FROM library_skills") +
                      w.dump("SELECT * FROM skill_deployments") + tree_snapshot(w.agents);
  const fs::path root = w.root;
  db::DbState state(std::move(w.conn));

  const json::Json views = list(state, root, false, std::nullopt, std::nullopt);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_TRUE(views[0]["createdAtMs"].is_null());
  EXPECT_TRUE(views[0]["modifiedAtMs"].is_null());
  // The path is composed from the root and the stored relative path, so it is present even though
  // nothing exists there any more.
  EXPECT_EQ(views[0]["libraryPath"], (root / "gone").string());
  ASSERT_EQ(views[0]["deployments"].size(), 1u);
  EXPECT_EQ(views[0]["deployments"][0]["healthStatus"], "ok");  // as stored

  // The world gave its connection to the state, so it needs a new one before it can dump the
  // tables again.
  w.reopen();
  EXPECT_EQ(w.dump("SELECT * FROM library_skills") + w.dump("SELECT * FROM skill_deployments") +
                tree_snapshot(w.agents),
            before);
}

// Here the directory does exist, so the null times of the first listing come from not looking at
// the disk and not from a missing directory. The second listing, on the same state with refresh
// on, fills them in.
TEST(LibraryViewListing, TheLibraryAsStoredReadsNoDirectoryAndARefreshTellsTheTimes) {
  LibraryWorld w;
  w.add_entity("e", "e");
  const fs::path root = w.root;
  db::DbState state(std::move(w.conn));

  const json::Json stored = list(state, root, false, std::nullopt, std::nullopt);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0]["createdAtMs"].is_null());
  EXPECT_TRUE(stored[0]["modifiedAtMs"].is_null());
  const json::Json refreshed = list(state, root, true, std::nullopt, std::nullopt);
  ASSERT_EQ(refreshed.size(), 1u);
  // Only the modification time is required; a creation time may be absent and is then null.
  EXPECT_TRUE(refreshed[0]["modifiedAtMs"].is_number_unsigned());
}

// Pins the exact key list of one element. A key added, dropped or moved in the serialization fails
// this test, and the expected list has to be changed together with it.
TEST(LibraryViewListing, TheListedElementHasTheInterfacesKeysInOrder) {
  LibraryWorld w;
  const auto entity = w.add_entity("e", "e");
  // Gives the entity one deployment, so the health check at the end has an element to index.
  w.add_link(entity, w.agents, "e");
  const fs::path root = w.root;
  db::DbState state(std::move(w.conn));

  const json::Json views = list(state, root, true, std::nullopt, std::nullopt);
  ASSERT_EQ(views.size(), 1u);
  std::vector<std::string> keys;
  // Keys are collected in iteration order, so the comparison with the expected vector covers their
  // order as well as their presence.
  for (const auto& item : views[0].items()) keys.push_back(item.key());
  const std::vector<std::string> expected = {"id",
                                             "slug",
                                             "relPath",
                                             "title",
                                             "description",
                                             "version",
                                             "icon",
                                             "iconSource",
                                             "iconTone",
                                             "coverBlobRef",
                                             "displayStyle",
                                             "contentHash",
                                             "displayName",
                                             "displayDescription",
                                             "displayVersion",
                                             "tags",
                                             "createdAt",
                                             "updatedAt",
                                             "attribution",
                                             "attributionWorkspaceIds",
                                             "actionState",
                                             "listingSyncState",
                                             "source",
                                             "libraryPath",
                                             "createdAtMs",
                                             "modifiedAtMs",
                                             "deployments",
                                             "declaredIcon"};
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(views[0]["modifiedAtMs"].is_number_unsigned());
  // The expected times are read from the directory itself after the listing, so the equality also
  // needs the refresh to leave the directory's modification time as it was.
  const auto [created, modified] = adapters::skill_reader::directory_timestamps(root / "e");
  ASSERT_TRUE(modified);
  EXPECT_EQ(views[0]["modifiedAtMs"].get<std::uint64_t>(), *modified);
  if (created) {
    EXPECT_EQ(views[0]["createdAtMs"].get<std::uint64_t>(), *created);
  } else {
    EXPECT_TRUE(views[0]["createdAtMs"].is_null());
  }
  EXPECT_EQ(views[0]["deployments"][0]["healthStatus"], "ok");
}

// The list answers what the pages show, one entry per skill: a skill's
// files (its manifest) are not part of it, however many there are, while
// the refresh still takes in their content.
TEST(LibraryViewListing, AListedSkillCarriesNoneOfItsFiles) {
  LibraryWorld w;
  const auto entity = w.add_entity("many", "many");
  // The parts are written after the entity was stored, so its stored content hash is out of date
  // until a refresh takes them in.
  for (int i = 0; i < 200; ++i) {
    write_text(w.root / "many" / "parts" / ("part-" + std::to_string(i) + ".md"), "a part\n");
  }
  const auto manifest = content::build_manifest(w.root / "many");
  ASSERT_TRUE(manifest) << manifest.error();
  const fs::path root = w.root;
  db::DbState state(std::move(w.conn));

  // The refresh has to come first: it stores the new content hash, which the second pass then
  // reads back from the row. The other way round, the pass without refresh would still answer the
  // hash from before the parts were added.
  for (const bool refresh : {true, false}) {
    SCOPED_TRACE(refresh);
    const json::Json views = list(state, root, refresh, std::nullopt, std::nullopt);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_FALSE(views[0].contains("manifestJson"));
    EXPECT_EQ(views[0]["contentHash"], manifest->content_hash);
    // Searching the serialized text finds a file name at any depth and under any key, which a
    // check for a single key would miss.
    const std::string text = views.dump();
    EXPECT_EQ(text.find("part-17.md"), std::string::npos) << text;
    EXPECT_EQ(text.find("notes.txt"), std::string::npos) << text;
  }
  // Shows that the parts did change the hash; without this, the equality in the loop could hold
  // even if the refresh had done nothing.
  EXPECT_NE(manifest->content_hash, entity.content_hash);
}

// Only a string under the top-level key counts as a declared icon. Null, a number, a nested key, a
// repeated declaredIcon, text after the object and input that is not JSON all give no icon and no
// error.
TEST(LibraryViewListing, DeclaredIconComesFromTheStoredManifestOnly) {
  struct Case {
    std::string manifest;
    std::optional<std::string> icon;
  };
  // The value is handed on untrimmed, so " icon.png " keeps its spaces, yet a value of blanks
  // alone counts as none. Repeating some other key is accepted, as in the last case, and so is
  // white space around the object.
  const std::vector<Case> cases = {
      {R"({"rootPath":"/x","declaredIcon":" icon.png "})", " icon.png "},
      {R"({"declaredIcon":"   "})", std::nullopt},
      {R"({"declaredIcon":null,"files":[{"declaredIcon":1}]})", std::nullopt},
      {R"({"files":[{"declaredIcon":"nested.png"}]})", std::nullopt},
      {R"({"declaredIcon":"a.png","declaredIcon":"b.png"})", std::nullopt},
      {R"({"declaredIcon":7})", std::nullopt},
      {R"({"declaredIcon":"a.png"} trailing)", std::nullopt},
      {"not json", std::nullopt},
      {" {\"other\":1,\"other\":2,\"declaredIcon\":\"x.webp\"} \n", "x.webp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(library::view::declared_icon_of(c.manifest), c.icon) << c.manifest;
  }
  // The parser underneath does report why it rejects a manifest; in the table above, the same
  // duplicate shows up only as a missing icon.
  EXPECT_EQ(
      library::view::DeclaredIconProjection::parse(R"({"declaredIcon":"a","declaredIcon":"b"})")
          .error()
          .text(),
      "duplicate field `declaredIcon`");
}

// Two entities start with the same front matter name, and one of them also has display values.
// Rewriting both manifests without a name shows the two layers apart: the stored title stays as it
// was, while the view's record prefers the display name and description where they are set.
TEST(LibraryViewListing, ContentRefreshKeepsTheStoredTitleWhenTheNameIsGone) {
  LibraryWorld w;
  auto plain = w.add_entity("plain", "plain", "Front Matter Name");
  auto shown = w.add_entity("shown", "shown", "Front Matter Name");
  ASSERT_TRUE(
      w.conn.exec("UPDATE library_skills SET display_name = 'Shown Name', "
                  "display_description = 'Shown description' WHERE id = 'shown'"));
  // The new front matter has a version and an icon but no name and no description.
  for (const std::string id : {"plain", "shown"}) {
    write_text(w.root / id / "SKILL.md", "---\nversion: 2.0.0\nicon: https://x.test/i.png\n---\n");
  }
  content::clear_manifest_cache();

  // The last argument asks for the refresh, so this call both updates the rows and returns the
  // views built from them.
  auto views = library::view::build_library_views(w.conn, w.root, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(views) << views.error();
  ASSERT_EQ(views->size(), 2u);
  // The two views come in the order the entities were added: "plain" first, then "shown".
  const auto& p = (*views)[0].record;
  const auto& s = (*views)[1].record;
  EXPECT_EQ(p.title, "Front Matter Name");
  EXPECT_EQ(p.description, std::nullopt);
  EXPECT_EQ(p.version, "2.0.0");
  EXPECT_EQ(p.icon, "https://x.test/i.png");
  EXPECT_EQ(s.title, "Shown Name");
  EXPECT_EQ(s.description, "Shown description");
  // The hash differs from the one recorded when the entity was added, which shows that the
  // rewritten manifest was really read.
  EXPECT_NE(p.content_hash, plain.content_hash);

  // The stored columns hold the front matter's values, never the display ones.
  EXPECT_EQ(w.dump("SELECT id, title, description, version, icon, icon_source, display_name "
                   "FROM library_skills ORDER BY id"),
            "plain|Front Matter Name|∅|2.0.0|https://x.test/i.png|author|∅|\n"
            "shown|Front Matter Name|∅|2.0.0|https://x.test/i.png|author|Shown Name|\n");
  // What the view answered is what a fresh load gives.
  auto reloaded = lm::load_library_skill(w.conn, "shown");
  // Two layers are checked: the outer result says whether the query worked, the inner one whether
  // a row with this id exists.
  ASSERT_TRUE(reloaded && *reloaded);
  EXPECT_EQ((*reloaded)->title, s.title);
  EXPECT_EQ((*reloaded)->description, s.description);
  EXPECT_EQ((*reloaded)->version, s.version);
  EXPECT_EQ((*reloaded)->content_hash, s.content_hash);

  // A new name replaces the stored title; a custom icon is never replaced.
  ASSERT_TRUE(
      w.conn.exec("UPDATE library_skills SET icon = 'blob:1', icon_source = 'custom' "
                  "WHERE id = 'plain'"));
  // This front matter has a name only. The title therefore changes to "Renamed", while the icon
  // marked custom stays in both the returned record and the row, although no icon is declared any
  // more.
  write_text(w.root / "plain" / "SKILL.md", "---\nname: Renamed\n---\n");
  content::clear_manifest_cache();
  auto record = lm::load_library_skill(w.conn, "plain");
  ASSERT_TRUE(record && *record);
  // Refreshes a single entity from the record just loaded. That record was read after the icon
  // update, so it carries the custom source that the refresh has to respect.
  auto refreshed = library::view::refresh_library_content(w.conn, w.root, **record);
  ASSERT_TRUE(refreshed) << refreshed.error();
  EXPECT_EQ(refreshed->title, "Renamed");
  EXPECT_EQ(refreshed->icon, "blob:1");
  EXPECT_EQ(w.dump("SELECT title, icon, icon_source FROM library_skills WHERE id = 'plain'"),
            "Renamed|blob:1|custom|\n");
}

// The broken entity sits between two good ones, so the test sees both that it is skipped and that
// the listing carries on to what follows. The helper also fails on an error result, so leaving the
// entity out must not turn into an error.
TEST(LibraryViewListing, AnEntityWithABrokenRelativePathIsLeftOutNotFatal) {
  LibraryWorld w;
  w.add_entity("good", "good");
  w.add_entity("bad", "bad");
  // The path is changed directly in the row after the entity was added normally, so the relative
  // path is the only thing wrong with it.
  ASSERT_TRUE(w.conn.exec("UPDATE library_skills SET rel_path = '../escape' WHERE id = 'bad'"));
  w.add_entity("later", "later");
  const fs::path root = w.root;
  db::DbState state(std::move(w.conn));

  for (const bool refresh : {false, true}) {
    const json::Json views = list(state, root, refresh, std::nullopt, std::nullopt);
    ASSERT_EQ(views.size(), 2u) << refresh;
    EXPECT_EQ(views[0]["id"], "good");
    EXPECT_EQ(views[1]["id"], "later");
  }
}

// Goes through the dispatcher instead of calling the listing: missing state first, then a missing
// argument, then two successful calls whose answers depend on the workspace filter.
TEST(LibraryViewListing, TheCommandReadsItsArgumentsAndState) {
  LibraryWorld w;
  w.add_entity("a", ".spaces/w1/a");
  attribute(w, "a", "me", "w1", "team");
  const fs::path root = w.root;

  ipc::StateRegistry states;
  app::HeadlessApp app;
  // Holds the tasks the dispatcher hands out. They run only when the test drains the queue on its
  // own thread, so the asynchronous command becomes deterministic. The dispatcher's callback
  // refers to this queue, so it is declared first and outlives the dispatcher.
  std::deque<std::function<void()>> queued;
  ipc::Dispatcher dispatcher(states, app,
                             [&queued](std::function<void()> task) { queued.push_back(task); });
  view::register_library_view_commands(dispatcher);
  ASSERT_EQ(dispatcher.table().at("list_library_skills"), ipc::Mode::Async);

  auto call = [&](const json::Json& args) {
    std::optional<Result<json::Json>> answer;
    EXPECT_TRUE(dispatcher.dispatch("list_library_skills", args, "main",
                                    [&answer](Result<json::Json> r) { answer = std::move(r); }));
    // Each task is taken off the queue before it runs, so a task that queues another one does not
    // disturb the loop, and the new one is run as well.
    while (!queued.empty()) {
      auto task = std::move(queued.front());
      queued.pop_front();
      task();
    }
    EXPECT_TRUE(answer.has_value());
    // The answer travels as its JSON text.
    if (answer && *answer) {
      // A successful answer has to be raw JSON text; it is turned into a value next so that the
      // checks can index it. Errors skip this step and are returned as they came.
      EXPECT_TRUE(json::raw_json_view(**answer));
      **answer = json::answer_value(std::move(**answer));
    }
    return answer.value_or(Err("no answer"));
  };

  // The required argument is given, so the missing state is the only reason for this call to fail.
  auto unmanaged = call({{"refreshStatus", false}});
  ASSERT_FALSE(unmanaged);
  EXPECT_NE(unmanaged.error().text().find("state not managed for field `state`"),
            std::string::npos);

  // From here on the registry shares ownership of the state and the library root, and the same
  // dispatcher finds them without being registered again.
  states.manage(std::make_shared<db::DbState>(std::move(w.conn)));
  states.manage(std::make_shared<library::LibraryRoot>(library::LibraryRoot{root}));
  // With the state in place, an empty argument object fails on refreshStatus. The owner and the
  // workspace filter may be left out, as other calls to the command do.
  auto missing = call(json::Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::InvalidArgs);
  EXPECT_EQ(missing.error().detail("key"), "refreshStatus");

  auto answered = call({{"refreshStatus", true},
                        {"ownerUserId", "me"},
                        {"visibleWorkspaceIds", json::Json::array({"w1"})}});
  ASSERT_TRUE(answered) << answered.error();
  ASSERT_EQ(answered->size(), 1u);
  EXPECT_EQ((*answered)[0]["source"], "team");
  EXPECT_EQ((*answered)[0]["attribution"]["workspaceId"], "w1");

  // The owner still matches, but w9 is not the workspace of this attribution, so the row is hidden
  // and the attribution becomes null instead of the skill being dropped.
  auto hidden = call({{"refreshStatus", false},
                      {"ownerUserId", "me"},
                      {"visibleWorkspaceIds", json::Json::array({"w9"})}});
  ASSERT_TRUE(hidden) << hidden.error();
  EXPECT_TRUE((*hidden)[0]["attribution"].is_null());
  // Each element is the view's JSON, keys in their order.
  auto db = states.get<db::DbState>();
  auto views = view::list_library_skills(*db, root, false, std::string("me"),
                                         std::vector<std::string>{"w9"});
  ASSERT_TRUE(views) << views.error();
  ASSERT_EQ(views->size(), 1u);
  EXPECT_EQ((*hidden)[0], json::Json((*views)[0]));
}

// The compact list expanded as the interface's bridge expands it: each row's
// values by their field names, defaults filled in.
json::Json expand_compact(const json::Json& list) {
  // Pairs a row with its list of field names by position. A row may be shorter than the names, and
  // the values cut off its end become null: names id, slug, relPath with the row ["a", "a"] give
  // relPath null.
  auto by_name = [](const json::Json& names, const json::Json& row) {
    json::Json out = json::Json::object();
    for (std::size_t i = 0; i < names.size(); ++i) {
      out[names[i].get<std::string>()] = i < row.size() ? row[i] : json::Json(nullptr);
    }
    return out;
  };
  // Null in a row stands for "the default". Fields without a default below, such as the
  // description, simply stay null.
  auto or_default = [](json::Json& value, const json::Json& fallback) {
    if (value.is_null()) value = fallback;
  };
  json::Json views = json::Json::array();
  for (const json::Json& row : list["skills"]) {
    json::Json v = by_name(list["skillFields"], row);
    // The order matters: relPath must be filled in before libraryPath is derived from it. With the
    // root "/lib" and the slug "plain", an omitted relPath becomes "plain" and an omitted
    // libraryPath "/lib/plain".
    or_default(v["updatedAt"], v["createdAt"]);
    or_default(v["relPath"], v["slug"]);
    or_default(v["libraryPath"],
               list["libraryRoot"].get<std::string>() + "/" + v["relPath"].get<std::string>());
    or_default(v["displayStyle"], "icon");
    or_default(v["tags"], json::Json::array());
    or_default(v["attributionWorkspaceIds"], json::Json::array());
    or_default(v["actionState"], "can_upload");
    or_default(v["listingSyncState"], "not_uploaded");
    or_default(v["source"], "local");
    // The attribution is itself a row with its own field names. Its owner defaults to the one
    // given once at the top of the list, and the skill's id is not in the row but taken from the
    // enclosing skill.
    if (!v["attribution"].is_null()) {
      json::Json a = by_name(list["attributionFields"], v["attribution"]);
      or_default(a["ownerUserId"], list["ownerUserId"]);
      a["librarySkillId"] = v["id"];
      v["attribution"] = a;
    }
    json::Json deployments = json::Json::array();
    for (const json::Json& d_row :
         v["deployments"].is_null() ? json::Json::array() : v["deployments"]) {
      json::Json d = by_name(list["deploymentFields"], d_row);
      // A deployment names its place by index into the shared table, so two skills deployed to the
      // same directory carry the same number.
      const json::Json place = by_name(list["placeFields"], list["places"][d["place"].get<int>()]);
      // The name defaults to the slug and the deployed hash to the skill's current content hash,
      // so an unchanged deployment under its own slug needs neither. A copy named "b-copy" of the
      // skill "b" has to write its name.
      or_default(d["name"], v["slug"]);
      or_default(d["healthStatus"], "ok");
      or_default(d["deployedHash"], v["contentHash"]);
      // The target path is put together from the place's directory and the name; for a place
      // without a directory, the name itself is the whole path.
      d["targetPath"] = place["directory"].is_null() ? d["name"].get<std::string>()
                                                     : place["directory"].get<std::string>() + "/" +
                                                           d["name"].get<std::string>();
      // These values belong to the place and not to the deployment, so deployments that differ in
      // one of them cannot share a place even in the same directory.
      for (const char* key : {"scope", "agentInstanceId", "toolType", "projectRoot", "mode"}) {
        d[key] = place[key];
      }
      d["librarySkillId"] = v["id"];
      // Credential files held back are listed only where there are some.
      if (d["heldBack"].is_null()) d.erase("heldBack");
      // The index and the name exist only in the compact form; left in, they would make the
      // expanded list differ from the full one.
      d.erase("place");
      d.erase("name");
      deployments.push_back(d);
    }
    v["deployments"] = deployments;
    views.push_back(v);
  }
  return views;
}

// What the pages read of the full list: every key but those the compact
// list leaves out.
json::Json page_fields(json::Json views) {
  // The list was passed by value, so erasing keys here does not touch the caller's copy. A key
  // missing from a deployment is no problem, since erasing by key then does nothing.
  for (json::Json& v : views) {
    for (json::Json& d : v["deployments"]) {
      for (const char* key : {"projectId", "fallbackReason", "lastError", "lastCheckedAt",
                              "createdAt", "updatedAt"}) {
        d.erase(key);
      }
    }
    if (!v["attribution"].is_null()) {
      for (const char* key : {"listingHash", "createdAt", "updatedAt"}) v["attribution"].erase(key);
    }
  }
  return views;
}

// Asks the same command for the full and the compact list and requires the compact one, once
// expanded, to equal the full one without the keys the pages do not read. A field added to the
// full list therefore has to be added to the compact list or to the keys left out.
TEST(LibraryViewListing, TheCompactListHoldsWhatThePagesReadWithEachPlaceOnce) {
  LibraryWorld w;
  const auto a = w.add_entity("a", ".spaces/w1/a");
  const auto b = w.add_entity("b", "b", "Other");
  // Has neither an attribution nor a deployment, so the end of its row is all defaults and is cut
  // off. It is added third and is the row at index 2 whose length is checked below.
  w.add_entity("plain", "plain");
  attribute(w, "a", "me", "w1", "personal");
  attribute(w, "a", "someone-else", "w3", "team");
  const auto link = w.add_link(a, w.agents, "a");
  // This copy and the renamed one below go to the same project directory, and the link goes to the
  // agents directory: three deployments but only two places.
  w.add_copy(a, w.project / ".agents" / "skills", "a", DeploymentScope::Project);
  const auto renamed =
      w.add_copy(b, w.project / ".agents" / "skills", "b-copy", DeploymentScope::Project);
  // Values the compact list writes because they differ from their defaults.
  ASSERT_TRUE(w.conn.execute(
      "UPDATE skill_deployments SET health_status = 'locally_modified', deployed_hash = 'older', "
      "last_error = 'seen' WHERE id = ?1",
      renamed.id));
  // Gives "b" an update time unlike its creation time and a display style other than "icon", so
  // the compact row cannot leave these to their defaults.
  ASSERT_TRUE(
      w.conn.exec("UPDATE library_skills SET display_name = 'Shown', display_style = 'cover', "
                  "cover_blob_ref = 'blob:c', updated_at = '2025-04-01 10:00:00' WHERE id = 'b'"));
  const fs::path root = w.root;

  ipc::StateRegistry states;
  app::HeadlessApp app;
  std::deque<std::function<void()>> queued;
  ipc::Dispatcher dispatcher(states, app,
                             [&queued](std::function<void()> task) { queued.push_back(task); });
  view::register_library_view_commands(dispatcher);
  states.manage(std::make_shared<db::DbState>(std::move(w.conn)));
  states.manage(std::make_shared<library::LibraryRoot>(library::LibraryRoot{root}));
  // Unlike a check for errors, every call here is meant to succeed: a failure is recorded and
  // answered with a null value, which the type assertions in the loop then stop on.
  auto call = [&](const json::Json& args) {
    std::optional<Result<json::Json>> answer;
    EXPECT_TRUE(dispatcher.dispatch("list_library_skills", args, "main",
                                    [&answer](Result<json::Json> r) { answer = std::move(r); }));
    while (!queued.empty()) {
      auto task = std::move(queued.front());
      queued.pop_front();
      task();
    }
    if (!answer || !*answer) {
      ADD_FAILURE() << (answer ? answer->error().text() : "no answer");
      return json::Json();
    }
    return json::answer_value(std::move(**answer));
  };

  for (const bool refresh : {false, true}) {
    SCOPED_TRACE(refresh);
    const json::Json args = {{"refreshStatus", refresh}, {"ownerUserId", "me"}};
    json::Json compact_args = args;
    compact_args["compact"] = true;
    // Both lists are fetched one after the other with the same refresh flag, so a status that the
    // refresh changes is settled by the first call and reads the same in the second.
    const json::Json full = call(args);
    const json::Json compact = call(compact_args);
    ASSERT_TRUE(full.is_array());
    ASSERT_TRUE(compact.is_object());
    // Compared as values, whatever the order of their keys.
    EXPECT_EQ(nlohmann::json::parse(expand_compact(compact).dump()),
              nlohmann::json::parse(page_fields(full).dump()));
    // Each place is written once; a skill's row ends at its last value that
    // is not a default.
    EXPECT_EQ(compact["places"].size(), 2u);
    // The closing quote after the root means that it appears as a complete string, not merely as
    // the start of some longer path.
    EXPECT_NE(compact.dump().find(root.string() + "\""), std::string::npos);
    // The link's full path is never written out; it can be had only by joining the place's
    // directory with the name.
    EXPECT_EQ(compact.dump().find(link.target_path), std::string::npos);
    // (its directory times, which only a refresh reads, or its creation)
    EXPECT_EQ(compact["skills"][2].size(), refresh ? 10u : 8u);
  }
}

// Calls the streaming form on a plain connection, without a state or its lock. The deployments
// cover three outcomes: a link that is made again, a copy whose row is dropped, and a copy that is
// left alone.
TEST(LibraryViewListing, AListingOfManyGroupsHandsOnEveryViewInOrderAndHealsThroughout) {
  LibraryWorld w;
  // More entities than a listing works on at a time, with heals to do near
  // the end.
  constexpr int kEntities = 700;
  std::vector<LibrarySkillRecord> entities;
  // One transaction around the setup avoids a commit for each of the several hundred inserts.
  ASSERT_TRUE(w.conn.exec("BEGIN"));
  for (int i = 0; i < kEntities; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "s%03d", i);
    entities.push_back(w.add_entity(id, id));
  }
  const auto lost_link = w.add_link(entities[650], w.agents, "s650");
  const auto deleted_copy =
      w.add_copy(entities[600], w.project / ".agents" / "skills", "s600", DeploymentScope::Project);
  const auto kept_copy =
      w.add_copy(entities[5], w.project / ".agents" / "skills", "s005", DeploymentScope::Project);
  ASSERT_TRUE(w.conn.exec("COMMIT"));
  // Only the targets on disk go; the rows stay and still claim them, which is what the refresh has
  // to reconcile.
  fs::remove(lost_link.target_path);
  fs::remove_all(deleted_copy.target_path);

  std::vector<std::string> expected;
  for (const auto& e : entities) expected.push_back(e.id);
  // The listing goes by creation time. The sort is stable, so entities with equal times keep the
  // order in which they were added. The number in the id is the index into the vector: "s650" is
  // entity 650.
  std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
    return entities[std::stoi(a.substr(1))].created_at <
           entities[std::stoi(b.substr(1))].created_at;
  });

  std::vector<std::string> handed;
  std::map<std::string, std::vector<records::DeploymentRecord>> deployments;
  auto listed = library::view::list_library_views_each(
      w.conn, w.root, true, std::nullopt, std::nullopt, fs_seam::real_fs(),
      [&](LibrarySkillView&& v, std::size_t count) {
        // The total is known with the first view already and stays the same for each one.
        EXPECT_EQ(count, static_cast<std::size_t>(kEntities));
        handed.push_back(v.record.id);
        if (!v.deployments.empty()) deployments[v.record.id] = v.deployments;
      });
  ASSERT_TRUE(listed) << listed.error();
  // Equality of the whole vectors covers a missing view, a repeated one and a wrong order at once.
  EXPECT_EQ(handed, expected);

  // Only views with deployments were kept in the map, so a size of two means that s600 was handed
  // on with its vanished copy already removed.
  ASSERT_EQ(deployments.size(), 2u);
  ASSERT_EQ(deployments["s650"].size(), 1u);
  EXPECT_EQ(deployments["s650"][0].health_status, records::DeploymentStatus::Ok);
  EXPECT_TRUE(fs::is_symlink(lost_link.target_path));
  ASSERT_EQ(deployments["s005"].size(), 1u);
  EXPECT_EQ(deployments["s005"][0].id, kept_copy.id);
  EXPECT_EQ(w.dump("SELECT library_skill_id, health_status FROM skill_deployments "
                   "ORDER BY library_skill_id"),
            "s005|ok|\ns650|ok|\n");
}

// A second thread asks for the writer while the listing is busy with its first view. The listing
// has to give way at once and then go on from the changed library, without repeating a view or
// bringing back what the change removed.
TEST(LibraryViewListing,
     AChangeWaitingDuringARefreshGetsTheWriterWithinAGroupAndTheRestIsReadAgain) {
  LibraryWorld w;
  // Two groups of entities: the change is issued during the first.
  constexpr int kEntities = 1100;
  std::vector<LibrarySkillRecord> entities;
  ASSERT_TRUE(w.conn.exec("BEGIN"));
  for (int i = 0; i < kEntities; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "s%04d", i);
    entities.push_back(w.add_entity(id, id));
  }
  ASSERT_TRUE(w.conn.exec("COMMIT"));
  // Pointers into the vector stay valid because nothing is added to it after this point.
  std::vector<const LibrarySkillRecord*> order;
  for (const auto& e : entities) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->created_at < b->created_at; });
  // In the second group: an entity whose link vanished (the refresh would
  // make it again) and an entity the change deletes; a new entity comes.
  const LibrarySkillRecord& unlinked = *order[1050];
  // Positions 1050 and 1060 count from zero and lie beyond the first 1,024, so neither entity has
  // been handed on when the change arrives.
  const LibrarySkillRecord& deleted = *order[1060];
  const auto lost_link = w.add_link(unlinked, w.agents, unlinked.id);
  fs::remove(lost_link.target_path);
  // Adding the entity and deleting its row leaves its directory on disk, so the writer thread
  // needs only to insert the record to make it a complete entity.
  LibrarySkillRecord added = w.add_entity("added", "added");
  ASSERT_TRUE(w.conn.execute("DELETE FROM library_skills WHERE id = 'added'"));
  // The late creation time sorts the new entity behind all the others, so it is still ahead of the
  // listing when it appears and must come last.
  added.created_at = added.updated_at = "2099-01-01 00:00:00";

  const fs::path root = w.root;
  db::DbState state(std::move(w.conn));
  // Atomic because the writer thread reads it while the listing thread may be counting on.
  std::atomic<std::size_t> handed{0};
  std::size_t handed_when_changed = 0;
  std::thread writer;
  std::vector<std::string> ids;
  std::map<std::string, std::vector<records::DeploymentRecord>> deployments;
  auto listed = view::list_library_skills_each(
      state, root, true, std::nullopt, std::nullopt, [&](LibrarySkillView&& v, std::size_t) {
        ids.push_back(v.record.id);
        deployments[v.record.id] = v.deployments;
        // Only the first view, where the old value is 0, starts the writer; the counter is then 1,
        // the value the writer is expected to see.
        if (handed++ > 0) return;
        // As the undeploy and delete of another command would: the link's
        // row goes (its target is gone already), another entity goes, a
        // new one comes.
        writer = std::thread([&] {
          // Blocks until the listing lets go of the writer. The three changes are made under this
          // one guard, so the listing sees either none or all of them.
          auto guard = state.lock(db::Access::Change);
          ASSERT_TRUE(guard) << guard.error();
          handed_when_changed = handed.load();
          ASSERT_TRUE(
              (*guard)->execute("DELETE FROM skill_deployments WHERE id = ?1", lost_link.id));
          ASSERT_TRUE((*guard)->execute("DELETE FROM library_skills WHERE id = ?1", deleted.id));
          ASSERT_TRUE(lm::insert_library_skill(**guard, added));
        });
        // The first view is handed on once the change has waited long
        // enough to be owed the writer.
        while (!db::writer_overdue(state)) std::this_thread::yield();
      });
  ASSERT_TRUE(listed) << listed.error();
  // The writer's plain variable may be read only after the join, and the tables are likewise
  // complete only then.
  writer.join();

  // The change had the writer right after that view, not at the end of
  // its group of 1,024.
  EXPECT_EQ(handed_when_changed, 1u);
  // The rest was read as the change left it: the deleted entity is not
  // listed, the new one is, and the link whose row went is not made again.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kEntities));
  // The total is unchanged because one entity went and one came: 1100 - 1 + 1. The count alone
  // would not show that, so the two ids are checked as well.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), deleted.id), 0);
  EXPECT_EQ(ids.back(), "added");
  // As many distinct ids as ids means that no view was handed on twice when the rest was read
  // again.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_TRUE(deployments[unlinked.id].empty());
  // The status is taken without following links, so even a link that points nowhere would be
  // noticed here.
  EXPECT_FALSE(fs::exists(fs::symlink_status(lost_link.target_path)));
  w.reopen();
  EXPECT_EQ(w.count("SELECT count(*) FROM skill_deployments"), 0);
  EXPECT_EQ(w.count("SELECT count(*) FROM library_skills"), kEntities);
}

// The counterpart of the test above: the same size and also two groups, but no other command
// waiting. The listing runs through and repairs links in the first and in the last group.
TEST(LibraryViewListing, ARefreshNobodyWaitsForKeepsTheWriterAndHealsThroughout) {
  LibraryWorld w;
  constexpr int kEntities = 1100;
  std::vector<LibrarySkillRecord> entities;
  ASSERT_TRUE(w.conn.exec("BEGIN"));
  for (int i = 0; i < kEntities; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "s%04d", i);
    entities.push_back(w.add_entity(id, id));
  }
  ASSERT_TRUE(w.conn.exec("COMMIT"));
  std::vector<DeploymentRecord> links;
  // Entity 3 lies in the first group and 1099 is the last one added. The link's target path is
  // removed while its row stays, so each link has to be made again by the refresh.
  for (int i : {3, 1099}) {
    links.push_back(w.add_link(entities[i], w.agents, entities[i].id));
    fs::remove(links.back().target_path);
  }
  const fs::path root = w.root;
  db::DbState state(std::move(w.conn));
  std::size_t handed = 0;
  auto listed = view::list_library_skills_each(
      state, root, true, std::nullopt, std::nullopt, [&](LibrarySkillView&&, std::size_t count) {
        // The total covers the whole library and not the current group, so it is 1100 for the
        // views of the second group too.
        EXPECT_EQ(count, static_cast<std::size_t>(kEntities));
        ++handed;
      });
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(handed, static_cast<std::size_t>(kEntities));
  for (const auto& link : links) EXPECT_TRUE(fs::is_symlink(link.target_path)) << link.target_path;
  w.reopen();
  // Read through a new connection, this shows that the repaired links are stored as ok and that
  // neither row was dropped.
  EXPECT_EQ(w.dump("SELECT health_status FROM skill_deployments"), "ok|\nok|\n");
}

}  // namespace
}  // namespace tarnix::testing
