// Reading the stored manifests of a whole skills directory at once.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "content/manifest_store.h"
#include "support/temp_dir.h"

namespace tarnix::content::manifest_store {
namespace {
namespace manifest_store_prefetch_test {

namespace fs = std::filesystem;

StoredManifest record(const std::string& hash) {
  StoredManifest stored;
  stored.manifest.content_hash = hash;
  stored.walked_at_seconds = 1700000000;
  return stored;
}

std::string hash_of(const std::string& root) {
  auto loaded = load(root);
  return loaded ? loaded->manifest.content_hash : "none";
}

// Deletes every record from the file behind the store's back, as another
// process could: what a load still finds came from memory.
void empty_file(const fs::path& file) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM manifests", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST(ManifestStorePrefetch, HoldsTheRecordsBelowTheDirectoryEachForOneLoad) {
  testing::TempDir tmp;
  const fs::path file = tmp / "cache" / "manifests.db";
  use_file(file);
  for (const char* root : {"/s/a", "/s/a/x", "/s/a/y", "/s/a/deep/z", "/s/ab", "/s/ab/w"}) {
    save(root, record(std::string("h") + root));
  }
  prefetch_below("/s/a");
  save("/s/a/y", record("newer"));  // a save replaces the record held
  empty_file(file);

  EXPECT_EQ(hash_of("/s/a/x"), "h/s/a/x");
  EXPECT_EQ(hash_of("/s/a/x"), "none");  // taken once
  EXPECT_EQ(hash_of("/s/a/deep/z"), "h/s/a/deep/z");
  EXPECT_EQ(hash_of("/s/a/y"), "none");
  // Not below "/s/a": the directory itself and a sibling sharing its prefix.
  EXPECT_EQ(hash_of("/s/a"), "none");
  EXPECT_EQ(hash_of("/s/ab/w"), "none");

  save("/s/b/1", record("one"));
  prefetch_below("/s/b");
  forget_prefetched();
  empty_file(file);
  EXPECT_EQ(hash_of("/s/b/1"), "none");
  use_file({});
}

}  // namespace manifest_store_prefetch_test
}  // namespace
}  // namespace tarnix::content::manifest_store
