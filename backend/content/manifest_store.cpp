#include "content/manifest_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "db/sqlite.h"
#include "util/fs_seam.h"
#include "util/log.h"
#include "util/private_file.h"

namespace tarnix::content::manifest_store {

namespace {

constexpr std::string_view kTarget = "tarnix_lib::sync::manifest_store";

// The layout of the file; a file of any other is made afresh.
constexpr int kSchemaVersion = 3;
// The first bytes of every record.
constexpr std::uint32_t kRecordMagic = 0x4d534633;  // "MSF3"
// A writer waits this long for another process's write before giving up
// on its own record.
constexpr int kBusyTimeoutMs = 1000;
// The most records kept across processes.
constexpr std::int64_t kMaxRecords = 200000;

// ---- Record encoding -------------------------------------------------------
//
// Little-endian fixed-width integers; a text is its length (u32) and its
// bytes; an optional text is a flag byte and the text when present.

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) { fixed(v, 4); }
  void u64(std::uint64_t v) { fixed(v, 8); }
  void i64(std::int64_t v) { fixed(static_cast<std::uint64_t>(v), 8); }
  void text(std::string_view v) {
    u32(static_cast<std::uint32_t>(v.size()));
    out_.append(v);
  }
  void opt_text(const std::optional<std::string>& v) {
    u8(v ? 1 : 0);
    if (v) text(*v);
  }
  std::string take() { return std::move(out_); }

 private:
  void fixed(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && at_ == in_.size(); }
  std::uint8_t u8() { return static_cast<std::uint8_t>(fixed(1)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(fixed(4)); }
  std::uint64_t u64() { return fixed(8); }
  std::int64_t i64() { return static_cast<std::int64_t>(fixed(8)); }
  std::string text() {
    const std::uint32_t size = u32();
    if (!ok_ || in_.size() - at_ < size) {
      ok_ = false;
      return {};
    }
    std::string out(in_.substr(at_, size));
    at_ += size;
    return out;
  }
  std::optional<std::string> opt_text() {
    const std::uint8_t flag = u8();
    if (flag > 1) ok_ = false;
    if (!ok_ || flag == 0) return std::nullopt;
    return text();
  }
  bool flag() {
    const std::uint8_t v = u8();
    if (v > 1) ok_ = false;
    return v == 1;
  }

 private:
  std::uint64_t fixed(int bytes) {
    if (!ok_ || in_.size() - at_ < static_cast<std::size_t>(bytes)) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[at_ + i])) << (8 * i);
    }
    at_ += static_cast<std::size_t>(bytes);
    return v;
  }
  std::string_view in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// ---- The open file -----------------------------------------------------------

struct Store {
  std::mutex mutex;
  std::filesystem::path file;
  std::optional<db::Connection> conn;
  bool failed = false;  // opening failed: not tried again until use_file
  // Record bodies read ahead by prefetch_below, each taken by its first load.
  // A body taken (or replaced by a save) stays held, marked, until the
  // records are forgotten: the threads that take them then never free
  // memory of the thread that read them, whose allocator they would wait
  // for, one record after the other.
  struct Held {
    std::shared_ptr<const std::string> body;
    bool taken = false;
  };
  std::unordered_map<std::string, Held> prefetched;
};

Store& store() {
  static Store instance;
  return instance;
}

db::SqlResult<void> configure(db::Connection& conn) {
  if (int rc = sqlite3_busy_timeout(conn.raw(), kBusyTimeoutMs); rc != SQLITE_OK) {
    return tl::unexpected(conn.last_error(rc));
  }
  // Read page by page, not mapped: a refresh reads the records of every
  // skill, and a mapped file's pages count towards the process's resident
  // memory (tens of megabytes on a large library) while read pages pass
  // through the connection's small cache, for no measurable time.
  TARNIX_CHECK(conn.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA mmap_size=0;"));
  std::int64_t found = 0;
  {
    TARNIX_TRY(db::Statement version, conn.prepare("PRAGMA user_version"));
    TARNIX_TRY(const bool has_row, version.step());
    if (has_row) found = version.int64(0).value_or(0);
  }
  if (found == kSchemaVersion) {
    // Records of directories long gone (staging, removed skills) pile up:
    // past the limit the store starts again from nothing.
    TARNIX_TRY(db::Statement count, conn.prepare("SELECT count(*) FROM manifests"));
    TARNIX_TRY(const bool counted, count.step());
    if (!counted || count.int64(0).value_or(0) <= kMaxRecords) return {};
    return conn.exec("DELETE FROM manifests");
  }
  return conn.exec(
      "BEGIN IMMEDIATE;"
      "DROP TABLE IF EXISTS manifests;"
      "CREATE TABLE manifests (root TEXT PRIMARY KEY, body BLOB NOT NULL);"
      "PRAGMA user_version = " +
      std::to_string(kSchemaVersion) + "; COMMIT;");
}

db::SqlResult<db::Connection> open_file(const std::filesystem::path& file) {
  TARNIX_TRY(db::Connection conn,
             db::Connection::open(
                 file.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX));
  TARNIX_CHECK(configure(conn));
  return conn;
}

// The open connection, opened on first use; none when the store is off or
// cannot be opened. Called with the mutex held.
db::Connection* connection(Store& s) {
  if (s.conn) return &*s.conn;
  if (s.file.empty() || s.failed) return nullptr;
  // A link or a stranger at the cache directory is not followed.
  if (auto dir = private_file::ensure_dir(s.file.parent_path()); !dir) {
    log::warn(kTarget, "manifest cache directory unavailable {}: {}",
              log::path(s.file.parent_path()), std::strerror(dir.error()));
    s.failed = true;
    return nullptr;
  }
  if (const int err = private_file::prepare_file(s.file); err != 0) {
    log::warn(kTarget, "manifest cache file unavailable {}: {}", log::path(s.file),
              std::strerror(err));
    s.failed = true;
    return nullptr;
  }
  auto opened = open_file(s.file);
  if (!opened) {
    // A file this version cannot read holds nothing but what walks can
    // learn again: it is made afresh.
    log::warn(kTarget, "manifest cache file made afresh {}: {}", log::path(s.file),
              opened.error().message);
    for (const char* suffix : {"", "-wal", "-shm"})
      (void)fs_seam::real_fs().remove(s.file.native() + suffix);  // may not exist
    if (private_file::prepare_file(s.file) == 0) opened = open_file(s.file);
  }
  if (!opened) {
    s.failed = true;
    return nullptr;
  }
  s.conn.emplace(std::move(*opened));
  return &*s.conn;
}

}  // namespace

void use_file(const std::filesystem::path& file) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.conn.reset();
  s.file = file;
  s.failed = false;
  s.prefetched.clear();
}

void prefetch_below(const std::string& dir) {
  if (dir.empty()) return;
  // Every text that begins with dir + "/" sorts between it and dir + "0"
  // ('0' follows '/'), compared as bytes.
  const std::string base = dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
  const std::string low = base + "/";
  const std::string high = base + "0";
  Store& s = store();
  std::lock_guard lock(s.mutex);
  db::Connection* conn = connection(s);
  if (conn == nullptr) return;
  auto stmt = conn->prepare_cached(
      "SELECT root, body FROM manifests WHERE root > ?1 AND root < ?2 COLLATE BINARY");
  if (!stmt || !(*stmt)->bind(1, low) || !(*stmt)->bind(2, high)) return;
  for (;;) {
    auto row = (*stmt)->step();
    if (!row || !*row) break;
    sqlite3_stmt* raw = (*stmt)->raw();
    const auto* root = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    const int root_size = sqlite3_column_bytes(raw, 0);
    const auto* data = static_cast<const char*>(sqlite3_column_blob(raw, 1));
    const int size = sqlite3_column_bytes(raw, 1);
    if (root == nullptr || data == nullptr || size <= 0) continue;
    s.prefetched.insert_or_assign(
        std::string(root, static_cast<std::size_t>(root_size)),
        Store::Held{std::make_shared<const std::string>(data, static_cast<std::size_t>(size))});
  }
}

void forget_prefetched() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.prefetched.clear();
}

std::optional<StoredManifest> load(const std::string& root) {
  Store& s = store();
  std::unique_lock lock(s.mutex);
  if (auto held = s.prefetched.find(root); held != s.prefetched.end() && !held->second.taken) {
    held->second.taken = true;
    // Shared: forget_prefetched on another thread leaves it whole meanwhile.
    const std::shared_ptr<const std::string> body = held->second.body;
    lock.unlock();
    return decode(*body, root);
  }
  db::Connection* conn = connection(s);
  if (conn == nullptr) return std::nullopt;
  auto stmt = conn->prepare_cached("SELECT body FROM manifests WHERE root = ?1");
  if (!stmt || !(*stmt)->bind(1, root)) return std::nullopt;
  auto row = (*stmt)->step();
  if (!row || !*row) return std::nullopt;
  const auto* data = static_cast<const char*>(sqlite3_column_blob((*stmt)->raw(), 0));
  const int size = sqlite3_column_bytes((*stmt)->raw(), 0);
  if (data == nullptr || size <= 0) return std::nullopt;
  return decode(std::string_view(data, static_cast<std::size_t>(size)), root);
}

void save(const std::string& root, const StoredManifest& stored) {
  const std::string body = encode(stored);
  Store& s = store();
  std::lock_guard lock(s.mutex);
  if (auto held = s.prefetched.find(root); held != s.prefetched.end()) held->second.taken = true;
  db::Connection* conn = connection(s);
  if (conn == nullptr) return;
  auto stmt = conn->prepare_cached("INSERT OR REPLACE INTO manifests (root, body) VALUES (?1, ?2)");
  if (!stmt) return;
  if (!(*stmt)->bind(1, root) || !(*stmt)->bind_blob(2, body.data(), body.size())) return;
  if (auto ran = (*stmt)->run(); !ran) {
    log::debug(kTarget, "manifest cache record not kept for {}: {}", root, ran.error().message);
  }
}

std::string encode(const StoredManifest& stored) {
  Writer w;
  const records::SkillManifest& m = stored.manifest;
  w.u32(kRecordMagic);
  w.i64(stored.walked_at_seconds);
  w.text(m.content_hash);
  w.u64(m.total_size);
  w.opt_text(m.declared_icon);
  w.u32(static_cast<std::uint32_t>(m.files.size()));
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    const records::ManifestFile& f = m.files[i];
    w.text(f.path);
    w.text(f.blob_hash);
    w.u64(f.size);
    w.opt_text(f.mime);
    w.u8(f.executable ? 1 : 0);
    const FileStatus& st = stored.statuses[i];
    w.u64(st.device);
    w.u64(st.inode);
    w.u64(st.size);
    w.u8(st.has_mtime ? 1 : 0);
    w.i64(st.mtime_seconds);
    w.u32(st.mtime_nanos);
    w.i64(st.ctime_seconds);
    w.u32(st.ctime_nanos);
    w.u8(st.executable ? 1 : 0);
    w.u8(i < stored.settled.size() && stored.settled[i] ? 1 : 0);
  }
  w.u32(static_cast<std::uint32_t>(stored.listings.size()));
  for (const StoredListing& l : stored.listings) {
    w.text(l.dir);
    w.u64(l.device);
    w.u64(l.inode);
    w.i64(l.mtime_seconds);
    w.u32(l.mtime_nanos);
    w.i64(l.ctime_seconds);
    w.u32(l.ctime_nanos);
    w.u32(static_cast<std::uint32_t>(l.names.size()));
    for (const std::string& name : l.names) w.text(name);
  }
  return w.take();
}

std::optional<StoredManifest> decode(std::string_view bytes, const std::string& root) {
  Reader r(bytes);
  if (r.u32() != kRecordMagic) return std::nullopt;
  StoredManifest out;
  out.walked_at_seconds = r.i64();
  records::SkillManifest& m = out.manifest;
  m.root_path = root;
  m.content_hash = r.text();
  m.total_size = r.u64();
  m.declared_icon = r.opt_text();
  const std::uint32_t count = r.u32();
  // Each file takes well over 64 bytes: a count the bytes cannot hold is
  // refused before anything is reserved for it.
  if (!r.ok() || count > bytes.size() / 64) return std::nullopt;
  m.files.reserve(count);
  out.statuses.reserve(count);
  out.settled.reserve(count);
  for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
    records::ManifestFile& f = m.files.emplace_back();
    f.path = r.text();
    f.blob_hash = r.text();
    f.size = r.u64();
    f.mime = r.opt_text();
    f.executable = r.flag();
    FileStatus& st = out.statuses.emplace_back();
    st.device = r.u64();
    st.inode = r.u64();
    st.size = r.u64();
    st.has_mtime = r.flag();
    st.mtime_seconds = r.i64();
    st.mtime_nanos = r.u32();
    st.ctime_seconds = r.i64();
    st.ctime_nanos = r.u32();
    st.executable = r.flag();
    out.settled.push_back(r.flag());
  }
  // A listing takes at least 48 bytes and a name at least 4.
  const std::uint32_t listings = r.u32();
  if (!r.ok() || listings > bytes.size() / 48) return std::nullopt;
  out.listings.reserve(listings);
  for (std::uint32_t i = 0; i < listings && r.ok(); ++i) {
    StoredListing& l = out.listings.emplace_back();
    l.dir = r.text();
    l.device = r.u64();
    l.inode = r.u64();
    l.mtime_seconds = r.i64();
    l.mtime_nanos = r.u32();
    l.ctime_seconds = r.i64();
    l.ctime_nanos = r.u32();
    const std::uint32_t names = r.u32();
    if (!r.ok() || names > bytes.size() / 4) return std::nullopt;
    l.names.reserve(names);
    for (std::uint32_t k = 0; k < names && r.ok(); ++k) l.names.push_back(r.text());
  }
  if (!r.at_end()) return std::nullopt;
  return out;
}

}  // namespace tarnix::content::manifest_store
