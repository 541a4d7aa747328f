// Library ingest on real directories, links and a real database: placing the
// primary, linking and recording the group, refusals, and undoing everything
// when a file change or a database step fails.
#include "library/ingest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "content/manifest.h"
#include "db/db.h"
#include "db/local_management.h"
#include "records/tag_pack.h"
#include "support/failing_fs.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using library::ingest::ingest_skill_group;
using library::ingest::IngestOverrides;
using library::ingest::IngestResult;

// Runs ingest_skill_group from selected paths to library entity, links and rows, using temporary
// directories and a SQLite database. World lays out two agent skill directories and a library
// root, and holds the agents, last scan and project roots that its ingest method passes on, so a
// project skill has to be registered there before it can be ingested. Tests compare the result
// with the links, the rows and text snapshots taken before the call. The later ones repeat a
// prepared group with failing file changes, aborting triggers or refused writes, and expect either
// a consistent ingest or the earlier state.
const char* const kAlpha =
    "---\nname: Alpha Tool\ndescription: does alpha\nversion: 1.2.3\n---\nA\n";
const char* const kBeta = "---\nname: Beta\n---\nB\n";

// Two directories made with the same text have identical content, which is what makes them members
// of one group. The nested file makes moves, copies and comparisons cover a subdirectory too.
void make_skill(const fs::path& dir, const std::string& skill_md) {
  write_text(dir / "SKILL.md", skill_md);
  write_text(dir / "notes" / "usage.txt", "how to use\n");
}

// Every row of the tables ingest may write, as text.
std::string db_snapshot(db::Connection& conn) {
  std::string out;
  for (const char* table : {"library_skills", "library_skill_tags", "skill_deployments",
                            "local_audit_events", "library_operations", "local_skill_versions"}) {
    // Sorting by the first two columns fixes the row order, so two snapshots differ only when the
    // data does.
    auto stmt = conn.prepare(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2");
    EXPECT_TRUE(stmt);
    out += std::string("[") + table + "]\n";
    // A failing step ends the loop just as the last row does.
    while (stmt && stmt->step().value_or(false)) {
      for (int i = 0; i < stmt->column_count(); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt->raw(), i);
        // The text is copied at once because SQLite may release it on the next step. NULL gets a
        // word of its own so that it cannot be confused with an empty text.
        out += text ? reinterpret_cast<const char*>(text) : "NULL";
        out += "|";
      }
      out += "\n";
    }
  }
  return out;
}

// A tree with two agent tools and a project, a library root beside them,
// and a database in a directory of its own.
class World {
 public:
  // The base is resolved first because the tests compare paths and link targets as text. A
  // temporary directory reached through a link would otherwise give two spellings of one place.
  World() : base_(fs::canonical(tree_.path())) {
    fs::create_directories(lib_root());
    fs::create_directories(claude());
    fs::create_directories(codex());
    // The database lives outside base_, so its files never appear in the tree snapshots that
    // trees() takes.
    auto opened = db::init_database(db_dir_.path() / db::kDatabaseFileName);
    EXPECT_TRUE(opened) << opened.error().display();
    conn_ = std::move(*opened);
    agents_.push_back(agent("claude-code", claude()));
    agents_.push_back(agent("codex", codex()));
  }

  static records::AgentDetection agent(const std::string& tool, const fs::path& skills) {
    records::AgentDetection detection;
    // The instance id combines the tool with the parent of the skills directory, for example
    // "codex:" followed by the path ending in home/.codex.
    detection.instance_id = tool + ":" + skills.parent_path().string();
    detection.tool_type = tool;
    detection.skill_dirs = {skills.string()};
    return detection;
  }

  const fs::path& base() const { return base_; }
  fs::path lib_root() const { return base_ / "lib" / "skills"; }
  fs::path claude() const { return base_ / "home" / ".claude" / "skills"; }
  fs::path codex() const { return base_ / "home" / ".codex" / "skills"; }
  // The default workspace equals the default of ingest(), so entity("alpha") is .spaces/w1/alpha
  // below the library root.
  fs::path entity(const std::string& slug, const std::string& ws = "w1") const {
    return lib_root() / ".spaces" / ws / slug;
  }
  db::Connection& conn() { return conn_; }
  std::vector<records::AgentDetection>& agents() { return agents_; }

  // A project skill the latest scan found, with its project root.
  fs::path project_skill(const fs::path& root, const std::string& rel, const std::string& md) {
    const fs::path dir = root / rel;
    make_skill(dir, md);
    // Registers the directory in both places ingest consults for a project skill. The refusal test
    // fills last_scan_ by hand to get an entry whose project root is missing or wrong.
    last_scan_.push_back(dir.string());
    project_roots_[dir.string()] = root.string();
    return dir;
  }

  // Passes the agents, scan and roots as they stand at the time of the call, so tests may change
  // them after construction.
  Result<IngestResult> ingest(const std::vector<std::string>& paths,
                              const IngestOverrides& overrides = {},
                              fs_seam::FileSystem& fs = fs_seam::real_fs(),
                              const std::string& workspace = "w1") {
    return ingest_skill_group(conn_, lib_root(), paths, agents_, last_scan_, project_roots_,
                              overrides, workspace, fs);
  }

  std::string trees() const { return tree_snapshot(base_); }
  std::string database() { return db_snapshot(conn_); }
  std::int64_t count(const std::string& table) {
    auto stmt = conn_.prepare("SELECT count(*) FROM " + table);
    // The statement has to be stepped here before its single column can be read below.
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return stmt ? stmt->int64(0).value_or(-1) : -1;
  }
  std::vector<std::string> rows(const std::string& sql) { return query_rows(conn_, sql); }

  // Public because the refusal test edits the scan and the roots directly.
  std::vector<std::string> last_scan_;
  std::map<std::string, std::string> project_roots_;

 private:
  // Must stay ahead of base_, which is initialised from its path. Members are initialised in the
  // order of declaration, not in the order of the constructor's list.
  TempDir tree_;
  // Declared before conn_, so the connection is destroyed before the directory that holds its
  // file.
  TempDir db_dir_;
  fs::path base_;
  db::Connection conn_;
  std::vector<records::AgentDetection> agents_;
};

// Compares the stored link text. A relative link that leads to the same directory would not pass.
bool links_to(const fs::path& link, const fs::path& target) {
  return fs::is_symlink(link) && fs::read_symlink(link) == target;
}

// Hidden working entries under `base`, except the shared staging directory
// beside the library root while it is empty (it outlives every install).
std::vector<std::string> leftovers(const fs::path& base) {
  std::vector<std::string> out;
  for (auto& entry : hidden_working_entries(base)) {
    const fs::path path = base / entry;
    // A staging directory with anything in it is still reported, because that would be work left
    // behind.
    if (path.filename() == ".tarnix-staging" && fs::is_empty(path)) continue;
    out.push_back(entry);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Successful ingests

TEST(Ingest, OneAgentDirectoryMovesIntoTheSpaceAndLeavesALink) {
  World w;
  const fs::path skill = w.claude() / "alpha-tool";
  make_skill(skill, kAlpha);
  // Built before the ingest for two reasons: it supplies the expected hash, and recording it
  // creates a version row whose path must later follow the directory.
  auto manifest = content::build_manifest(skill);
  ASSERT_TRUE(manifest);
  ASSERT_TRUE(lm::record_local_version(w.conn(), *manifest));

  auto result = w.ingest({skill.string()});
  ASSERT_TRUE(result) << result.error();
  const fs::path entity = w.entity("alpha-tool");
  EXPECT_EQ(result->slug, "alpha-tool");
  EXPECT_EQ(result->library_path, entity.string());
  EXPECT_EQ(result->ingested_paths, std::vector<std::string>{skill.string()});
  EXPECT_TRUE(result->frozen_paths.empty());

  EXPECT_TRUE(fs::is_directory(entity) && !fs::is_symlink(entity));
  EXPECT_EQ(read_text(entity / "SKILL.md"), kAlpha);
  EXPECT_TRUE(links_to(skill, entity));
  // This is the strict check. Unlike leftovers(), it would also report an empty staging directory.
  EXPECT_TRUE(hidden_working_entries(w.base()).empty());

  const std::string hash = manifest->content_hash;
  // Without an override the tone follows from content hash and slug, so the test computes it the
  // same way instead of fixing a number.
  const auto tone = records::skill_icon_tone_from_identity(hash, "alpha-tool");
  // Comparing the whole text fixes the key order and shows that unset values are written as null,
  // not dropped.
  EXPECT_EQ(json::Json(*result).dump(),
            R"({"librarySkillId":")" + result->library_skill_id +
                R"(","slug":"alpha-tool","libraryPath":")" + entity.string() +
                R"(","ingestedPaths":[")" + skill.string() +
                R"("],"frozenPaths":[],"icon":null,"iconSource":null,"coverBlobRef":null,)"
                R"("displayStyle":"icon","iconTone":)" +
                std::to_string(tone) + R"(,"tags":[]})");

  auto record = lm::load_library_skill(w.conn(), result->library_skill_id);
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->rel_path, ".spaces/w1/alpha-tool");
  EXPECT_EQ((*record)->title, "Alpha Tool");
  EXPECT_EQ((*record)->description, "does alpha");
  EXPECT_EQ((*record)->version, "1.2.3");
  EXPECT_EQ((*record)->content_hash, hash);
  EXPECT_EQ((*record)->created_at, (*record)->updated_at);
  // The manifest was taken while the directory was still at its selected path.
  EXPECT_EQ(records::SkillManifest::from_json_text((*record)->manifest_json)->root_path,
            skill.string());

  // The directory became a link, so the mode is symlink, while the deployed hash is that of the
  // content moved into the library.
  EXPECT_EQ(w.rows("SELECT target_path, scope, agent_instance_id, tool_type, project_root, mode, "
                   "deployed_hash, health_status, fallback_reason FROM skill_deployments"),
            std::vector<std::string>{skill.string() + "|agent_global|" + w.agents()[0].instance_id +
                                     "|claude-code|NULL|symlink|" + hash + "|ok|NULL"});
  EXPECT_EQ(w.rows("SELECT operation, resource_type, resource_id, result, metadata_json FROM "
                   "local_audit_events"),
            std::vector<std::string>{"library_ingest|library_skill|" + result->library_skill_id +
                                     "|success|{\"frozenPaths\":[],\"ingestedPaths\":[\"" +
                                     skill.string() + "\"],\"slug\":\"alpha-tool\"}"});
  // Recorded versions follow the directory into the library.
  EXPECT_EQ(w.rows("SELECT skill_path FROM local_skill_versions"),
            std::vector<std::string>{entity.string()});
}

TEST(Ingest, GroupLinksAgentsRecordsOneRowPerProjectRootAndFreezesOtherContent) {
  World w;
  const fs::path primary = w.claude() / "alpha";
  const fs::path second = w.codex() / "alpha";
  const fs::path other = w.codex() / "beta";
  make_skill(primary, kAlpha);
  make_skill(second, kAlpha);
  make_skill(other, kBeta);
  // "proj" sorts after "home", so the agent directory under .claude comes first and becomes the
  // primary.
  const fs::path project = w.base() / "proj" / "p1";
  const fs::path in_project = w.project_skill(project, ".agents/skills/alpha", kAlpha);
  // Second copy under the same project root. ".agents" sorts before ".claude", so the other one
  // stands for the project, and this one appears in neither the ingested nor the frozen list.
  const fs::path in_project_too = w.project_skill(project, ".claude/skills/alpha", kAlpha);
  const std::string projects_before = tree_snapshot(w.base() / "proj");
  const std::string beta_before = tree_snapshot(other);

  // The paths are passed out of order on purpose. The expected list below is sorted, so neither
  // the primary nor the order of the result may depend on the order of selection.
  auto result = w.ingest({in_project_too.string(), other.string(), second.string(),
                          in_project.string(), primary.string()});
  ASSERT_TRUE(result) << result.error();
  const fs::path entity = w.entity("alpha");
  EXPECT_EQ(result->ingested_paths,
            (std::vector<std::string>{primary.string(), second.string(), in_project.string()}));
  EXPECT_EQ(result->frozen_paths, std::vector<std::string>{other.string()});
  EXPECT_TRUE(links_to(primary, entity));
  EXPECT_TRUE(links_to(second, entity));
  // Project directories get a row but no file change, so both copies must still be exactly as they
  // were.
  EXPECT_EQ(tree_snapshot(w.base() / "proj"), projects_before);
  EXPECT_EQ(tree_snapshot(other), beta_before);
  EXPECT_TRUE(hidden_working_entries(w.base()).empty());

  // There are three rows for five paths: the frozen directory and the second copy in the project
  // get none. The project row has no tool type and uses the root path as its project id.
  EXPECT_EQ(
      w.rows("SELECT target_path, scope, tool_type, project_id, project_root, mode FROM "
             "skill_deployments ORDER BY target_path"),
      (std::vector<std::string>{primary.string() + "|agent_global|claude-code|NULL|NULL|symlink",
                                second.string() + "|agent_global|codex|NULL|NULL|symlink",
                                in_project.string() + "|project|NULL|" + project.string() + "|" +
                                    project.string() + "|copy"}));
}

TEST(Ingest, AnAgentMemberHoldingEntriesOfItsOwnIsKeptLikeOtherContent) {
  struct Case {
    const char* name;
    // A plain function pointer accepts only lambdas without captures, so the base directory is
    // handed in as an argument.
    void (*add)(const fs::path& member, const fs::path& base);
  };
  const Case cases[] = {
      {"version control",
       [](const fs::path& m, const fs::path&) { write_text(m / ".git" / "HEAD", "main"); }},
      {"nested dependencies",
       [](const fs::path& m, const fs::path&) {
         write_text(m / "notes" / "node_modules" / "dep" / "index.js", "dep");
       }},
      {"a link out of the tree",
       [](const fs::path& m, const fs::path& base) {
         fs::create_directories(base / "elsewhere");
         fs::create_directory_symlink(base / "elsewhere", m / "shared");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const fs::path primary = w.claude() / "alpha";
    const fs::path second = w.codex() / "alpha";
    make_skill(primary, kAlpha);
    make_skill(second, kAlpha);
    // Only the second member gets the extra entry. SKILL.md and the notes still equal the
    // primary's, so the extra entry alone decides that it is frozen.
    c.add(second, w.base());
    const std::string second_before = tree_snapshot(second);

    auto result = w.ingest({primary.string(), second.string()});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->ingested_paths, std::vector<std::string>{primary.string()});
    // Putting a link in place of this directory would take its extra entry away from the user, so
    // it is kept and listed as frozen.
    EXPECT_EQ(result->frozen_paths, std::vector<std::string>{second.string()});
    EXPECT_TRUE(links_to(primary, w.entity("alpha")));
    // symlink_status does not follow links, so a link to a directory would fail here.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(second)));
    EXPECT_EQ(tree_snapshot(second), second_before);
    EXPECT_EQ(w.count("skill_deployments"), 1);
  }
}

TEST(Ingest, ProjectPrimaryIsCopiedAndStaysWhereItIs) {
  World w;
  // "a-proj" sorts before "home", which makes the project skill the primary although it is passed
  // second below.
  const fs::path project = w.base() / "a-proj";
  const fs::path in_project = w.project_skill(project, ".agents/skills/tool", kAlpha);
  const fs::path agent_copy = w.claude() / "tool";
  make_skill(agent_copy, kAlpha);
  const std::string project_before = tree_snapshot(project);

  auto result = w.ingest({agent_copy.string(), in_project.string()});
  ASSERT_TRUE(result) << result.error();
  const fs::path entity = w.entity("tool");
  EXPECT_EQ(result->ingested_paths,
            (std::vector<std::string>{in_project.string(), agent_copy.string()}));
  EXPECT_EQ(read_text(entity / "notes" / "usage.txt"), "how to use\n");
  // An agent primary is moved and replaced by a link, whereas a project primary is copied, so
  // nothing in the project may differ afterwards.
  EXPECT_EQ(tree_snapshot(project), project_before);
  EXPECT_TRUE(links_to(agent_copy, entity));
  // The tolerant check is used here because copying may leave the empty shared staging directory
  // behind.
  EXPECT_TRUE(leftovers(w.base()).empty());
  EXPECT_EQ(w.rows("SELECT scope || ':' || mode FROM skill_deployments ORDER BY target_path"),
            (std::vector<std::string>{"project:copy", "agent_global:symlink"}));
}

TEST(Ingest, PathsSortByComponentsAndDuplicatesCountOnce) {
  World w;
  // /x/a/b sorts before /x/a-b by components, though not by whole texts.
  const fs::path nested = w.base() / "x" / "a" / "b";
  // As whole texts "a-b" would come first, since a hyphen sorts before a slash. By components "a"
  // comes before "a-b", so nested is the primary and its name gives the slug "b".
  const fs::path flat = w.base() / "x" / "a-b";
  make_skill(nested, kAlpha);
  make_skill(flat, kAlpha);
  // The file exists in one of the two directories, yet they still count as the same content.
  // Finding it in the entity shows which directory was moved.
  write_text(nested / ".DS_Store", "marks the directory that was moved");
  const fs::path alias = w.base() / "alias";
  fs::create_directory_symlink(flat, alias);
  // Each skill needs an agent whose skill directory is its direct parent: x/a for nested and x for
  // flat.
  w.agents() = {World::agent("one", w.base() / "x" / "a"), World::agent("two", w.base() / "x")};

  // Thirty repeats, an alias that resolves to the same directory, and nested make 32 entries, but
  // two distinct directories. Two ingested paths and two rows are therefore expected.
  std::vector<std::string> paths(30, flat.string());
  paths.push_back(alias.string());
  paths.push_back(nested.string());  // 32 paths are accepted
  auto result = w.ingest(paths);
  ASSERT_TRUE(result) << result.error();
  const fs::path entity = w.entity("b");
  EXPECT_EQ(result->ingested_paths, (std::vector<std::string>{nested.string(), flat.string()}));
  EXPECT_TRUE(fs::exists(entity / ".DS_Store"));
  EXPECT_TRUE(links_to(nested, entity));
  EXPECT_TRUE(links_to(flat, entity));
  EXPECT_EQ(w.count("skill_deployments"), 2);
}

TEST(Ingest, SlugsAvoidTakenPlacesAndOverridesShapeTheRecord) {
  World w;
  const fs::path first = w.claude() / "My Skill";
  const fs::path second = w.codex() / "My Skill";
  // The front matter has no name, and the slug comes from the directory name, with the space
  // turned into a hyphen.
  make_skill(first, "---\ndescription: no slug here\n---\n");
  make_skill(second, kBeta);

  const auto catalogue = records::tag_pack::tag_catalogue();
  IngestOverrides covered;
  // The padded values check trimming, and the version also loses its leading "v": " v2.0.1 " is
  // stored as "2.0.1".
  covered.display_name = "  Nice Name ";
  covered.display_version = " v2.0.1 ";
  covered.cover_blob_ref = "  blob:abc ";
  // An icon made of blanks counts as no icon, so neither an icon nor an icon source may appear in
  // the result.
  covered.icon = "   ";
  covered.tags = {std::string(catalogue[0].slug), std::string(catalogue[1].slug)};
  auto one = w.ingest({first.string()}, covered);
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->slug, "My-Skill");
  // No display style was given; the cover reference alone selects Cover.
  EXPECT_EQ(one->display_style, records::SkillDisplayStyle::Cover);
  EXPECT_EQ(one->cover_blob_ref, "blob:abc");
  EXPECT_FALSE(one->icon || one->icon_source);
  EXPECT_EQ(one->tags, covered.tags);
  auto stored = lm::load_library_skill(w.conn(), one->library_skill_id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->title, "Nice Name");  // the display override shows through
  EXPECT_EQ((*stored)->display_version, "2.0.1");
  EXPECT_EQ((*stored)->tags, covered.tags);

  IngestOverrides custom;
  custom.icon = " https://example.com/i.png ";
  custom.display_style = " icon ";
  custom.icon_tone = 5;
  auto two = w.ingest({second.string()}, custom);
  ASSERT_TRUE(two) << two.error();
  // The skill's own name is Beta, but the slug again follows the directory name. It collides with
  // the first entity and gets the suffix 2.
  EXPECT_EQ(two->slug, "My-Skill-2");  // the first entity occupies the place
  EXPECT_EQ(two->icon, "https://example.com/i.png");
  EXPECT_EQ(two->icon_source, records::SkillIconSource::Custom);
  EXPECT_EQ(two->display_style, records::SkillDisplayStyle::Icon);
  EXPECT_EQ(two->icon_tone, 5);
  EXPECT_TRUE(links_to(second, w.entity("My-Skill-2")));
}

// ---------------------------------------------------------------------------
// Refusals before anything moves

TEST(Ingest, RefusalsLeaveTreesAndDatabaseUnchanged) {
  World w;
  const fs::path alpha = w.claude() / "alpha";
  make_skill(alpha, kAlpha);
  const fs::path no_md = w.claude() / "no-md";
  write_text(no_md / "README.md", "no skill file\n");
  write_text(w.claude() / "loose.txt", "a file\n");
  const fs::path in_library = w.lib_root() / "flat";
  make_skill(in_library, kAlpha);
  // The selected path lies in an agent directory but leads into the library, so it can be refused
  // only if the link is resolved.
  fs::create_directory_symlink(in_library, w.claude() / "into-library");
  const fs::path project = w.base() / "proj";
  const fs::path project_skill = w.project_skill(project, "skills/p", kAlpha);
  const fs::path unscanned = project / "skills" / "unscanned";
  make_skill(unscanned, kAlpha);
  const fs::path rootless = project / "skills" / "rootless";
  make_skill(rootless, kAlpha);
  // Listed in the scan but given no entry in project_roots_, which is the missing root case.
  w.last_scan_.push_back(rootless.string());
  const fs::path bad_root = project / "skills" / "bad-root";
  make_skill(bad_root, kAlpha);
  w.last_scan_.push_back(bad_root.string());
  // This root does not exist on disk, so resolving it fails before it can be compared with the
  // skill path.
  w.project_roots_[bad_root.string()] = (w.base() / "gone").string();
  const fs::path elsewhere = project / "skills" / "elsewhere";
  make_skill(elsewhere, kAlpha);
  w.last_scan_.push_back(elsewhere.string());
  // This root exists but does not contain the skill, which gives the mismatch error instead of the
  // resolving error.
  w.project_roots_[elsewhere.string()] = w.claude().string();
  const fs::path recorded = w.codex() / "recorded";
  make_skill(recorded, kAlpha);
  ASSERT_TRUE(w.conn().exec(
      "INSERT INTO library_skills (id, slug, rel_path, title, content_hash, manifest_json, "
      "created_at, updated_at) VALUES ('e1', 'x', 'x', 'x', 'h', '{}', 'now', 'now');"
      "INSERT INTO skill_deployments (id, library_skill_id, target_path, scope, "
      "agent_instance_id, tool_type, mode, deployed_hash) VALUES ('d1', 'e1', '" +
      recorded.string() + "', 'agent_global', 'codex:x', 'codex', 'symlink', 'h')"));
  // Recorded under a text that reaches the directory through a linked
  // skills directory.
  const fs::path linked = w.codex() / "linked";
  make_skill(linked, kAlpha);
  // The row stores a path through dotfiles-codex while the ingest selects the same directory under
  // .codex. The duplicate is found only if both are compared after resolving links.
  fs::create_directory_symlink(w.codex(), w.base() / "home" / "dotfiles-codex");
  ASSERT_TRUE(
      w.conn().exec("INSERT INTO skill_deployments (id, library_skill_id, target_path, scope, "
                    "agent_instance_id, tool_type, mode, deployed_hash) VALUES ('d2', 'e1', '" +
                    (w.base() / "home" / "dotfiles-codex" / "linked").string() +
                    "', 'agent_global', 'codex:y', 'codex', 'symlink', 'h')"));

  // Used with 0 and 13, the values just outside the accepted range of 1 to 12.
  auto tone = [](int value) {
    IngestOverrides o;
    o.icon_tone = static_cast<std::uint8_t>(value);
    return o;
  };
  // Builds overrides with a single field changed, so each case shows only what makes it fail.
  auto with = [](auto set) {
    IngestOverrides o;
    set(o);
    return o;
  };
  const std::string a = alpha.string();
  struct Case {
    std::vector<std::string> paths;
    IngestOverrides overrides;
    std::string workspace;
    // Checked only when code is None. For the other cases the text merely labels the trace, and
    // the code is what gets compared.
    std::string error;  // a prefix of the text, for a failure without a code
    ErrorCode code = ErrorCode::None;
  };
  // The 33 copies of one path show that the limit applies to the entries as passed, before
  // duplicates are dropped. Several cases put the valid alpha first, so that a later member or a
  // bad override has to stop the group before alpha is moved.
  const std::vector<Case> cases = {
      {{}, {}, "w1", "请选择至少一个要入库的技能目录"},
      {std::vector<std::string>(33, a), {}, "w1", "单次最多入库 32 个路径"},
      {{a}, {}, ".hidden", "非法 workspace_id: .hidden", ErrorCode::InvalidWorkspaceId},
      {{a, (w.claude() / "gone").string()},
       {},
       "w1",
       "无法读取技能目录 " + (w.claude() / "gone").string() + ": 技能目录已不存在",
       ErrorCode::SkillDirMissing},
      {{(w.claude() / "loose.txt").string()},
       {},
       "w1",
       "入库目标必须是普通技能目录: " + (w.claude() / "loose.txt").string(),
       ErrorCode::IngestNotSkillDir},
      {{(w.claude() / "into-library").string()},
       {},
       "w1",
       "路径已在本地库内，无需入库: " + (w.claude() / "into-library").string(),
       ErrorCode::IngestInsideLibrary},
      {{unscanned.string()},
       {},
       "w1",
       "路径不在已检测 Agent 的技能目录或最近扫描结果内: " + unscanned.string(),
       ErrorCode::IngestNotScanned},
      {{rootless.string()},
       {},
       "w1",
       "项目技能缺少所属项目根信息，请重新扫描后重试: " + rootless.string(),
       ErrorCode::IngestProjectRootMissing},
      {{bad_root.string()}, {}, "w1", "无法解析项目根 " + (w.base() / "gone").string() + ": "},
      {{elsewhere.string()}, {}, "w1", "项目根与技能路径不一致: " + elsewhere.string()},
      {{a, recorded.string()},
       {},
       "w1",
       "路径已入库，请勿重复操作: " + recorded.string(),
       ErrorCode::IngestAlreadyDone},
      {{a, linked.string()},
       {},
       "w1",
       "路径已入库，请勿重复操作: " + linked.string(),
       ErrorCode::IngestAlreadyDone},
      {{a, no_md.string()},
       {},
       "w1",
       "技能目录缺少 SKILL.md: " + no_md.string(),
       ErrorCode::SkillFileMissing},
      {{a, project_skill.string()}, tone(0), "w1", "图标色档必须是 1..=12"},
      {{a}, tone(13), "w1", "图标色档必须是 1..=12"},
      {{a},
       with([](IngestOverrides& o) { o.display_style = "banner"; }),
       "w1",
       "未知展示样式: banner"},
      {{a},
       with([](IngestOverrides& o) { o.tags = {"no-such-tag"}; }),
       "w1",
       "未知标签: no-such-tag"},
      {{a}, with([](IngestOverrides& o) { o.display_version = "abc"; }), "w1", "版本号格式错误"},
  };
  // One snapshot serves the whole loop: every case must leave the world untouched, so the cases
  // can share it.
  const std::string trees = w.trees();
  const std::string database = w.database();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto result = w.ingest(c.paths, c.overrides, fs_seam::real_fs(), c.workspace);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), c.code) << result.error();
    if (c.code == ErrorCode::None) {
      EXPECT_TRUE(result.error().text().starts_with(c.error)) << result.error();
    }
    EXPECT_EQ(w.trees(), trees);
    EXPECT_EQ(w.database(), database);
  }
}

// ---------------------------------------------------------------------------
// Failures after the primary was placed undo everything

// Agent primary with a linked agent member, a project row and a frozen
// directory; or a project primary (copied) with a linked agent member.
enum class PrimaryPlace { AgentPrimary, ProjectPrimary };

// The project directory's name decides the scenario. "proj" sorts after "home" and leaves the
// agent skill as primary, while "a-proj" sorts before it and makes the project skill the primary.
std::vector<std::string> set_up(World& w, PrimaryPlace scenario) {
  if (scenario == PrimaryPlace::AgentPrimary) {
    make_skill(w.claude() / "alpha", kAlpha);
    make_skill(w.codex() / "alpha", kAlpha);
    // Different content, so this one is frozen. It is in the group to show that neither success
    // nor undoing touches it.
    make_skill(w.codex() / "beta", kBeta);
    const fs::path p = w.project_skill(w.base() / "proj", ".agents/skills/alpha", kAlpha);
    return {(w.claude() / "alpha").string(), (w.codex() / "alpha").string(),
            (w.codex() / "beta").string(), p.string()};
  }
  const fs::path p = w.project_skill(w.base() / "a-proj", ".agents/skills/alpha", kAlpha);
  make_skill(w.codex() / "alpha", kAlpha);
  return {p.string(), (w.codex() / "alpha").string()};
}

const char* name_of(PrimaryPlace scenario) {
  return scenario == PrimaryPlace::AgentPrimary ? "agent primary" : "project primary";
}

TEST(Ingest, AFailureAtEveryFileChangeLeavesTreesAndDatabaseAsBefore) {
  for (PrimaryPlace scenario : {PrimaryPlace::AgentPrimary, PrimaryPlace::ProjectPrimary}) {
    std::size_t failures = 0;
    // The nth file change fails on each pass. The loop ends when n lies beyond the last change the
    // ingest makes, and that pass must succeed.
    for (std::size_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(name_of(scenario)) + ", failing change " + std::to_string(n));
      // Every pass starts from a new world, because a pass that succeeds despite the failure
      // leaves its changes in place.
      World w;
      const auto paths = set_up(w, scenario);
      const std::string trees = w.trees();
      const std::string database = w.database();
      fs_seam::FailingFs failing(fs_seam::real_fs());
      failing.fail_at(n);
      auto result = w.ingest(paths, {}, failing);
      // Nothing failed in this pass, so n has passed the last change and the ingest must be
      // complete, with at most an empty staging directory left.
      if (!failing.injected()) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(leftovers(w.base()).empty());
        break;
      }
      if (result) {
        // A failed link became a copy, or a clean-up after the commit failed:
        // the ingest stands, and the codex member is what its row says.
        EXPECT_EQ(w.count("skill_deployments"), scenario == PrimaryPlace::AgentPrimary ? 3 : 2);
        const auto mode = w.rows("SELECT mode FROM skill_deployments WHERE tool_type = 'codex'");
        ASSERT_EQ(mode.size(), 1u);
        if (mode[0] == "symlink") {
          EXPECT_TRUE(links_to(w.codex() / "alpha", w.entity("alpha")));
        } else {
          // After the fallback the member is a real directory, so its content is compared with the
          // entity instead of a link target.
          EXPECT_EQ(tree_snapshot(w.codex() / "alpha"), tree_snapshot(w.entity("alpha")));
        }
        continue;
      }
      ++failures;
      EXPECT_EQ(w.trees(), trees) << result.error();
      EXPECT_EQ(w.database(), database) << result.error();
      // After a failed ingest even an empty staging directory counts as left over, so the strict
      // check applies.
      EXPECT_TRUE(hidden_working_entries(w.base()).empty()) << result.error();
    }
    // Requires several real rollbacks for each scenario, so the loop cannot pass by ending early
    // or by succeeding each time.
    EXPECT_GE(failures, 4u) << name_of(scenario);
  }
}

TEST(Ingest, DatabaseFailuresUndoEverything) {
  struct Case {
    const char* what;
    std::string sql;
    std::string error;
  };
  // Each statement breaks a different stage. The first trigger stops the library record, and the
  // second lets one deployment row through, so a row already written has to be undone. The
  // deferred foreign key is checked only at commit, when every statement has succeeded. An open
  // transaction makes the ingest's own start fail.
  const std::vector<Case> cases = {
      {"record insert",
       "CREATE TEMP TRIGGER refuse BEFORE INSERT ON library_skills "
       "BEGIN SELECT RAISE(ABORT, 'no record'); END",
       "库记录写入失败，已恢复原目录: 技能库操作失败。"},
      {"second deployment row",
       "CREATE TEMP TRIGGER refuse BEFORE INSERT ON skill_deployments "
       "WHEN (SELECT count(*) FROM skill_deployments) >= 1 "
       "BEGIN SELECT RAISE(ABORT, 'no second row'); END",
       "部署登记失败，已恢复原目录: 技能库操作失败。"},
      {"commit",
       "CREATE TABLE fk_parent (id TEXT PRIMARY KEY);"
       "CREATE TABLE fk_child (p TEXT REFERENCES fk_parent(id) DEFERRABLE INITIALLY DEFERRED);"
       "CREATE TEMP TRIGGER dangle AFTER INSERT ON skill_deployments "
       "BEGIN INSERT INTO fk_child VALUES ('missing'); END",
       "入库事务提交失败: 技能库操作失败。"},
      {"transaction start", "BEGIN", "技能库操作失败。"},
  };
  for (PrimaryPlace scenario : {PrimaryPlace::AgentPrimary, PrimaryPlace::ProjectPrimary}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name_of(scenario)) + ", " + c.what);
      World w;
      const auto paths = set_up(w, scenario);
      ASSERT_TRUE(w.conn().exec(c.sql));
      // Taken after the SQL has run. The counts below are compared with zero instead of with a
      // snapshot, because the worlds start without such rows.
      const std::string trees = w.trees();
      auto result = w.ingest(paths);
      // The test opened this transaction itself, so it also has to end it before it counts rows.
      if (std::string(c.what) == "transaction start") {
        ASSERT_TRUE(w.conn().exec("ROLLBACK"));
      }
      ASSERT_FALSE(result);
      // The whole text is compared, so the message raised inside a trigger must not show up in the
      // error.
      EXPECT_EQ(result.error().text(), c.error);
      EXPECT_EQ(w.trees(), trees);
      EXPECT_TRUE(hidden_working_entries(w.base()).empty());
      EXPECT_EQ(
          w.count("library_skills") + w.count("skill_deployments") + w.count("local_audit_events"),
          0);
    }
  }
}

// Refuses links and file writes under one directory, so that both the link
// to the entity and the copy made instead fail there.
class RefusingFs final : public fs_seam::FileSystem {
 public:
  // Symlinks, file writes and file copies are refused when their destination lies at or below this
  // directory. Other operations, and the same ones elsewhere, go to the real filesystem.
  explicit RefusingFs(fs::path under) : under_(std::move(under)) {}
  using Path = fs_seam::Path;

  Result<fs_seam::FileStatus> lstat(const Path& p) override { return real().lstat(p); }
  Result<fs_seam::FileStatus> stat(const Path& p) override { return real().stat(p); }
  Result<Path> read_link(const Path& p) override { return real().read_link(p); }
  Result<void> symlink(const Path& target, const Path& link) override {
    if (refused(link)) return Err("symlink " + link.string() + ": refused (os error 1)");
    return real().symlink(target, link);
  }
  // Renames are never refused, not even below the directory, so a member that was moved aside can
  // still be moved back.
  Result<void> rename(const Path& from, const Path& to) override { return real().rename(from, to); }
  Result<void> remove(const Path& p) override { return real().remove(p); }
  Result<void> remove_all(const Path& p) override { return real().remove_all(p); }
  Result<void> create_dir(const Path& p) override { return real().create_dir(p); }
  Result<void> create_dirs(const Path& p) override { return real().create_dirs(p); }
  Result<void> write_file(const Path& p, std::string_view bytes) override {
    if (refused(p)) return Err("write " + p.string() + ": refused (os error 1)");
    return real().write_file(p, bytes);
  }
  Result<std::string> read_file(const Path& p) override { return real().read_file(p); }
  Result<void> copy_file(const Path& from, const Path& to) override {
    if (refused(to)) return Err("copy " + to.string() + ": refused (os error 1)");
    return real().copy_file(from, to);
  }
  Result<void> chmod(const Path& p, std::uint32_t mode) override { return real().chmod(p, mode); }
  Result<Path> canonicalize(const Path& p) override { return real().canonicalize(p); }
  Result<std::vector<fs_seam::DirEntry>> list_dir(const Path& p) override {
    return real().list_dir(p);
  }

 private:
  static fs_seam::FileSystem& real() { return fs_seam::real_fs(); }
  bool refused(const Path& p) const {
    // Compares component by component, so the path is refused when the whole of under_ is its
    // beginning. With /h/skills, the path /h/skills/alpha is refused but /h/skills-2 is not.
    // Passing both ends keeps a shorter path from being read past its end.
    auto [end, _] = std::mismatch(under_.begin(), under_.end(), p.begin(), p.end());
    return end == under_.end();
  }
  fs::path under_;
};

TEST(Ingest, AMemberWhoseLinkAndCopyBothFailIsPutBack) {
  World w;
  const auto paths = set_up(w, PrimaryPlace::AgentPrimary);
  const std::string trees = w.trees();
  const std::string database = w.database();
  // Only the codex directory refuses, so the primary under .claude is already moved and linked
  // when the second member fails. A single injected failure cannot produce this, because a failed
  // link is then replaced by a copy.
  RefusingFs refusing(w.codex());
  auto result = w.ingest(paths, {}, refusing);
  ASSERT_FALSE(result);
  // Only the beginning is fixed, since the rest carries the filesystem's own message.
  EXPECT_TRUE(result.error().text().starts_with("部署登记失败，已恢复原目录: ")) << result.error();
  EXPECT_EQ(w.trees(), trees);
  EXPECT_EQ(w.database(), database);
  EXPECT_TRUE(hidden_working_entries(w.base()).empty());
}

}  // namespace
}  // namespace tarnix::testing
