// Import fetches end to end against loopback HTTPS servers: GitHub archives,
// SkillHub detail and package, folders, the staging registry and clean-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "library/import/fetch.h"
#include "library/import/github.h"
#include "library/import/net_config.h"
#include "library/import/skillhub.h"
#include "support/failure.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace tarnix::library::import {
namespace {

namespace fs = std::filesystem;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpsServer;
using testing::make_zip;
using testing::zip_file;

// An empty slug leaves the slug line out altogether. With name beta and slug B-Skill the front
// matter reads name: beta, slug: B-Skill, description: beta helps.
std::string skill_md(const std::string& name, const std::string& slug = "") {
  return "---\nname: " + name + (slug.empty() ? "" : "\nslug: " + slug) + "\ndescription: " + name +
         " helps\n---\n# " + name + "\n";
}

// Builds the string from the byte range, so zero bytes inside an archive do not cut it short.
std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// A repository archive as GitHub serves it: everything under one top directory.
const std::string& repo_zip() {
  // Built on the first call and then shared by the tests that follow. The README lies in no skill
  // folder, so the archive holds three skills: alpha, beta and gamma.
  static const std::string bytes = as_text(make_zip({
      zip_file("Pack-main/README.md", "readme"),
      zip_file("Pack-main/skills/alpha/SKILL.md", skill_md("alpha")),
      zip_file("Pack-main/skills/nested/beta/SKILL.md", skill_md("beta", "B-Skill")),
      zip_file("Pack-main/tools/gamma/SKILL.md", skill_md("gamma")),
  }));
  return bytes;
}

// Each test gets its own home folder, loopback server and staging registry. Fetches read the
// server's replies through config_, and the tests then compare the catalog, the recorded request
// targets and what is left in the staging area.
class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler runs per request and reads detail_body_ at that moment, so a test may still
    // change the body after SetUp.
    server_ = std::make_unique<HttpsServer>(
        [this](const HttpRequest& request) { return answer(request); });
    config_.github_archive_base = server_->origin() + "/codeload";
    // The web bases only have to show up in source_url; requests go to the archive and API bases
    // on the loopback server.
    config_.github_web_base = "https://github.example";
    config_.skillhub_api_base = server_->origin() + "/hub";
    config_.skillhub_web_base = "https://hub.example";
    // The loopback server's certificate is checked against this CA file, so the HTTPS path runs
    // with verification in place.
    config_.ca_file = server_->ca_file().string();
    config_.total_timeout = std::chrono::milliseconds(10'000);
    // Creates .agents as well, but not the staging area beside the library root. That leaves the
    // fetch to create it, or a test to put a link in its place.
    fs::create_directories(library_root());
  }

  // Routes by prefix. A repository with no route, such as acme/missing, falls through to the 404,
  // while acme/broken gets a body that is no archive.
  HttpResponse answer(const HttpRequest& request) {
    HttpResponse response;
    const auto& target = request.target;
    if (target.starts_with("/codeload/acme/Pack/zip/")) {
      // Every reference of this repository gets the same archive, so tests tell branches and
      // commits apart by the request target, not by the content.
      response.body = repo_zip();
    } else if (target.starts_with("/codeload/acme/broken/")) {
      response.body = "this is not a zip";
    } else if (target.starts_with("/hub/api/v1/skills/")) {
      response.body = detail_body_;
    } else if (target.starts_with("/hub/api/v1/download")) {
      // One _meta.json sits at the package root and one in a subfolder, so a test can see that
      // only the root one is dropped.
      response.body =
          as_text(make_zip({zip_file("_meta.json", "{}"), zip_file("SKILL.md", skill_md("tool")),
                            zip_file("sub/_meta.json", "{}")}));
    } else {
      response.status = 404;
    }
    return response;
  }

  fs::path library_root() const { return dir_.path() / "home" / ".agents" / "skills"; }
  fs::path staging_area() const { return dir_.path() / "home" / ".agents" / ".tarnix-staging"; }
  std::vector<std::string> staged() const {
    std::vector<std::string> out;
    // A staging area that was never created counts as empty; without this check the iterator would
    // throw.
    if (!fs::exists(staging_area())) return out;
    for (const auto& entry : fs::directory_iterator(staging_area()))
      out.push_back(entry.path().filename());
    return out;
  }
  // Targets include the query string, so tests can check its percent-encoding too.
  std::vector<std::string> requested() const {
    std::vector<std::string> out;
    for (const auto& request : server_->requests()) out.push_back(request.target);
    return out;
  }

  Result<ImportSourceCatalog> github(GithubSource source) {
    return fetch_github_source(source, library_root(), staging_, config_);
  }

  tarnix::testing::TempDir dir_;
  std::unique_ptr<HttpsServer> server_;
  ImportNetConfig config_;
  ImportStagingState staging_;
  // An empty object is a valid detail: every field in it is optional.
  std::string detail_body_ = "{}";
};

TEST_F(Fetch, GithubArchiveBecomesARegisteredCatalog) {
  // The fields are, in order, owner, repository, branch, commit, subpath and skill filter.
  const auto catalog =
      github({"acme", "Pack", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(catalog) << catalog.error();
  // With neither branch nor commit given, the archive of HEAD is requested.
  EXPECT_EQ(requested(), std::vector<std::string>{"/codeload/acme/Pack/zip/HEAD"});
  // The key is in lower case, so Pack and pack name one source; the URL below keeps the spelling
  // that was asked for.
  EXPECT_EQ(catalog->source_key, "github:acme/pack");
  EXPECT_EQ(catalog->source_url, "https://github.example/acme/Pack");
  ASSERT_EQ(catalog->skills.size(), 3u);
  // Paths are relative to the repository: the archive's top directory Pack-main is stripped.
  EXPECT_EQ(catalog->skills[0].dir_path, "skills/alpha");
  EXPECT_EQ(catalog->skills[1].dir_path, "skills/nested/beta");
  EXPECT_EQ(catalog->skills[1].source_key, "github:acme/pack#skills/nested/beta");
  // Without a branch or commit there is no tree page to link to, so the skill carries the plain
  // repository URL.
  EXPECT_EQ(catalog->skills[1].source_url, "https://github.example/acme/Pack");
  EXPECT_EQ(catalog->skills[1].source_meta.at("subpath"),
            std::optional<std::string>("skills/nested/beta"));
  EXPECT_TRUE(fs::exists(fs::path(catalog->skills[0].abs_path) / "SKILL.md"));

  const auto json = to_json(*catalog);
  // The first 30 characters end at the quote that opens the third key, which checks that an absent
  // branch and commit are written as null rather than left out.
  EXPECT_EQ(json["sourceMeta"].dump().substr(0, 30), R"({"branch":null,"commit":null,")");
  EXPECT_EQ(json["skills"][0]["sourceMeta"]["platform"], "github");

  // Private, registered, and gone after a discard (a second discard is a no-op).
  const fs::path staged_dir = staging_area() / ("import-" + catalog->staging_id);
  struct stat info {};
  ASSERT_EQ(::stat(staged_dir.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: 0700 gives access to the owner
  // alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_TRUE(discard_import_staging(staging_, catalog->staging_id));
  EXPECT_FALSE(fs::exists(staged_dir));
  EXPECT_TRUE(discard_import_staging(staging_, catalog->staging_id));
  // An empty id is what a folder catalog carries, so callers can discard any catalog without
  // asking where it came from.
  EXPECT_TRUE(discard_import_staging(staging_, ""));
}

TEST_F(Fetch, GithubReferencesSubpathsAndFilters) {
  // The subpath leaves out tools/gamma, but dir_path stays relative to the repository root:
  // skills/alpha, not alpha.
  const auto branch = github({"acme", "Pack", "main", std::nullopt, "skills", std::nullopt});
  ASSERT_TRUE(branch) << branch.error();
  ASSERT_EQ(branch->skills.size(), 2u);
  EXPECT_EQ(branch->skills[0].dir_path, "skills/alpha");
  EXPECT_EQ(branch->skills[0].source_url,
            "https://github.example/acme/Pack/tree/main/skills/alpha");

  // The commit takes precedence over the branch in the request and in the URL, while the branch
  // stays in source_meta. The filter b-skill matches the slug B-Skill regardless of case, although
  // the skill's name is beta.
  const auto filtered = github({"acme", "Pack", "main", "abc1234", std::nullopt, "b-skill"});
  ASSERT_TRUE(filtered) << filtered.error();
  ASSERT_EQ(filtered->skills.size(), 1u);
  EXPECT_EQ(filtered->skills[0].name, "beta");
  EXPECT_EQ(filtered->skills[0].source_url,
            "https://github.example/acme/Pack/tree/abc1234/skills/nested/beta");
  EXPECT_EQ(filtered->source_meta.at("branch"), std::optional<std::string>("main"));

  // A branch made of eight hex digits reads as a commit: it is requested bare, without the
  // refs/heads/ that main gets.
  const auto deadbeef =
      github({"acme", "Pack", "deadbeef", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(deadbeef);
  EXPECT_EQ(requested(), (std::vector<std::string>{"/codeload/acme/Pack/zip/refs/heads/main",
                                                   "/codeload/acme/Pack/zip/abc1234",
                                                   "/codeload/acme/Pack/zip/deadbeef"}));
}

TEST_F(Fetch, GithubFailuresLeaveNothingStaged) {
  // The malformed fields come first, then the failures that depend on the server's reply or the
  // archive's content. The commit abc123 has six digits and is refused, while abc1234 with seven
  // passes in the test above. The filter " beta" is not trimmed, so it matches nothing and is
  // reported with its space.
  const struct {
    GithubSource source;
    std::string error;
  } cases[] = {
      {{"acme", "Pack", std::nullopt, "abc123", std::nullopt, std::nullopt}, "提交号格式无效"},
      {{"acme", "Pack", "a..b", std::nullopt, std::nullopt, std::nullopt}, "分支名格式无效"},
      {{"acme", "Pack", std::nullopt, std::nullopt, "a/./b", std::nullopt}, "子路径格式无效"},
      {{"acme", "Pack", std::nullopt, std::nullopt, std::nullopt, std::string(121, 'x')},
       "技能名称过滤条件无效"},
      {{"acme", "Pack", std::nullopt, std::nullopt, std::nullopt, "a\tb"}, "技能名称过滤条件无效"},
      {{"-acme", "Pack", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       "仓库所有者格式无效"},
      {{"acme", "missing", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "repoNotFound"},
      {{"acme", "broken", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       "packageInvalid"},
      {{"acme", "Pack", std::nullopt, std::nullopt, "nowhere", std::nullopt},
       "repoPathMissing{path=nowhere}"},
      {{"acme", "Pack", std::nullopt, std::nullopt, std::nullopt, " beta"},
       "repoSkillMissing{skill= beta}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto catalog = github(c.source);
    ASSERT_FALSE(catalog);
    EXPECT_EQ(tarnix::testing::failure(catalog.error()), c.error);
    // Checked after each case, since all cases share one home; a leftover shows up under the case
    // that made it.
    EXPECT_EQ(staged(), std::vector<std::string>{});
  }
}

// A staging folder that is a link is refused before anything is unpacked:
// nothing lands where it leads, out of reach of discard and the start-up
// clean-up, and the link stays as it was.
TEST_F(Fetch, AStagingFolderThatIsALinkIsRefused) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, staging_area());

  const auto catalog =
      github({"acme", "Pack", std::nullopt, std::nullopt, std::nullopt, std::nullopt});

  ASSERT_FALSE(catalog);
  EXPECT_EQ(catalog.error().code(), ErrorCode::WorkingDirIsLink);
  // The error names the link itself, not the folder it leads to.
  EXPECT_EQ(catalog.error().details(), (ErrorDetails{{"path", staging_area().string()}}));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(fs::read_symlink(staging_area()), elsewhere);

  // A link to a file there is refused the same way; a real folder works.
  fs::remove(staging_area());
  // The target of this link does not exist. A check that follows links would find nothing here and
  // take the path as free, so the link itself must be examined.
  fs::create_symlink(dir_.path() / "nothing", staging_area());
  const auto dangling =
      github({"acme", "Pack", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().code(), ErrorCode::WorkingDirIsLink);
  // Creating the folder through the link would have made this path appear.
  EXPECT_FALSE(fs::exists(dir_.path() / "nothing"));
  // remove deletes the link and not its target, so the next fetch finds the path free and creates
  // a real folder.
  fs::remove(staging_area());
  const auto fetched =
      github({"acme", "Pack", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(fetched) << fetched.error();
  ASSERT_TRUE(discard_import_staging(staging_, fetched->staging_id));
  EXPECT_EQ(staged(), std::vector<std::string>{});
}

TEST_F(Fetch, SkillHubResolvesNamesAndStagesThePackage) {
  // The handle is trimmed and loses its leading @ signs, giving acme. publicSlug replaces the
  // requested slug, the unknown key extra is ignored, and upstream_url is read as upstreamUrl.
  detail_body_ =
      R"({"namespace":{"handle":" @@acme ","publicSlug":"Tool-X","extra":[1]},)"
      R"("latestVersion":{"version":"1.2.0"},"skill":{"upstream_url":"https://up.example/x"}})";
  const auto catalog =
      fetch_skillhub_source({std::string("@team"), "tool"}, library_root(), staging_, config_);
  ASSERT_TRUE(catalog) << catalog.error();
  // The detail is asked for with the caller's values, @team encoded as %40team. The download then
  // uses the namespace and slug resolved from that detail, so the order of the two requests
  // matters.
  EXPECT_EQ(requested(),
            (std::vector<std::string>{"/hub/api/v1/skills/tool?namespace=%40team",
                                      "/hub/api/v1/download?slug=Tool-X&namespace=acme"}));
  EXPECT_EQ(catalog->source_key, "skillhub:@acme/Tool-X");
  EXPECT_EQ(catalog->source_url, "https://hub.example/skills/acme/Tool-X");
  // The source keeps the namespace as the caller gave it but takes over the resolved slug.
  EXPECT_EQ(to_json(catalog->source).dump(),
            R"({"kind":"skillHub","namespace":"@team","slug":"Tool-X"})");
  // importedAt differs on each run, so it is read back from the catalog; the other values are
  // fixed.
  EXPECT_EQ(to_json(*catalog)["sourceMeta"].dump(),
            R"({"handle":"acme","importedAt":")" + *catalog->source_meta.at("importedAt") +
                R"(","namespace":"@acme/Tool-X","platform":"skillhub","slug":"Tool-X",)"
                R"("upstreamUrl":"https://up.example/x","version":"1.2.0"})");
  ASSERT_EQ(catalog->skills.size(), 1u);
  // SKILL.md lies at the package root, hence the empty path.
  EXPECT_EQ(catalog->skills[0].dir_path, "");
  const fs::path root = catalog->skills[0].abs_path;
  EXPECT_FALSE(fs::exists(root / "_meta.json"));
  EXPECT_TRUE(fs::exists(root / "sub" / "_meta.json"));
}

TEST_F(Fetch, SkillHubRefusesBadRequestsAndDetails) {
  // The value alone is 1,048,576 characters, so with the JSON around it the body is just over 1
  // MiB. It is well-formed, so only its size can be the reason for the refusal.
  const std::string big = R"({"skill":{"sourceUrl":")" + std::string(1'048'576, 'x') + R"("}})";
  // The first three cases fail on the request itself: an empty namespace is refused, though an
  // absent one is fine. The rest fail on the reply: a repeated key, both spellings of one key, a
  // version that is not a string, text after the object, a slug that climbs out of its folder, and
  // the oversized body.
  const struct {
    SkillHubSource source;
    std::string detail;
    std::string error;
  } cases[] = {
      {{std::string(""), "tool"}, "{}", "SkillHub 命名空间格式无效"},
      {{std::nullopt, "a b"}, "{}", "SkillHub 技能标识格式无效"},
      {{std::nullopt, "a..b"}, "{}", "SkillHub 技能标识格式无效"},
      {{std::nullopt, "tool"},
       R"({"namespace":{"handle":"a","handle":"b"}})",
       "SkillHub 返回数据格式无效"},
      {{std::nullopt, "tool"},
       R"({"skill":{"upstreamUrl":"a","upstream_url":"b"}})",
       "SkillHub 返回数据格式无效"},
      {{std::nullopt, "tool"}, R"({"latestVersion":{"version":3}})", "SkillHub 返回数据格式无效"},
      {{std::nullopt, "tool"}, R"({} trailing)", "SkillHub 返回数据格式无效"},
      {{std::nullopt, "tool"},
       R"({"namespace":{"publicSlug":"../../etc"}})",
       "SkillHub 返回数据格式无效"},
      {{std::nullopt, "tool"}, big, "SkillHub 技能信息过大"},
  };
  for (const auto& c : cases) {
    // Cutting the detail to 60 characters keeps the megabyte body out of the failure output.
    SCOPED_TRACE(c.error + " " + c.detail.substr(0, 60));
    detail_body_ = c.detail;
    const auto catalog = fetch_skillhub_source(c.source, library_root(), staging_, config_);
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error().text(), c.error);
    EXPECT_EQ(staged(), std::vector<std::string>{});
  }
}

// The detail's first field wins as the canonical name, even over a namespace given by the caller.
// Without it the name is built from the caller's namespace, as in @acme/tool, and failing that it
// is @ plus the slug. A blank field counts as absent.
TEST(SkillHubNames, ResolveByTheFirstRuleThatApplies) {
  const auto resolve = [](SkillHubDetail detail, std::optional<std::string> ns) {
    // Joins the three results for comparison; a dash stands for no download namespace. In
    // acme/tool the namespace comes from the part before the slash, while a bare tool has none.
    const auto resolved = resolve_skillhub_namespace(detail, ns, "tool");
    return resolved.canonical_name + "|" + resolved.slug + "|" +
           download_namespace(resolved).value_or("-");
  };
  EXPECT_EQ(resolve({}, std::nullopt), "@tool|tool|-");
  EXPECT_EQ(resolve({}, std::string("acme")), "@acme/tool|tool|acme");
  EXPECT_EQ(resolve({std::string("acme/tool")}, std::nullopt), "acme/tool|tool|acme");
  EXPECT_EQ(resolve({std::string("tool")}, std::nullopt), "tool|tool|-");
  EXPECT_EQ(resolve({std::string("@x/y"), std::string("h")}, std::string("r")), "@x/y|tool|h");
  EXPECT_EQ(resolve({std::nullopt, std::nullopt, std::string("   ")}, std::nullopt),
            "@tool|tool|-");
}

TEST_F(Fetch, FoldersAreScannedInPlace) {
  const fs::path real = dir_.path() / "real";
  fs::create_directories(real / "pdf");
  std::ofstream(real / "pdf" / "SKILL.md") << skill_md("pdf");
  fs::create_directory_symlink(real, dir_.path() / "via-link");

  // The leading space, trailing slash, newline and link must all be gone from the result, which
  // uses the canonical path.
  const auto catalog = fetch_import_source(
      FolderSource{" " + (dir_.path() / "via-link").string() + "/\n"}, library_root(), staging_);
  ASSERT_TRUE(catalog) << catalog.error();
  const std::string canonical = fs::canonical(real).string();
  // Nothing is copied for a folder, so there is no staging to discard and the id is empty.
  EXPECT_EQ(catalog->staging_id, "");
  EXPECT_EQ(catalog->source_key, "folder:" + canonical);
  EXPECT_EQ(std::get<FolderSource>(catalog->source).path, canonical);
  ASSERT_EQ(catalog->skills.size(), 1u);
  EXPECT_EQ(catalog->skills[0].source_key, "folder:" + canonical + "#pdf");
  EXPECT_EQ(catalog->skills[0].abs_path, canonical + "/pdf");
  // The 14 characters stop right after the colon, before the time, which changes with each run.
  EXPECT_EQ(to_json(catalog->skills[0])["sourceMeta"].dump().substr(0, 14), R"({"importedAt":)");

  EXPECT_EQ(
      fetch_import_source(FolderSource{"relative/x"}, library_root(), staging_).error().text(),
      "扫描目录必须使用绝对路径");
  // The path is absolute and exists, so it passes the check above and fails only for being a file.
  EXPECT_EQ(fetch_import_source(FolderSource{(real / "pdf" / "SKILL.md").string()}, library_root(),
                                staging_)
                .error()
                .text(),
            "扫描路径不是目录");
  fs::create_directories(dir_.path() / "empty");
  EXPECT_EQ(
      tarnix::testing::failure(fetch_import_source(FolderSource{(dir_.path() / "empty").string()},
                                                   library_root(), staging_)
                                   .error()),
      "noSkillFound");
  EXPECT_EQ(staged(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnix::library::import
