// The cloud media cache on a real directory: refusals, round trips, damaged
// files, the trim to the 256 newest files, and writers running at once.
#include "library/media_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_app.h"
#include "commands/media_cache/commands.h"
#include "platform/sha256.h"
#include "support/temp_dir.h"
#include "util/fs_read.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
namespace mc = library::media_cache;
using Bytes = std::vector<std::uint8_t>;

// The cache does not look inside the bytes, so a short text serves as an image; each number gives
// different content and thus a different hash.
Bytes image(int n) {
  const std::string text = "image " + std::to_string(n);
  return Bytes(text.begin(), text.end());
}

// These digits are also the name of the entry's file in the cache directory.
std::string digits(const Bytes& bytes) {
  return platform::sha256::sha256_hex(std::string(bytes.begin(), bytes.end()));
}

std::string blob_ref(const Bytes& bytes) {
  return "blob:" + digits(bytes);
}

// Sets the modification time of `path` to `seconds` after the epoch.
void set_mtime(const fs::path& path, long seconds) {
  // Sets the access time to the same value, as utimensat takes both.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The names in `dir`, sorted; empty when it does not exist.
std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code error;
  // With the error code overload a missing directory gives an empty loop instead of an exception.
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    out.insert(entry.path().filename().string());
  }
  return out;
}

std::size_t count_tmp(const std::set<std::string>& listed) {
  return std::count_if(listed.begin(), listed.end(),
                       [](const std::string& n) { return n.ends_with(".tmp"); });
}

// The tests pass data_ as the data directory; the cache directory inside it appears with the first
// write or with seed.
class MediaCacheTest : public ::testing::Test {
 protected:
  fs::path cache() const { return data_.path() / mc::kCacheDirName; }

  // Writes `count` images numbered from `first` directly into the cache
  // directory, image i modified at second 1000 + i.
  void seed(int first, int count) {
    // Bypasses write_cached_media, so nothing is trimmed and the directory may hold more than 256
    // files.
    fs::create_directories(cache());
    for (int i = first; i < first + count; ++i) {
      const Bytes bytes = image(i);
      // The stream is a temporary that closes at the end of this statement. Its data must reach
      // the file before the time is set, as a later flush would change the time again.
      std::ofstream(cache() / digits(bytes), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      set_mtime(cache() / digits(bytes), 1000 + i);
    }
  }

  TempDir data_;
};

TEST_F(MediaCacheTest, RefusedWritesAndMalformedReadsLeaveNothingBehind) {
  const Bytes bytes = image(1);
  std::string upper = blob_ref(bytes);
  // The offset 5 skips "blob:", so only the digits change case.
  std::transform(upper.begin() + 5, upper.end(), upper.begin() + 5, ::toupper);
  struct Case {
    std::string reference;
    Bytes bytes;
    std::string error;
  };
  // References are taken exactly as given: a space, a newline or an upper-case prefix makes them
  // malformed. Upper-case digits do pass the format check but then fail the comparison with the
  // lower-case hash of the bytes, so they get the mismatch error instead.
  const std::vector<Case> cases = {
      {blob_ref(bytes), {}, "素材缓存字节为空"},
      {blob_ref(bytes) + "\n", bytes, "非法的云端素材引用: " + blob_ref(bytes) + "\n"},
      {" " + blob_ref(bytes), bytes, "非法的云端素材引用:  " + blob_ref(bytes)},
      {"BLOB:" + digits(bytes), bytes, "非法的云端素材引用: BLOB:" + digits(bytes)},
      {"local:" + digits(bytes), bytes, "非法的云端素材引用: local:" + digits(bytes)},
      {upper, bytes, "素材字节与引用哈希不一致，拒绝落盘"},
      {blob_ref(image(2)), bytes, "素材字节与引用哈希不一致，拒绝落盘"},
  };
  for (const auto& c : cases) {
    auto written = mc::write_cached_media(data_.path(), c.reference, c.bytes);
    ASSERT_FALSE(written) << c.reference;
    EXPECT_EQ(written.error().text(), c.error);
  }
  // Dropping the first digit leaves 63, one short of a SHA-256 in hex.
  auto malformed = mc::read_cached_media(data_.path(), "blob:" + digits(bytes).substr(1));
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().text(), "非法的云端素材引用: blob:" + digits(bytes).substr(1));
  // Refusals come before the cache directory is created.
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(MediaCacheTest, ReadsAnswerOnlyBytesThatMatchTheirReference) {
  const Bytes bytes = image(1);
  // A missing entry is a success that holds no value, not an error.
  auto before = mc::read_cached_media(data_.path(), blob_ref(bytes));
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(*before, std::nullopt);
  EXPECT_FALSE(fs::exists(cache()));

  ASSERT_TRUE(mc::write_cached_media(data_.path(), blob_ref(bytes), bytes));
  EXPECT_EQ(names(cache()), std::set<std::string>{digits(bytes)});
  // The fallback is chosen so that an error cannot pass: here it turns into no value, which
  // differs from bytes. Where no value is expected, below, the fallback is bytes for the same
  // reason.
  EXPECT_EQ(mc::read_cached_media(data_.path(), blob_ref(bytes)).value_or(std::nullopt), bytes);

  // Upper-case digits name no stored file.
  std::string upper = blob_ref(bytes);
  std::transform(upper.begin() + 5, upper.end(), upper.begin() + 5, ::toupper);
  EXPECT_EQ(mc::read_cached_media(data_.path(), upper).value_or(bytes), std::nullopt);

  // Altered on disk: answered as missing and deleted; a new write restores it.
  std::ofstream(cache() / digits(bytes), std::ios::app) << "x";
  EXPECT_EQ(mc::read_cached_media(data_.path(), blob_ref(bytes)).value_or(bytes), std::nullopt);
  EXPECT_TRUE(names(cache()).empty());
  ASSERT_TRUE(mc::write_cached_media(data_.path(), blob_ref(bytes), bytes));
  EXPECT_EQ(mc::read_cached_media(data_.path(), blob_ref(bytes)).value_or(std::nullopt), bytes);
}

TEST_F(MediaCacheTest, AWriteKeepsTheNewestFilesAndEveryTemporary) {
  seed(0, 300);
  for (int i = 0; i < 10; ++i) {
    // Time 1 makes these older than every image, so they would be the first to go if the trim
    // counted them.
    std::ofstream(cache() / (".tmp-file-" + std::to_string(i) + ".tmp")) << "partial";
    set_mtime(cache() / (".tmp-file-" + std::to_string(i) + ".tmp"), 1);
  }
  // Rewriting the oldest image makes it the newest.
  ASSERT_TRUE(mc::write_cached_media(data_.path(), blob_ref(image(0)), image(0)));

  const auto listed = names(cache());
  // The 256 newest images plus the 10 temporary files.
  EXPECT_EQ(listed.size(), 266u);
  EXPECT_EQ(count_tmp(listed), 10u);
  EXPECT_TRUE(listed.count(digits(image(0))));
  // Image 0 was just rewritten, so the oldest of the 300 are now 1 to 44; removing those 44 leaves
  // 256.
  for (int i = 1; i <= 44; ++i) EXPECT_FALSE(listed.count(digits(image(i)))) << i;
  for (int i = 45; i < 300; ++i) EXPECT_TRUE(listed.count(digits(image(i)))) << i;
}

TEST_F(MediaCacheTest, EqualTimesAreTrimmedInListingOrder) {
  seed(0, 260);
  for (const auto& entry : fs::directory_iterator(cache())) set_mtime(entry.path(), 5000);
  std::vector<std::string> listing;
  // Listed again once the times are set, so the order is the one the trim meets in the unchanged
  // directory.
  for (const auto& entry : fs::directory_iterator(cache())) {
    listing.push_back(entry.path().filename().string());
  }
  mc::trim_media_cache(cache());
  // 260 files are 4 over the limit, and with equal times the first 4 listed are the ones removed.
  const std::set<std::string> kept(listing.begin() + 4, listing.end());
  EXPECT_EQ(names(cache()), kept);
}

// Eight writers of one set of images at once: every write succeeds and every
// entry holds its image whole.
TEST_F(MediaCacheTest, WritersOfTheSameImagesDoNotSpoilEachOther) {
  std::vector<Bytes> images;
  // Each image differs in both length and fill byte, so a mix of two writes would not match
  // either. Sixteen entries stay far below the limit, so the trim removes none of them.
  for (int i = 0; i < 16; ++i) images.push_back(Bytes(64 * 1024 + i, std::uint8_t(i)));
  // One slot per writer, so the threads need no lock between them.
  std::vector<std::string> failures(8);
  {
    // The jthreads join when this block ends, so the checks below run only after all writers are
    // done.
    std::vector<std::jthread> writers;
    for (int w = 0; w < 8; ++w) {
      // w is captured by value because the loop goes on changing it while the thread runs.
      writers.emplace_back([&, w] {
        for (int round = 0; round < 20; ++round) {
          for (const auto& bytes : images) {
            auto done = mc::write_cached_media(data_.path(), blob_ref(bytes), bytes);
            if (!done && failures[w].empty()) failures[w] = done.error().text();
          }
        }
      });
    }
  }
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(names(cache()).size(), images.size());
  for (const auto& bytes : images) {
    auto stored = fs_read::read_file_bytes(cache() / digits(bytes));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(*stored == bytes) << digits(bytes);
  }
}

// Eight writers of different images at once: the 256 newest remain, each
// whole, and no temporary file is left.
TEST_F(MediaCacheTest, WritersAtOnceLeaveTheNewestFiles) {
  // Their times are seconds 11000 to 11099 after the epoch.
  seed(10000, 100);  // older than anything written below
  std::vector<std::string> failures(8);
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < 8; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < 40; ++i) {
          // The numbers run up to 7039 and so never meet the seeded ones. Eight writers with 40
          // images each make 320 different files, more than the limit holds.
          const Bytes bytes = image(w * 1000 + i);
          auto done = mc::write_cached_media(data_.path(), blob_ref(bytes), bytes);
          if (!done && failures[w].empty()) failures[w] = done.error().text();
        }
      });
    }
  }
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  const auto listed = names(cache());
  EXPECT_EQ(listed.size(), 256u);
  EXPECT_EQ(count_tmp(listed), 0u);
  for (int i = 10000; i < 10100; ++i) EXPECT_FALSE(listed.count(digits(image(i)))) << i;
  // Which images survive depends on timing, so each file is checked against its own name: the hash
  // matches only if the content is whole.
  for (const auto& name : listed) {
    auto stored = fs_read::read_file(cache() / name);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(platform::sha256::sha256_hex(*stored), name);
  }
}

TEST_F(MediaCacheTest, CommandsStoreUnderTheApplicationDataDirectory) {
  ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
  ipc::StateRegistry states;
  app::HeadlessApp app;
  // Tasks run inline on the calling thread, so an answer can be there as soon as dispatch returns.
  ipc::Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
  commands::media_cache::register_media_cache_commands(dispatcher);
  // If no reply has come by then, the call yields the error "no answer" instead of waiting.
  const auto call = [&](const std::string& name, const json::Json& args) {
    std::optional<Result<json::Json>> answer;
    EXPECT_TRUE(dispatcher.dispatch(name, args, "main",
                                    [&](Result<json::Json> reply) { answer = std::move(reply); }));
    return answer.value_or(Err("no answer"));
  };
  const Bytes bytes = image(7);
  // The fallback 1 is never equal to null, so an error cannot pass for a missing entry.
  EXPECT_EQ(call("read_cloud_media_cache", {{"reference", blob_ref(bytes)}}).value_or(1),
            json::Json(nullptr));
  EXPECT_EQ(call("write_cloud_media_cache", {{"reference", blob_ref(bytes)}, {"bytes", bytes}})
                .value_or(1),
            json::Json(nullptr));
  EXPECT_TRUE(
      fs::is_regular_file(data_.path() / "com.tarnix.desktop" / "media-cache" / digits(bytes)));
  // The bytes travel as a JSON array of numbers in both directions.
  EXPECT_EQ(call("read_cloud_media_cache", {{"reference", blob_ref(bytes)}}).value_or(1),
            json::Json(bytes));
  auto refused =
      call("write_cloud_media_cache", {{"reference", blob_ref(bytes)}, {"bytes", image(8)}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "素材字节与引用哈希不一致，拒绝落盘");
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tarnix::testing
