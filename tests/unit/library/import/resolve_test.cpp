// Pasted text to import references: the recognition passes, their order,
// de-duplication and the two warnings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/import/hosts.h"
#include "library/import/resolve.h"

namespace tarnix::library::import {
namespace {

// A reference as a short text: "gh:owner/repo" with "@branch", "#commit",
// ":subpath" and "?filter" when present; "hub:ns/slug" or "hub:slug".
std::string brief(const ImportSourceRef& source) {
  // Optional parts are added in a fixed order, so equal references give equal texts. Branch "main"
  // with subpath "skills/pdf" reads "gh:acme/pack@main:skills/pdf".
  if (const auto* g = std::get_if<GithubSource>(&source)) {
    std::string out = "gh:" + g->owner + "/" + g->repo;
    if (g->branch) out += "@" + *g->branch;
    if (g->commit) out += "#" + *g->commit;
    if (g->subpath) out += ":" + *g->subpath;
    if (g->skill_filter) out += "?" + *g->skill_filter;
    return out;
  }
  // std::get throws for a variant that holds something else, such as a folder source, so this
  // helper takes GitHub and SkillHub references only.
  const auto& h = std::get<SkillHubSource>(source);
  return "hub:" + (h.ns ? *h.ns + "/" : std::string()) + h.slug;
}

// The warnings' texts; each warning is coded.
std::vector<std::string> warning_texts(const ResolveImportResult& result) {
  std::vector<std::string> texts;
  for (const auto& warning : result.warnings) {
    // Checked here so that tests comparing only the texts still fail on a warning without a code.
    // The text is collected either way, which keeps the later comparison readable.
    EXPECT_NE(warning.code(), ErrorCode::None) << warning.text();
    texts.push_back(warning.text());
  }
  return texts;
}

// One pasted text and what it must give. Both lists are compared whole, so order and count matter,
// and an empty list means that nothing may be found.
struct Case {
  std::string text;
  std::vector<std::string> sources;
  std::vector<std::string> warnings;
};

// Each row is a complete paste. A bare "acme/pack" counts only when it is the whole text:
// "acme/pack please" gives nothing. The warning about other platforms appears for a lone link to
// one, but not when the same text also yields a source.
TEST(ResolveImportSources, RecognisesPastedTexts) {
  // The host and the warning texts come from the library's constants, so rewording a warning does
  // not break the table.
  const std::string hub(kSkillHubWebHost);
  const std::string plugins(kPluginsWarning);
  const std::string other(kOtherPlatformWarning);
  // De-duplication ignores letter case and keeps the first spelling: "Acme/Pack" followed by
  // "acme/pack" gives one source. A differing filter, branch or subpath keeps both, so an install
  // command with a full link and "--skill pdf" inside a sentence gives the filtered reference
  // first and then the plain link. A filter of 121 characters, one of invalid UTF-8 or one on the
  // next line is dropped while the repository stays. After "#", "0123abc" is taken as a commit,
  // but "main" is ignored.
  const std::vector<Case> cases = {
      {"", {}, {}},
      {" \t\n\u3000", {}, {}},
      {"npx skills add acme/pack --skill pdf", {"gh:acme/pack?pdf"}, {}},
      {"NPX SKILLS ADD Acme/Pack --SKILL=Pdf", {"gh:Acme/Pack?Pdf"}, {}},
      {"先运行 npx skills add https://github.com/acme/pack --skill pdf 即可",
       {"gh:acme/pack?pdf", "gh:acme/pack"},
       {}},
      {"npx skills add acme/pack --skill " + std::string(121, 'x'), {"gh:acme/pack"}, {}},
      {"npx skills add acme/pack --skill", {"gh:acme/pack"}, {}},
      {"npx skills add acme/pack --skill \xff\xfe", {"gh:acme/pack"}, {}},
      {"npx skills add acme/pack\n--skill pdf", {"gh:acme/pack"}, {}},
      {"git clone git@github.com:acme/pack.git", {"gh:acme/pack"}, {}},
      {"git clone --depth 1 https://github.com/acme/pack.git 到本地", {"gh:acme/pack"}, {}},
      {"github:acme/pack#0123abc", {"gh:acme/pack#0123abc"}, {}},
      {"github:acme/pack#main", {"gh:acme/pack"}, {}},
      {"github:acme/pack/tree/dev/skills/x", {"gh:acme/pack:skills/x"}, {}},
      {"skillhub install @team/pdf-tools", {"hub:team/pdf-tools"}, {}},
      {"skillhub install pdf-tools", {"hub:pdf-tools"}, {}},
      {"see https://" + hub + "/skills/team/pdf-tools", {"hub:team/pdf-tools"}, {}},
      {"https://" + hub + "/skills/pdf-tools", {"hub:pdf-tools"}, {}},
      {"https://" + hub + "/plugins/x and https://" + hub + "/plugins/y", {}, {plugins}},
      {"https://api." + hub + "/skills/pdf-tools", {}, {}},
      {"https://www." + hub + "/skills/pdf-tools", {"hub:pdf-tools"}, {}},
      {"https://gist.github.com/acme/pack", {}, {}},
      {"npx skills add https://gist.github.com/acme/pack", {"gh:acme/pack"}, {}},
      {"acme/pack", {"gh:acme/pack"}, {}},
      {"acme/pack please", {}, {}},
      {"https://example.com/acme/pack", {}, {}},
      {"https://zhuanlan.zhihu.com/p/123", {}, {other}},
      {"https://zhuanlan.zhihu.com/p/123 https://github.com/acme/pack", {"gh:acme/pack"}, {}},
      {"https://github.com/Acme/Pack and https://github.com/acme/pack", {"gh:Acme/Pack"}, {}},
      {"https://github.com/acme/pack https://github.com/acme/pack/tree/main/skills/pdf",
       {"gh:acme/pack", "gh:acme/pack@main:skills/pdf"},
       {}},
      {"（https://github.com/acme/pack）。", {"gh:acme/pack"}, {}},
      {"仓库：https://github.com/acme/pack，欢迎使用", {"gh:acme/pack"}, {}},
      {"https://github.com/acme/pack/blob/main/skills/pdf/SKILL.md",
       {"gh:acme/pack@main:skills/pdf"},
       {}},
      {"mygithub.com/acme/pack", {}, {}},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message. The cut is by bytes and may split a character, which
    // affects the trace alone.
    SCOPED_TRACE(c.text.substr(0, 80));
    const auto result = resolve_import_sources(c.text);
    std::vector<std::string> sources;
    for (const auto& source : result.sources) sources.push_back(brief(source));
    EXPECT_EQ(sources, c.sources);
    EXPECT_EQ(warning_texts(result), c.warnings);
  }
}

// Runs a table through the resolver for the tests below. The checks are EXPECT, not ASSERT, so a
// failing row does not hide the ones after it.
void expect_resolves(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // The cut matters here, since some callers pass texts of a megabyte.
    SCOPED_TRACE(c.text.substr(0, 80));
    const auto result = resolve_import_sources(c.text);
    std::vector<std::string> sources;
    for (const auto& source : result.sources) sources.push_back(brief(source));
    EXPECT_EQ(sources, c.sources);
    EXPECT_EQ(warning_texts(result), c.warnings);
  }
}

TEST(ResolveImportSources, ALinkNamesTheRepositoryItNamesOrNothing) {
  expect_resolves({
      // A URL's port is no part of the path.
      {"git clone ssh://git@github.com:22/acme/pack.git", {"gh:acme/pack"}, {}},
      {"ssh://git@github.com:2222/acme/pack", {"gh:acme/pack"}, {}},
      {"https://github.com:443/acme/pack/tree/dev", {"gh:acme/pack@dev"}, {}},
      {"git clone https://github.com:/acme/pack", {}, {}},
      // Without a scheme, what follows "git@host:" is the path itself.
      {"git clone git@github.com:22/acme.git", {"gh:22/acme"}, {}},
      // The API host names a repository as /repos/{owner}/{repo}.
      {"npx skills add https://api.github.com/repos/acme/pack", {"gh:acme/pack"}, {}},
      {"git clone https://api.github.com/repos/acme/pack/contents/x", {"gh:acme/pack"}, {}},
      {"npx skills add https://api.github.com/users/acme/repos", {}, {}},
      {"see https://api.github.com/repos/acme/pack", {}, {}},
      // A fully qualified host's trailing dot names the same host.
      {"https://github.com./acme/pack", {"gh:acme/pack"}, {}},
      {"git clone git@GitHub.com.:acme/pack.git", {"gh:acme/pack"}, {}},
      {"https://github.com.:443/acme/pack/tree/dev", {"gh:acme/pack@dev"}, {}},
      {"npx skills add https://api.github.com./repos/acme/pack", {"gh:acme/pack"}, {}},
      {"https://github.com.example.net/acme/pack", {}, {}},
      {"https://github.com../acme/pack", {}, {}},
  });
}

TEST(ResolveImportSources, CommonInstallSpellingsReadLikeNpxSkillsAdd) {
  // With two filters the first wins: "--skill pdf -s docx" gives pdf. "-s" needs a space or "="
  // before its value, so "-sx" sets no filter. A command must stay on one line: a break between
  // "skills" and "add" leaves nothing to recognise.
  expect_resolves({
      {"npx -y skills add acme/pack", {"gh:acme/pack"}, {}},
      {"npx --yes skills add acme/pack", {"gh:acme/pack"}, {}},
      {"npx skills@latest add acme/pack", {"gh:acme/pack"}, {}},
      {"pnpm dlx skills add acme/pack", {"gh:acme/pack"}, {}},
      {"bunx skills add acme/pack", {"gh:acme/pack"}, {}},
      {"npx  skills  add  acme/pack", {"gh:acme/pack"}, {}},
      {"npx skills add acme/pack -s pdf", {"gh:acme/pack?pdf"}, {}},
      {"npx -y skills@1.2.3 add acme/pack -s=pdf", {"gh:acme/pack?pdf"}, {}},
      {"bunx skills add acme/pack --skill pdf -s docx", {"gh:acme/pack?pdf"}, {}},
      {"npx skills add acme/pack -sx", {"gh:acme/pack"}, {}},
      {"npx skills\nadd acme/pack", {}, {}},
      {"npx other add acme/pack", {}, {}},
  });
}

// A megabyte of one phrase over and over (the shapes that made every
// occurrence look through the rest of its line again), with what each
// answers. Each finishes in moments (the 1 s target is timed by
// benchmarks/resolve_bench.cpp).
TEST(ResolveImportSources, AnswersAMegabyteOfRepeatedPhrasesInLinearTime) {
  // 1,048,576 bytes, enough for quadratic work to show as a test that hardly ends.
  constexpr std::size_t kSize = 1 << 20;
  // Adds whole phrases until the size is reached, so the text may run over by less than one
  // phrase: "github:" has 7 bytes, and 149,797 copies make 1,048,579. The reserved space allows
  // for that and for the tail. An empty phrase would loop forever. The tail puts the part that
  // matters at the very end, behind all the repeats.
  const auto repeat = [&](const std::string& phrase, const std::string& tail = "") {
    std::string out;
    out.reserve(kSize + tail.size() + phrase.size());
    while (out.size() < kSize) out += phrase;
    return out + tail;
  };
  const std::string hub(kSkillHubWebHost);
  // The odd answers follow from the repeats themselves. After "skillhub install " the next word is
  // "skillhub", which is read as the slug. After the hub's "/skills/" comes the host again and
  // then "skills", read as namespace and slug. De-duplication folds the many equal hits into one
  // source.
  expect_resolves({
      {repeat("npx skills add "), {}, {}},
      {repeat("pnpm dlx skills add "), {}, {}},
      {repeat("npx skills add acme/pack ", " --skill pdf"), {"gh:acme/pack?pdf"}, {}},
      {repeat("github:"), {}, {}},
      {repeat("github:acme/pack/tree/main/"), {"gh:acme/pack"}, {}},
      {repeat("github:", "acme/pack#0123abc"), {"gh:acme/pack#0123abc"}, {}},
      {repeat("github.com/"), {}, {}},
      // Each web address ends at the next one's ":".
      {repeat("https://github.com/acme/pack/tree/main/"),
       {"gh:acme/pack@main:https", "gh:acme/pack@main"},
       {}},
      {repeat("git@github.com:"), {}, {}},
      {repeat("git clone "), {}, {}},
      {repeat("git clone ", "https://github.com/acme/pack"), {"gh:acme/pack"}, {}},
      {repeat(hub + "/skills/"), {"hub:" + hub + "/skills"}, {}},
      {repeat("skillhub install "), {"hub:skillhub"}, {}},
      {repeat("a"), {}, {}},
  });
}

TEST(ResolveImportSources, WritesEveryKeyInOrder) {
  // One command of each kind on separate lines, so a single result covers both JSON shapes.
  const auto result = resolve_import_sources("npx skills add acme/pack\nskillhub install pdf");
  // Compares the dumped text rather than parsed values, because key order is part of the check.
  // Absent parts are written as null, not left out.
  EXPECT_EQ(
      to_json(result).dump(),
      R"({"sources":[{"kind":"github","owner":"acme","repo":"pack","branch":null,"commit":null,)"
      R"("subpath":null,"skillFilter":null},{"kind":"skillHub","namespace":null,"slug":"pdf"}],)"
      R"("warnings":[]})");
  // A warning is written whole, as a rejection carries its error.
  EXPECT_EQ(to_json(resolve_import_sources("https://zhuanlan.zhihu.com/p/1")).dump(),
            R"({"sources":[],"warnings":[{"kind":"refused","code":"linkUnsupported","message":")" +
                std::string(kOtherPlatformWarning) + R"(","details":{}}]})");
}

}  // namespace
}  // namespace tarnix::library::import
