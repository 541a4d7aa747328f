/*
 * Builds manifests of real directory trees in a temporary directory and compares them with hashes,
 * sizes and paths worked out here by separate code. Most tests write a tree, call the builder and
 * look at the files it lists or the error it answers. The manifest cache outlives a single build,
 * so tests that depend on its state clear it first, and the counts of files hashed and directories
 * listed are read as differences. Cache tests change a file in a way that one kind of check can or
 * cannot notice, and permission tests run the build as an unprivileged user, since root is not
 * bound by mode bits.
 */
#include "content/manifest.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "adapters/skill_reader.h"
#include "support/failure.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace tarnix::content {
namespace {
namespace manifest_test {

namespace fs = std::filesystem;

// gcc's coverage runtime, present only in a build made with --coverage
// (scripts/coverage.sh): every instrumented object registers itself with it.
extern "C" void __gcov_init(void*) __attribute__((weak));

bool built_with_coverage() {
  // An undefined weak symbol links with a null address, so the comparison is true just when the
  // coverage runtime is part of the binary.
  return &__gcov_init != nullptr;
}

// SHA-256 straight from OpenSSL, as lowercase hex.
std::string openssl_sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : digest) {
    // High half of the byte first, so 0xe3 is written as "e3".
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

// The stream must be closed before a caller sets times: bytes flushed after that would move the
// modification time again. Closing happens on return.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

struct timespec mtime_of(const fs::path& path) {
  struct stat st {};
  // Follows a link to its target. The check is an EXPECT because the fatal kind cannot be used in
  // a function that returns a value.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

void set_mtime(const fs::path& path, struct timespec when) {
  // Sets access and modification time alike. The change time cannot be set this way: the kernel
  // moves it to the present, which is what some of the checks below rely on.
  const struct timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Rewrites the file with other bytes of the same length and puts back its
// modification time to the nanosecond: only reading it can tell.
void replace_bytes_keeping_fingerprint(const fs::path& path, const std::string& bytes) {
  // Must be taken before the write, which moves the time. The length check guards the point of the
  // helper: with another size the file would be noticed without being read.
  const struct timespec before = mtime_of(path);
  ASSERT_EQ(fs::file_size(path), bytes.size());
  write_file(path, bytes);
  set_mtime(path, before);
}

// Keeps the order of the manifest, so comparing the result with a list checks the sorting too.
std::vector<std::string> paths_of(const records::SkillManifest& manifest) {
  std::vector<std::string> out;
  for (const auto& file : manifest.files) out.push_back(file.path);
  return out;
}

// Answers the first match, or null when the path is absent. The pointer refers into the manifest
// passed in, which must outlive it.
const records::ManifestFile* find_file(const records::SkillManifest& manifest,
                                       const std::string& path) {
  for (const auto& file : manifest.files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

// Checks the manifest's paths, blob hashes, sizes, total and content hash
// against a hashing of `contents` done here, by its own code.
void expect_independent_hashes(const records::SkillManifest& manifest,
                               const std::map<std::string, std::string>& contents) {
  // std::map orders its keys by byte, as the manifest must.
  std::vector<std::string> expected_paths;
  std::string recipe;
  std::uint64_t total = 0;
  for (const auto& [path, bytes] : contents) {
    expected_paths.push_back(path);
    recipe += path;
    recipe += '\0';
    recipe += openssl_sha256(bytes);
    recipe += '\0';
    // The size follows as 8 bytes, lowest first: 1048576, which is 0x100000, gives 00 00 10 and
    // five more zero bytes. The NULs after the path and the hash mark where each field ends.
    for (int k = 0; k < 8; ++k) recipe += static_cast<char>((bytes.size() >> (8 * k)) & 0xff);
    total += bytes.size();
  }
  EXPECT_EQ(paths_of(manifest), expected_paths);
  EXPECT_EQ(manifest.content_hash, openssl_sha256(recipe));
  EXPECT_EQ(manifest.total_size, total);
  for (const auto& file : manifest.files) {
    // Looking up with at() throws for a path that is not in the expected contents, so an extra
    // file cannot go by unseen here.
    EXPECT_EQ(file.blob_hash, openssl_sha256(contents.at(file.path))) << file.path;
    EXPECT_EQ(file.size, contents.at(file.path).size()) << file.path;
  }
}

// Starts each test with an empty root. tmp has to be declared before root, which is initialised
// from it.
class ManifestTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root); }

  Result<records::SkillManifest> build() { return build_manifest(root); }

  tarnix::testing::TempDir tmp;
  fs::path root = tmp / "skill";
};

TEST_F(ManifestTest, UnusableRootsAnswerTheirCodeAndThePathAsGiven) {
  write_file(tmp / "plain.txt", "x");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  fs::create_symlink(tmp / "plain.txt", tmp / "to-file");
  // A plain file and a link to one get different codes: the file is not a directory, while a link
  // that does not lead to a directory counts as broken, whether its target is a file or nothing.
  // The trailing separator of "missing/" must come back in the error's path.
  const std::vector<std::pair<fs::path, ErrorCode>> cases = {
      {tmp / "missing", ErrorCode::SkillDirMissing},
      {tmp / "plain.txt", ErrorCode::SkillNotDirectory},
      {tmp / "dangling", ErrorCode::SkillLinkBroken},
      {tmp / "to-file", ErrorCode::SkillLinkBroken},
      {tmp / "missing/", ErrorCode::SkillDirMissing},
  };
  for (const auto& [path, code] : cases) {
    auto result = build_manifest(path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().code(), code) << path;
    EXPECT_EQ(tarnix::testing::failure(result.error()),
              tarnix::testing::failure(skill_dir_error(code, path.string())))
        << path;
    EXPECT_EQ(result.error().detail("path"), path.string());
  }
}

// A build touches only the memory its files fill: hashing a small skill on
// a fresh thread faults in a few pages of the thread's buffers, not the
// whole of its 256 KiB read buffer (64 pages) and listing buffer.
TEST_F(ManifestTest, ASmallSkillTouchesFewPagesOfTheThreadsBuffers) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator and shadow memory fault pages of their own";
#endif
  if (built_with_coverage()) {
    GTEST_SKIP() << "the coverage counters of every line run fault pages of their own";
  }
  write_file(root / "SKILL.md", "---\nname: small\n---\n");
  write_file(root / "reference.md", std::string(2048, 'r'));
  // Stays -1 when the build fails, so a failed build cannot pass as one with few page faults.
  long faults = -1;
  // A new thread has not touched its buffers yet, and RUSAGE_THREAD counts the faults of the
  // calling thread alone, so earlier tests do not disturb the figure.
  std::thread([&] {
    rusage before{};
    rusage after{};
    getrusage(RUSAGE_THREAD, &before);
    const auto manifest = build();
    getrusage(RUSAGE_THREAD, &after);
    if (manifest) faults = after.ru_minflt - before.ru_minflt;
  }).join();
  ASSERT_GE(faults, 0) << "the build failed";
  // 40 lies below the 64 pages that filling the read buffer alone would cost, with room left for
  // the pages a build does need.
  EXPECT_LT(faults, 40);
}

TEST_F(ManifestTest, EmptyDirectory) {
  auto manifest = build();
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_TRUE(manifest->files.empty());
  EXPECT_EQ(manifest->total_size, 0u);
  EXPECT_FALSE(manifest->declared_icon);
  // The SHA-256 of no input at all: with no files there is nothing to put into the recipe.
  EXPECT_EQ(manifest->content_hash,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(manifest->root_path, fs::canonical(root).string());
  // A second build is a whole reuse of the cached empty manifest.
  EXPECT_EQ(build(), manifest);
}

TEST_F(ManifestTest, MatchesAnIndependentHashOfTheTree) {
  // Enough bytes that the hashing is shared with the blocking pool.
  std::map<std::string, std::string> contents = {
      {"SKILL.md", "---\nname: demo\nicon: \"🧪\"\n---\nbody\n"},
      {"scripts/run.sh", "#!/bin/sh\necho hi\n"},
      {"docs/guide.md", "# guide\n"},
      {"config.yml", "a: 1\n"},
      {"data.json", "{}"},
      {"Makefile", "all:\n"},
      {"README.MD", "readme"},
      {"empty.txt", ""},
      {"docs/Zeta.md", "z"},
      {"docs/alpha.md", "a"},
  };
  for (int i = 0; i < 6; ++i) {
    std::string big(1 << 20, static_cast<char>('a' + i));
    // Fill letter and place of the "!" differ from blob to blob (part-0 has it at 0, part-5 at
    // 5000), so a hash credited to the wrong file shows.
    big[static_cast<std::size_t>(i) * 1000] = '!';
    contents["blobs/part-" + std::to_string(i) + ".bin"] = big;
  }
  for (const auto& [path, bytes] : contents) write_file(root / path, bytes);
  fs::permissions(root / "scripts/run.sh", fs::perms::owner_exec, fs::perm_options::add);

  auto manifest = build();
  ASSERT_TRUE(manifest) << manifest.error();

  // The names test the order as well: by byte "docs/Zeta.md" comes before "docs/alpha.md", since
  // "Z" is 0x5a and "a" is 0x61.
  expect_independent_hashes(*manifest, contents);
  EXPECT_EQ(manifest->root_path, fs::canonical(root).string());
  EXPECT_EQ(manifest->declared_icon, "🧪");
  for (const auto& file : manifest->files) {
    EXPECT_EQ(file.executable, file.path == "scripts/run.sh") << file.path;
  }

  // The extension is matched with its case, so README.MD has no type though SKILL.md has one.
  // Makefile has no extension, and .bin is not a known one.
  const std::map<std::string, std::optional<std::string>> mimes = {
      {"SKILL.md", "text/markdown"},      {"scripts/run.sh", "text/plain"},
      {"config.yml", "application/yaml"}, {"data.json", "application/json"},
      {"Makefile", std::nullopt},         {"README.MD", std::nullopt},
      {"empty.txt", "text/plain"},        {"blobs/part-0.bin", std::nullopt}};
  for (const auto& [path, mime] : mimes) EXPECT_EQ(find_file(*manifest, path)->mime, mime) << path;
}

TEST_F(ManifestTest, WideAndFlatTreesListTheSameAsTheyHash) {
  // Enough directories that the listing is shared with the blocking pool,
  // and one directory large enough that its statuses are read in chunks.
  std::map<std::string, std::string> contents;
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 4; ++f) {
      const std::string path = "dir-" + std::to_string(d) + "/sub/f" + std::to_string(f) + ".md";
      // The text starts with the path and ends in d * 7 + f dots, up to 39 * 7 + 3 = 276, so no
      // two of these files share a hash and a mix-up between workers is caught.
      contents[path] = path + std::string(static_cast<std::size_t>(d * 7 + f), '.');
    }
  }
  // Numbers as names sort by byte and not by value: "10" comes before "2".
  for (int f = 0; f < 300; ++f) contents["flat/" + std::to_string(f)] = std::to_string(f * f);
  for (const auto& [path, bytes] : contents) write_file(root / path, bytes);
  // Neither of these two is in the expected contents. The ignored directory adds nothing, and the
  // link must not make the files of flat appear a second time.
  write_file(root / "dir-3/node_modules/x.js", "ignored");
  fs::create_directory_symlink(root / "flat", root / "dir-5/flat-link");

  auto manifest = build();
  ASSERT_TRUE(manifest) << manifest.error();
  expect_independent_hashes(*manifest, contents);
  EXPECT_EQ(build(), manifest);
}

TEST_F(ManifestTest, UploadLimitsRefuseATreeBeforeAnyFileIsRead) {
  write_file(root / "SKILL.md", "---\nname: big\n---\n");
  write_file(root / "notes.md", "n");
  // 2 GiB and 60 MiB that take no room: sparse files.
  for (const auto& [name, size] : {std::pair{"data.bin", std::int64_t{2} << 30},
                                   std::pair{"big.bin", std::int64_t{60} << 20}}) {
    const int fd = ::open((root / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  const std::uint64_t total =
      (std::uint64_t{2} << 30) + (std::uint64_t{60} << 20) + fs::file_size(root / "SKILL.md") + 1;
  struct Case {
    ManifestLimits limits;
    ErrorCode code;
    ErrorDetails details;
  };
  // Each row breaks the limit it names, and the order of the checks decides which is told. The
  // first tree breaks all three and is refused for its count; the second has room for the count
  // and is refused for its total; the third allows 4 GiB in total, so the two files above 50 MiB
  // are what remains.
  for (const Case& c : std::initializer_list<Case>{
           {{3, 100u << 20, 50u << 20},
            ErrorCode::ManifestTooManyFiles,
            {{"count", "4"}, {"limit", "3"}}},
           {{2000, 100u << 20, 50u << 20},
            ErrorCode::ManifestTooLarge,
            {{"total", std::to_string(total)}, {"limit", "104857600"}}},
           // The first oversized file in manifest order, and how many there are.
           {{2000, std::uint64_t{4} << 30, 50u << 20},
            ErrorCode::ManifestFileTooLarge,
            {{"file", "big.bin"}, {"count", "2"}, {"limit", "52428800"}}},
       }) {
    clear_manifest_cache();
    const std::size_t hashed = manifest_files_hashed();
    auto refused = build_manifest_within(root, c.limits);
    ASSERT_FALSE(refused);
    SCOPED_TRACE(refused.error().text());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Refused);
    EXPECT_EQ(refused.error().code(), c.code);
    EXPECT_EQ(refused.error().details(), c.details);
    // The counter stands still although the tree holds over 2 GiB: the sizes from the listing are
    // enough to refuse it.
    EXPECT_EQ(manifest_files_hashed(), hashed);
  }
  // Within the limits it is the plain manifest.
  fs::remove(root / "data.bin");
  fs::remove(root / "big.bin");
  // Two files against a limit of 2 pass, so the limit itself is still allowed.
  auto built = build_manifest_within(root, {2, 100, 100});
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(*built, *build_manifest(root));
}

TEST_F(ManifestTest, JsonTextIsCompactWithNullMimeAndNoAbsentIcon) {
  write_file(root / "Makefile", "m");
  write_file(root / "a.md", "a");
  auto manifest = build();
  ASSERT_TRUE(manifest) << manifest.error();
  auto text = manifest->to_json_text();
  ASSERT_TRUE(text) << text.error();
  // Compares the whole text, so the order of the keys counts too. The root path goes in unescaped,
  // which holds while the temporary path has no character that JSON must escape.
  EXPECT_EQ(*text, R"({"rootPath":")" + fs::canonical(root).string() + R"(","contentHash":")" +
                       manifest->content_hash + R"(","totalSize":2,"files":[{"path":"Makefile",)" +
                       R"("blobHash":")" + openssl_sha256("m") +
                       R"(","size":1,"mime":null,"executable":false},{"path":"a.md","blobHash":")" +
                       openssl_sha256("a") +
                       R"(","size":1,"mime":"text/markdown","executable":false}]})");
}

TEST_F(ManifestTest, CacheVouchesForUnchangedFilesOnly) {
  write_file(root / "a.txt", "aaaa");
  write_file(root / "b.txt", "bbbb");
  write_file(root / "c.txt", "cccc");
  auto first = build();
  ASSERT_TRUE(first) << first.error();

  // Other bytes under the same size, time and permissions: nothing is read
  // again and the manifest is the cached one.
  replace_bytes_keeping_fingerprint(root / "a.txt", "AAAA");
  replace_bytes_keeping_fingerprint(root / "b.txt", "BBBB");
  EXPECT_EQ(build(), first);
  // Reached through a link or with a trailing separator, it is the same root.
  fs::create_directory_symlink(root, tmp / "alias");
  EXPECT_EQ(build_manifest(tmp / "alias"), first);
  EXPECT_EQ(build_manifest(root.string() + "/"), first);

  // A touched file is read again; the untouched ones keep their hashes.
  set_mtime(root / "b.txt", {1700000000, 123456789});
  auto second = build();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(find_file(*second, "a.txt")->blob_hash, openssl_sha256("aaaa"));
  EXPECT_EQ(find_file(*second, "b.txt")->blob_hash, openssl_sha256("BBBB"));
  EXPECT_EQ(find_file(*second, "c.txt")->blob_hash, openssl_sha256("cccc"));
  EXPECT_NE(second->content_hash, first->content_hash);

  // One nanosecond is a change; so is an execute bit.
  struct timespec when = mtime_of(root / "a.txt");
  // The remainder keeps the value valid: 999999999 goes to 0 and not to 1000000000, which the
  // system would refuse. The time differs either way.
  when.tv_nsec = (when.tv_nsec + 1) % 1000000000;
  set_mtime(root / "a.txt", when);
  auto third = build();
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(find_file(*third, "a.txt")->blob_hash, openssl_sha256("AAAA"));

  replace_bytes_keeping_fingerprint(root / "c.txt", "CCCC");
  // With size and time put back, the new execute bit is the one sign the cache can go by. The bit
  // for others alone is enough to make the file executable.
  fs::permissions(root / "c.txt", fs::perms::others_exec, fs::perm_options::add);
  auto fourth = build();
  ASSERT_TRUE(fourth) << fourth.error();
  EXPECT_EQ(find_file(*fourth, "c.txt")->blob_hash, openssl_sha256("CCCC"));
  EXPECT_TRUE(find_file(*fourth, "c.txt")->executable);

  // A new file is hashed, a removed one disappears.
  write_file(root / "d.txt", "d");
  fs::remove(root / "a.txt");
  auto fifth = build();
  ASSERT_TRUE(fifth) << fifth.error();
  EXPECT_EQ(paths_of(*fifth), (std::vector<std::string>{"b.txt", "c.txt", "d.txt"}));
  EXPECT_EQ(find_file(*fifth, "d.txt")->blob_hash, openssl_sha256("d"));
}

TEST_F(ManifestTest, FollowsLinksInsideTheTreeOnly) {
  write_file(root / "a.txt", "alpha");
  write_file(root / "sub/x.md", "x");
  // Files that carry the names of ignored directories: they are listed, since those names leave
  // out directories only.
  write_file(root / "build", "a file named build");
  write_file(root / ".claude", "a file named .claude");
  write_file(root / "node_modules/pkg/x.js", "js");
  write_file(tmp / "outside.txt", "outside");
  fs::create_symlink(root / "a.txt", root / "notes.md");
  fs::create_directory_symlink(root / "sub", root / "linked-sub");
  fs::create_directory_symlink(root, root / "self");
  fs::create_symlink(tmp / "outside.txt", root / "escape.txt");
  // Leads to the parent of the root, so following it would bring in outside.txt and the skill
  // itself once more.
  fs::create_directory_symlink(tmp.path(), root / "escape-dir");
  fs::create_symlink(root / "build", root / "docs");
  fs::create_symlink(root / ".claude", root / "docs2");
  fs::create_directory_symlink(root / "node_modules/pkg", root / "vendor");

  auto manifest = build();
  ASSERT_TRUE(manifest) << manifest.error();
  // A linked directory is listed under its real path: sub/x.md appears once in spite of
  // linked-sub, and self adds nothing. vendor brings in node_modules/pkg/x.js, which a plain walk
  // would leave out. A link to a file keeps its own name, as notes.md does, but docs and docs2 are
  // missing because their targets are named like ignored directories.
  EXPECT_EQ(paths_of(*manifest),
            (std::vector<std::string>{".claude", "a.txt", "build", "node_modules/pkg/x.js",
                                      "notes.md", "sub/x.md"}));
  const records::ManifestFile* notes = find_file(*manifest, "notes.md");
  EXPECT_EQ(notes->blob_hash, openssl_sha256("alpha"));
  // The type of a linked file comes from its target a.txt and not from the .md in the link's name.
  EXPECT_EQ(notes->mime, "text/plain");
  EXPECT_EQ(find_file(*manifest, "a.txt")->mime, "text/plain");
}

// A link to nothing or into a loop holds no content: it is left out, as a
// link leaving the tree is, and the build of the rest goes on; the links stay.
TEST_F(ManifestTest, ABrokenOrLoopingLinkIsLeftOut) {
  write_file(root / "a.txt", "a");
  fs::create_directories(root / "sub");
  fs::create_symlink(root / "gone", root / "sub/dangling");
  fs::create_symlink("loop-b", root / "loop-a");
  fs::create_symlink("loop-a", root / "loop-b");
  // Resolving this fails in a third way: a.txt is a file and cannot have anything below it.
  fs::create_symlink("a.txt/below", root / "through-a-file");
  auto manifest = build();
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(paths_of(*manifest), (std::vector<std::string>{"a.txt"}));
  for (const char* link : {"sub/dangling", "loop-a", "loop-b", "through-a-file"})
    EXPECT_TRUE(fs::is_symlink(root / link)) << link;
}

TEST_F(ManifestTest, LeavesOutIgnoredDirectoriesAndArtifacts) {
  // Names match without regard to case and at any depth, as Node_Modules and sub/.venv show.
  for (const char* dir : {".git", "Node_Modules", ".claude", ".SPACES", "__pycache__", "Build",
                          ".Codex", "sub/.venv", "__MACOSX"}) {
    write_file(root / dir / "inside.md", "hidden");
  }
  for (const char* file : {".DS_Store", "THUMBS.DB", "desktop.ini", "._keep.md", "sub/._x"}) {
    write_file(root / file, "junk");
  }
  // A leading dot alone does not hide a directory: .github and .config are kept.
  write_file(root / ".github/ci.yml", "ci");
  write_file(root / ".config/c.json", "{}");
  write_file(root / "sub/keep.md", "keep");
  // A pipe is neither file nor directory and is left out. Opening it to read would wait for a
  // writer.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);

  auto manifest = build();
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(paths_of(*manifest),
            (std::vector<std::string>{".config/c.json", ".github/ci.yml", "sub/keep.md"}));
}

TEST_F(ManifestTest, BackslashesInNamesBecomeSlashes) {
  write_file(root / "a\\b", "from the name");
  write_file(root / "a/b", "from the directory");
  auto manifest = build();
  ASSERT_TRUE(manifest) << manifest.error();
  // Both names end up as "a/b", and both entries stay: equal paths are not merged.
  ASSERT_EQ(paths_of(*manifest), (std::vector<std::string>{"a/b", "a/b"}));
  std::vector<std::string> blobs = {manifest->files[0].blob_hash, manifest->files[1].blob_hash};
  // Nothing here settles which of two equal paths comes first, so the hashes are compared as a
  // sorted pair.
  std::sort(blobs.begin(), blobs.end());
  std::vector<std::string> expected = {openssl_sha256("from the name"),
                                       openssl_sha256("from the directory")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(blobs, expected);
}

TEST_F(ManifestTest, MediaTypesComeFromTheExtensionExactly) {
  // What counts is the part after the last dot, case included: x.tar.gz is looked up as gz and has
  // no type. ".bashrc" has no extension, since its one dot starts the name, while "..md" does have
  // one.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"x.json", "application/json"},
      {"x.yaml", "application/yaml"},
      {"x.yml", "application/yaml"},
      {"x.md", "text/markdown"},
      {"x.txt", "text/plain"},
      {"x.js", "text/plain"},
      {"x.ts", "text/plain"},
      {"x.jsx", "text/plain"},
      {"x.tsx", "text/plain"},
      {"x.rs", "text/plain"},
      {"x.py", "text/plain"},
      {"x.sh", "text/plain"},
      {"x.MD", std::nullopt},
      {"x.Json", std::nullopt},
      {".bashrc", std::nullopt},
      {"x.", std::nullopt},
      {"x", std::nullopt},
      {"x.tar.gz", std::nullopt},
      {"..md", "text/markdown"},
      {"x.m\xff", std::nullopt},
  };
  for (const auto& [name, mime] : cases) write_file(root / name, "x");
  auto manifest = build();
  ASSERT_TRUE(manifest) << manifest.error();
  for (const auto& [name, mime] : cases) {
    // The byte \xff is not valid UTF-8, so the manifest shows the name with U+FFFD in its place,
    // written here as its three bytes.
    const std::string path = name == "x.m\xff" ? "x.m\xEF\xBF\xBD" : name;
    const records::ManifestFile* file = find_file(*manifest, path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(file->mime, mime) << path;
  }
}

TEST_F(ManifestTest, DeclaredIconComesFromTheTopLevelSkillFileOnly) {
  auto icon_of = [&](const std::map<std::string, std::string>& files) {
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto& [path, bytes] : files) write_file(root / path, bytes);
    auto manifest = build();
    EXPECT_TRUE(manifest) << manifest.error();
    // A failed build answers a value that no case expects, so it cannot pass for a skill without
    // an icon.
    return manifest ? manifest->declared_icon : std::optional<std::string>("error");
  };
  EXPECT_EQ(icon_of({{"skill.md", "---\nicon: 🦊\n---\n"}}), "🦊");
  // With both spellings present the exact SKILL.md decides; the lowercase one counts when it
  // stands alone.
  EXPECT_EQ(icon_of({{"SKILL.md", "---\nicon: first\n---\n"}, {"skill.md", "---\nicon: b\n---\n"}}),
            "first");
  EXPECT_EQ(icon_of({{"sub/SKILL.md", "---\nicon: 🦊\n---\n"}}), std::nullopt);
  // The next three have no icon either: a value that is not valid UTF-8, a line without the front
  // matter fences around it, and a value made of U+3000 alone, which is blank.
  EXPECT_EQ(icon_of({{"SKILL.md", "---\nicon: \xff\n---\n"}}), std::nullopt);
  EXPECT_EQ(icon_of({{"SKILL.md", "icon: 🦊\n"}}), std::nullopt);
  EXPECT_EQ(icon_of({{"SKILL.md", "---\nicon: \"\xE3\x80\x80\"\n---\n"}}), std::nullopt);
}

TEST_F(ManifestTest, UnreadableEntriesFailForAnOrdinaryUser) {
  fs::permissions(tmp.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  write_file(root / "ok.md", "ok");
  write_file(root / "secret.md", "secret");
  fs::permissions(root / "secret.md", fs::perms::none);
  auto unreadable_file = tarnix::testing::run_unprivileged([&] {
    // One file that cannot be read fails the whole build, and the message names it by its resolved
    // path. Leaving it out would give a content hash that does not stand for the tree.
    auto result = build_manifest(root);
    return result ? std::string("built") : std::string(result.error().text());
  });
  ASSERT_TRUE(unreadable_file);
  EXPECT_EQ(*unreadable_file, "无法读取文件 " + (fs::canonical(root) / "secret.md").string() +
                                  ": Permission denied (os error 13)");

  fs::remove(root / "secret.md");
  write_file(root / "locked/inner.md", "inner");
  // Without read permission the directory cannot even be listed, which is an error, unlike the
  // directory in the next test that lists but cannot be entered.
  fs::permissions(root / "locked", fs::perms::none);
  auto unreadable_dir = tarnix::testing::run_unprivileged([&] {
    auto result = build_manifest(root);
    return result ? std::string("built") : std::string(tarnix::testing::failure(result.error()));
  });
  // Comes before the assertions, since a failed ASSERT would leave the test with the directory
  // still locked.
  fs::permissions(root / "locked", fs::perms::owner_all);
  ASSERT_TRUE(unreadable_dir);
  EXPECT_EQ(*unreadable_dir, "skillDirUnreadable");
}

TEST_F(ManifestTest, EntriesOfAListableButClosedDirectoryAreLeftOut) {
  // "closed" can be listed (r--) but not entered: nothing inside it can be
  // inspected, whatever it is, so the build goes on without it.
  fs::permissions(tmp.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  write_file(root / "ok.md", "ok");
  // Four kinds of entry, because each might be resolved in its own way. The link to ok.md leads to
  // a readable file, yet the link itself cannot be inspected.
  const struct {
    const char* kind;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"file", [](const fs::path& closed) { write_file(closed / "inner.md", "inner"); }},
      {"directory", [](const fs::path& closed) { write_file(closed / "sub/deep.md", "deep"); }},
      {"link to a file",
       [&](const fs::path& closed) { fs::create_symlink(root / "ok.md", closed / "alias.md"); }},
      {"link to a directory",
       [&](const fs::path& closed) { fs::create_directory_symlink(root, closed / "back"); }},
  };
  for (const auto& c : cases) {
    const fs::path closed = root / "closed";
    fs::create_directories(closed);
    c.make(closed);
    fs::permissions(closed, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    auto answer = tarnix::testing::run_unprivileged([&]() -> std::string {
      // The fault is real for this user: the directory lists, its entries do not resolve.
      struct stat st {};
      // Looking up "." inside the directory needs the search permission that was taken away. If it
      // succeeds, the setup does not hold and the test says so, instead of passing for the wrong
      // reason.
      if (::lstat((closed / ".").c_str(), &st) == 0) return "the directory can be entered";
      auto result = build_manifest(root);
      if (!result) return result.error().text();
      std::string paths;
      for (const auto& file : result->files) paths += file.path + ";";
      return paths;
    });
    fs::permissions(closed, fs::perms::owner_all);
    fs::remove_all(closed);
    ASSERT_TRUE(answer) << c.kind;
    EXPECT_EQ(*answer, "ok.md;") << c.kind;
  }
  // Such a directory as the root itself: listed, with nothing to show.
  fs::permissions(root, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Resolving the root needs search permission on its parents and not on itself, so the build gets
  // as far as the listing and finds nothing it can inspect.
  auto closed_root = tarnix::testing::run_unprivileged([&]() -> std::string {
    auto result = build_manifest(root);
    if (!result) return result.error().text();
    return std::to_string(result->files.size()) + " files";
  });
  fs::permissions(root, fs::perms::owner_all);
  ASSERT_TRUE(closed_root);
  EXPECT_EQ(*closed_root, "0 files");
}

TEST_F(ManifestTest, AnUnreadableButUnchangedFileIsServedFromTheCache) {
  fs::permissions(tmp.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  write_file(root / "SKILL.md", "---\nname: x\n---\n");
  write_file(root / "notes.md", "notes");
  for (const auto& path : {root, root / "SKILL.md", root / "notes.md"}) {
    // Changing a file's mode or setting a chosen time is allowed to its owner, so the unprivileged
    // user must own the files for the steps below.
    ASSERT_EQ(::chown(path.c_str(), tarnix::testing::kNobody, tarnix::testing::kNobody), 0);
  }
  auto answer = tarnix::testing::run_unprivileged([&]() -> std::string {
    auto first = build_manifest(root);
    if (!first) return "first: " + first.error().text();
    // Its owner takes away every permission; size, time and execute bits stay.
    if (::chmod((root / "notes.md").c_str(), 0) != 0) return "chmod failed";
    // Equal to the first manifest although notes.md can no longer be opened, so this build did not
    // read it. Both builds run in the same call, where the second can use what the first cached.
    auto second = build_manifest(root);
    if (!second) return "second: " + second.error().text();
    if (second != first) return "second differs";
    // Touched, it must be read again, and that fails.
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    if (::utimensat(AT_FDCWD, (root / "notes.md").c_str(), times, 0) != 0) return "touch failed";
    auto third = build_manifest(root);
    return third ? std::string("third built") : "third: " + third.error().text();
  });
  ASSERT_TRUE(answer);
  // The prefix tells which step ended the run: "third" means that both earlier builds succeeded
  // and agreed.
  EXPECT_EQ(*answer, "third: 无法读取文件 " + (fs::canonical(root) / "notes.md").string() +
                         ": Permission denied (os error 13)");
}

TEST_F(ManifestTest, TheWalkTellsTheDirectoryTimesWhereItMeetsWhatTheyCount) {
  // Each entry gets its own time, later than the directory's own, and what
  // must not count comes last, so a walk that counted the wrong entries
  // would tell other times.
  int next = 0;
  // Steps of 1000 seconds: the first entry gets 1700001000, the next 1700002000. The links are not
  // dated, since setting a time through a link would change its target.
  auto dated = [&next](const fs::path& path) {
    set_mtime(path, {1700000000 + 1000 * ++next, 123456789});
  };
  auto file = [&](const fs::path& path) {
    write_file(path, path.filename().string());
    dated(path);
  };
  // Where the walk cannot tell the times, the result must stay empty instead of holding wrong
  // ones. The last three trees are of that kind: each has an entry that the manifest leaves out or
  // lists under another path.
  const struct {
    const char* tree;
    std::function<void(const fs::path&)> make;
    bool told;  // whether the walk can tell the times
  } cases[] = {
      {"plain",
       [&](const fs::path& d) {
         file(d / "SKILL.md");
         file(d / "a/b/deep.md");
       },
       true},
      {"left out alike",
       [&](const fs::path& d) {
         file(d / "SKILL.md");
         file(d / "node_modules/pkg/x.js");
         file(d / ".DS_Store");
         file(d / "sub/._notes.md");
       },
       true},
      {"a pipe and a link to a file inside",
       [&](const fs::path& d) {
         file(d / "SKILL.md");
         ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0644), 0);
         dated(d / "pipe");
         fs::create_symlink(d / "SKILL.md", d / "alias.md");
       },
       true},
      {"an agent metadata directory",
       [&](const fs::path& d) {
         file(d / "SKILL.md");
         file(d / ".claude/settings.json");
       },
       false},
      {"a link to a directory",
       [&](const fs::path& d) {
         file(d / "SKILL.md");
         file(d / "sub/x.md");
         fs::create_directory_symlink(d / "sub", d / "linked");
       },
       false},
      {"a link out of the tree",
       [&](const fs::path& d) {
         file(d / "SKILL.md");
         file(tmp / "outside.md");
         fs::create_symlink(tmp / "outside.md", d / "outside.md");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    const fs::path dir = tmp / c.tree;
    fs::create_directories(dir);
    c.make(dir);
    // Has to follow make, because creating entries moves the modification time of the directory
    // that holds them.
    set_mtime(dir, {1600000000, 0});
    fs::create_directory_symlink(dir, tmp / "via-link");
    // The root as given, through a link and with a trailing separator.
    for (const fs::path& given : {dir, tmp / "via-link", fs::path(dir.string() + "/")}) {
      std::optional<DirectoryTimes> times;
      auto manifest = build_manifest(given, times);
      ASSERT_TRUE(manifest) << manifest.error();
      EXPECT_EQ(manifest->root_path, fs::canonical(dir).string());
      if (c.told) {
        // The skill reader works out the same times on its own and serves as the reference here.
        const auto [created, modified] = adapters::skill_reader::directory_timestamps(given);
        ASSERT_TRUE(times) << given;
        EXPECT_EQ(*times, (DirectoryTimes{created, modified})) << given;
      } else {
        EXPECT_FALSE(times) << given;
      }
    }
    fs::remove(tmp / "via-link");
  }
}

TEST_F(ManifestTest, ADirectoryIsListedAgainOnlyOnceItChanged) {
  using namespace std::chrono_literals;
  auto clock = std::make_shared<tarnix::testing::FakeClock>();
  tarnix::testing::UseClock use(clock);
  clear_manifest_cache();
  write_file(root / "SKILL.md", "skill");
  write_file(root / "sub/a.md", "a");
  write_file(root / "sub/deeper/b.md", "b");
  // The kernel stamps the new files with real time, so the fake clock has to start there too;
  // otherwise the age of a directory would come out wrong.
  clock->set_system_now(std::chrono::system_clock::now());
  const std::size_t start = manifest_directories_listed();
  // Keeps the last count inside the lambda and answers what was added since the call before, so
  // each check covers just the builds made after the previous one.
  auto listed_since = [last = start]() mutable {
    const std::size_t now = manifest_directories_listed();
    return now - std::exchange(last, now);
  };

  // Just made: the three directories are listed on every build while a
  // change could still leave the same times behind.
  ASSERT_TRUE(build());
  auto first = build();
  ASSERT_TRUE(first) << first.error();
  // Two builds of three directories: root, sub and sub/deeper.
  EXPECT_EQ(listed_since(), 6u);
  // Still for a while: listed once more and then no longer.
  clock->advance(3s);
  ASSERT_EQ(build(), first);
  // This build still lists all three, but the listings are now old enough to be kept, and the next
  // build needs none.
  EXPECT_EQ(listed_since(), 3u);
  ASSERT_EQ(build(), first);
  EXPECT_EQ(listed_since(), 0u);

  // A file changed in place leaves its directory as it was, and is seen.
  write_file(root / "sub/deeper/b.md", "changed");
  auto changed = build();
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(listed_since(), 0u);
  EXPECT_EQ(find_file(*changed, "sub/deeper/b.md")->blob_hash, openssl_sha256("changed"));
  // Entries added, removed or renamed change their directory: listed again.
  write_file(root / "sub/c.md", "c");
  fs::rename(root / "SKILL.md", root / "skill.md");
  fs::remove_all(root / "sub/deeper");
  auto moved = build();
  ASSERT_TRUE(moved) << moved.error();
  // Two directories changed: root through the rename, sub through the new file and the removal of
  // deeper. The removed directory is not listed.
  EXPECT_EQ(listed_since(), 2u);
  EXPECT_EQ(paths_of(*moved), (std::vector<std::string>{"skill.md", "sub/a.md", "sub/c.md"}));
  // A directory its reader may no longer open is listed again, and fails.
  fs::permissions(tmp.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  clock->advance(3s);
  ASSERT_TRUE(build());
  ASSERT_TRUE(build());
  listed_since();
  // A mode change moves the directory's change time but not its modification time, and the entries
  // stay the same, so the kept listing must not be used on the strength of those alone.
  fs::permissions(root / "sub", fs::perms::none);
  auto locked = tarnix::testing::run_unprivileged([&] {
    auto result = build_manifest(root);
    return result ? std::string("built") : std::string(tarnix::testing::failure(result.error()));
  });
  fs::permissions(root / "sub", fs::perms::owner_all);
  ASSERT_TRUE(locked);
  EXPECT_EQ(*locked, "skillDirUnreadable");
}

TEST_F(ManifestTest, CacheHoldsAtMost4096Roots) {
  // Other tests in this process may have left entries behind, which would spoil the counts below.
  clear_manifest_cache();
  write_file(root / "a.txt", "a");
  ASSERT_TRUE(build());
  // Starts at 1 because the root built above already takes the first place; the loop then fills
  // the cache exactly to its capacity.
  for (std::size_t i = 1; i < kManifestCacheCapacity; ++i) {
    const fs::path other = tmp / "roots" / std::to_string(i);
    fs::create_directories(other);
    ASSERT_TRUE(build_manifest(other));
  }
  ASSERT_EQ(manifest_cache_size(), kManifestCacheCapacity);

  // A new build of a root already there replaces its entry only.
  set_mtime(root / "a.txt", {1600000000, 1});
  ASSERT_TRUE(build());
  EXPECT_EQ(manifest_cache_size(), kManifestCacheCapacity);

  // A further root empties the cache first.
  fs::create_directories(tmp / "one-more");
  ASSERT_TRUE(build_manifest(tmp / "one-more"));
  // The size is 1 and not the capacity: a full cache is emptied as a whole, with no single entry
  // picked to make room.
  EXPECT_EQ(manifest_cache_size(), 1u);
}

// A tree the writer noted as it wrote it (in a working directory, then
// moved into place) needs no read while its files stand as noted; a file
// rewritten with its size and modification time kept, or one whose change
// time falls in the tick the noting ended in, is read again.
TEST_F(ManifestTest, WrittenFilesNotedBeforeTheMoveAreReadOnlyOnceChanged) {
  const fs::path work = tmp / "work";
  const fs::path placed = tmp / "placed";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"SKILL.md", "---\nname: Noted\n---\n"}, {"a/one.txt", "one"}, {"b.bin", "bbbb"}};
  std::vector<records::ManifestFile> written_as;
  for (const auto& [path, bytes] : files) {
    write_file(work / path, bytes);
    written_as.push_back({path, openssl_sha256(bytes), bytes.size(), std::nullopt, false});
  }
  // Noted in the working directory, before the move. Renaming a directory leaves the status of the
  // files inside it alone, so the noted times still fit once they are reached through the new
  // path.
  WrittenFiles written = note_written_files(work, written_as);
  ASSERT_EQ(written.files.size(), files.size());
  fs::rename(work, placed);
  // The reference is built from an empty cache and then dropped again; a cached manifest left here
  // would answer the cases below in place of the noted files.
  const auto fresh = [&] {
    clear_manifest_cache();
    auto built = build_manifest(placed);
    clear_manifest_cache();
    return built;
  }();
  ASSERT_TRUE(fresh);

  struct Case {
    std::string name;
    bool settled;      // every file changed before the noting ended
    std::string edit;  // the file rewritten with its size and mtime kept
    std::size_t reads;
  };
  // The case that edits a file has to stay last. Its bytes are put back afterwards, but the change
  // time is not, so the noted status no longer fits a/one.txt and a later case would read it
  // again.
  const std::vector<Case> cases = {
      {"unchanged", true, "", 0},
      {"noted in the tick of the last change", false, "", files.size()},
      {"rewritten, size and mtime kept", true, "a/one.txt", 1},
  };
  for (const auto& c : cases) {
    clear_manifest_cache();
    // Each case works on a copy, because the time of the noting is replaced below while the
    // statuses stay as they were taken.
    WrittenFiles noted = written;
    // After the latest change time every file counts as settled; at the
    // earliest, none does.
    const auto by_ctime = [](const WrittenFiles::File& a, const WrittenFiles::File& b) {
      return std::tie(a.status.ctime_seconds, a.status.ctime_nanos) <
             std::tie(b.status.ctime_seconds, b.status.ctime_nanos);
    };
    const auto [first, last] =
        std::minmax_element(noted.files.begin(), noted.files.end(), by_ctime);
    // With changes at 100.2 and 100.5 seconds, the settled noting is put at 101.0, after both. The
    // unsettled one is put at 100.2, so no change lies before it and all three files must be read.
    noted.noted_seconds = c.settled ? last->status.ctime_seconds + 1 : first->status.ctime_seconds;
    noted.noted_nanos = c.settled ? 0 : first->status.ctime_nanos;
    const std::string expected_hash = fresh->content_hash;
    // Edited after the noting but before the notes are handed over. Size and modification time
    // match the notes, so only the change time gives the rewrite away, and just this one file is
    // read.
    if (!c.edit.empty()) replace_bytes_keeping_fingerprint(placed / c.edit, "ONE");
    remember_written_files(placed, noted);
    const std::size_t hashed = manifest_files_hashed();
    const auto built = build_manifest(placed);
    ASSERT_TRUE(built) << c.name;
    EXPECT_EQ(manifest_files_hashed() - hashed, c.reads) << c.name;
    if (c.edit.empty()) {
      EXPECT_EQ(*built, *fresh) << c.name;
    } else {
      EXPECT_NE(built->content_hash, expected_hash) << c.name;
      EXPECT_EQ(find_file(*built, c.edit)->blob_hash, openssl_sha256("ONE")) << c.name;
      write_file(placed / c.edit, "one");
    }
  }
  // Leaves no manifest of this tree behind for the tests that follow in the same process.
  clear_manifest_cache();
}

}  // namespace manifest_test
}  // namespace
}  // namespace tarnix::content
