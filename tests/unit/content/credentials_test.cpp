/*
 * Runs the credential rule over real files in temporary directories. The table tests go through
 * one judge function, which writes the rows, asks the rule once and compares the kinds it reports
 * with the expected ones, both for credentials let through and for ordinary files held back. The
 * remaining tests cover the limits of the rule: links that leave the root, how far into a file it
 * reads, unsafe paths, and a root or file that does not exist.
 */
#include "content/credentials.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "support/credential_files.h"
#include "support/credential_files_aside.h"
#include "support/temp_dir.h"

namespace tarnix::content {
namespace {

using testing::CredentialFileRow;

void write_file(const std::filesystem::path& file, std::string_view content) {
  std::filesystem::create_directories(file.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the rule reads the file.
  std::ofstream(file, std::ios::binary)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
}

// What counts as missed depends on the table: a credential not reported under its own kind, or an
// ordinary file that was reported.
struct Tally {
  int rows = 0;
  int missed = 0;
};

// Writes every row into one skill directory, asks the rule once, and
// counts per family the credential files it let through (leaks, or held
// back under another kind) and the ordinary files it held back (losses).
void judge(std::string_view table, std::span<const CredentialFileRow> credentials,
           std::span<const CredentialFileRow> ordinary) {
  testing::TempDir root;
  std::vector<std::string> paths;
  // Both tables share one directory and one call. A path found in both would be overwritten by its
  // ordinary row, so paths must differ between the tables.
  for (const auto* rows : {&credentials, &ordinary}) {
    for (const auto& row : *rows) {
      write_file(root / std::string(row.path), row.content);
      paths.emplace_back(row.path);
    }
  }
  auto found = credential_files(root.path(), paths);
  // A fatal assertion returns from the function it stands in, which is why judge returns void.
  // Without it the dereference below would touch a missing result.
  ASSERT_TRUE(found) << found.error().text();
  std::map<std::string, std::string> kinds;
  for (const auto& file : *found) kinds[file.path] = std::string(credential_kind_name(file.kind));

  std::map<std::string, Tally> leaks;
  std::map<std::string, Tally> losses;
  for (const auto& row : credentials) {
    Tally& tally = leaks[std::string(row.family)];
    ++tally.rows;
    const auto hit = kinds.find(std::string(row.path));
    // The family of a credential row doubles as its expected kind name, so a file found under
    // another kind counts as missed too.
    if (hit == kinds.end() || hit->second != row.family) {
      ++tally.missed;
      // This failure does not stop the loop, so one run names every row that went wrong and the
      // totals below stay complete.
      ADD_FAILURE() << table << ": " << row.path << " answered "
                    << (hit == kinds.end() ? "nothing" : hit->second) << ", not " << row.family;
    }
  }
  for (const auto& row : ordinary) {
    Tally& tally = losses[std::string(row.family)];
    ++tally.rows;
    if (const auto hit = kinds.find(std::string(row.path)); hit != kinds.end()) {
      ++tally.missed;
      ADD_FAILURE() << table << ": ordinary " << row.path << " held back as " << hit->second;
    }
  }
  for (const auto& [family, tally] : leaks) {
    std::printf("%s credential %-12s %3d files, %d leaked\n", std::string(table).c_str(),
                family.c_str(), tally.rows, tally.missed);
  }
  for (const auto& [family, tally] : losses) {
    std::printf("%s ordinary   %-12s %3d files, %d held back\n", std::string(table).c_str(),
                family.c_str(), tally.rows, tally.missed);
  }
}

TEST(CredentialFiles, HoldBackEachKindByNamePlaceAndContentAndNoOrdinaryFile) {
  judge("main", testing::kCredentialFiles, testing::kOrdinaryFiles);
}

TEST(CredentialFiles, HoldOnFilesKeptAside) {
  judge("aside", testing::kCredentialFilesAside, testing::kOrdinaryFilesAside);
}

TEST(CredentialFiles, ReadNothingThroughALinkLeavingTheRoot) {
  testing::TempDir outside;
  testing::TempDir root;
  // The target really holds a key, so only its place outside the root can keep "notes" off the
  // list.
  write_file(outside / "key", testing::kPemKey);
  write_file(root / "inner", testing::kPemKey);
  ASSERT_EQ(::symlink((outside / "key").c_str(), (root / "notes").c_str()), 0);
  // The relative link stays inside the root, so it is followed and reported under its own name,
  // not the name of its target.
  ASSERT_EQ(::symlink("inner", (root / "alias").c_str()), 0);
  auto found = credential_files(root.path(), {"notes", "alias"});
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].path, "alias");
  EXPECT_EQ((*found)[0].kind, CredentialKind::PrivateKey);
}

TEST(CredentialFiles, ReadOnlyTheHeadOfAFileButSearchItAllForAKey) {
  testing::TempDir root;
  // The filler takes up the whole read limit, so the password line starts just past it and goes
  // unnoticed. The same line in small.log is found.
  write_file(root / "big.log",
             std::string(kCredentialReadLimit, 'a') + "\npassword: Tr0ub4dor-and-3x\n");
  write_file(root / "small.log", "password: Tr0ub4dor-and-3x\n");
  // A key pasted past the head, and one across the edge of the head.
  write_file(root / "late.log",
             std::string(3 * kCredentialReadLimit, 'a') + "\n" + std::string(testing::kPemKey));
  // The filler and newline take up the limit less 19 bytes, so the first 19 bytes of the key lie
  // in the head and the rest beyond it. Searching the head and the remainder separately would miss
  // it.
  write_file(root / "edge.log", std::string(kCredentialReadLimit - 20, 'a') + "\n" +
                                    std::string(testing::kOpenSshKey));
  auto found = credential_files(root.path(), {"big.log", "small.log", "late.log", "edge.log"});
  ASSERT_TRUE(found);
  std::map<std::string, std::string> kinds;
  for (const auto& file : *found) kinds[file.path] = std::string(credential_kind_name(file.kind));
  EXPECT_EQ(kinds, (std::map<std::string, std::string>{{"small.log", "password"},
                                                       {"late.log", "privateKey"},
                                                       {"edge.log", "privateKey"}}));
}

TEST(CredentialFiles, RefuseUnsafePathsAndAMissingRoot) {
  testing::TempDir root;
  for (const std::string& path :
       {std::string("../x"), std::string("/etc/passwd"), std::string("a/../../x"), std::string(""),
        std::string("a//b"), std::string("a\nb"), std::string("a\0b", 3), std::string("./a")}) {
    // One unsafe path fails the whole call, even beside a good one; it is not skipped.
    auto found = credential_files(root.path(), {"SKILL.md", path});
    ASSERT_FALSE(found) << path;
    EXPECT_EQ(found.error().text(), "技能文件路径不安全") << path;
  }
  // A listed file that does not exist is no error, as the next call shows, so this failure comes
  // from the missing root.
  EXPECT_FALSE(credential_files(root / "gone", {"SKILL.md"}));
  // A path with nothing there is judged by its name.
  auto found = credential_files(root.path(), {".ssh/github", "notes"});
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].path, ".ssh/github");
}

}  // namespace
}  // namespace tarnix::content
