/*
 * Turns attribution rows from the database into small JSON claim files and back, and keeps a plain
 * text list of accounts for each unbound entity. An entity's relative path decides by its form
 * alone whether it has such files, so flat entities drop out before any lock or disk access.
 * Changes take one lock, read the whole file, edit it in memory and replace it by a rename, while
 * readers take no lock and treat unreadable content as absent. Database rows are read before the
 * index lock is taken, which keeps the lock order. A snapshot pass rewrites one account's claims
 * and sweeps out its stale ones, and the space listing joins directories on disk with the claims.
 */
#include "library/identity_index.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <tuple>
#include <unordered_set>

#include "db/db.h"
#include "db/local_management/attributions.h"
#include "db/local_management/skills.h"
#include "records/path_parts.h"
#include "util/json_strict.h"
#include "util/log.h"
#include "util/process_lock.h"
#include "util/timefmt.h"
#include "util/uuid.h"

namespace tarnix::library::identity_index {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using OrderedJson = nlohmann::ordered_json;

namespace {

constexpr std::string_view kIdentityIndexLogTarget = "tarnix_lib::library::identity_index";

// ---- Paths ---------------------------------------------------------------

struct ClaimPlace {
  // Both parts have passed claimable_segment, so each is a single path component and can be joined
  // below the index directory without changing the depth.
  std::string workspace_id;
  std::string slug;
};

// A ".." here would let a claim file land outside its own workspace directory, and an empty
// segment would merge two levels into one. Directory names found on disk are held to the same rule
// by kept_space_dirs.
bool claimable_segment(std::string_view segment) {
  return !segment.empty() && segment != "." && segment != ".." &&
         segment.find('\\') == std::string_view::npos;
}

// Splits at every slash and keeps empty pieces, so the count of three is exact: ".spaces/w1/demo"
// gives w1 and demo, ".spaces//demo" fails on its empty second piece, and ".spaces/w1/demo/" has
// four pieces and fails on the count.
std::optional<ClaimPlace> claim_place(std::string_view rel_path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = rel_path.find('/', start);
    // For the last piece slash is npos, and npos minus start is still larger than what remains;
    // substr cuts the count down to the end of the text.
    segments.push_back(rel_path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (segments.size() != 3 || segments[0] != ".spaces") return std::nullopt;
  if (!claimable_segment(segments[1]) || !claimable_segment(segments[2])) return std::nullopt;
  return ClaimPlace{std::string(segments[1]), std::string(segments[2])};
}

fs::path claims_dir(const fs::path& root) {
  return root / fs::path(std::string(kIndexDir)) / fs::path(std::string(kClaimsDir));
}

// The key a claim file path is compared by: its components.
std::string path_key(const fs::path& path) {
  std::string key;
  for (const auto& component : records::path_parts::components_of(path)) {
    key += component;
    // The terminator keeps component borders in the key: without it the components "a", "bc" and
    // "ab", "c" would both give "abc". A path component cannot contain a zero byte itself.
    key.push_back('\0');
  }
  return key;
}

// ---- Reading -------------------------------------------------------------

Result<std::string> text_field(const OrderedJson& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return Err(std::string("缺少字段 ") + key);
  if (!found->is_string()) return Err(std::string("字段类型错误 ") + key);
  return found->get<std::string>();
}

// Fields are checked in the order written here and the first bad one ends the parse with its
// message. One bad claim fails the whole file, because parse hands the error on.
Result<IndexClaim> parse_claim(const OrderedJson& value) {
  if (!value.is_object()) return Err("claims 中的条目不是对象");
  IndexClaim claim;
  TARNIX_TRY(claim.owner_user_id, text_field(value, "ownerUserId"));
  TARNIX_TRY(claim.library_skill_id, text_field(value, "librarySkillId"));
  TARNIX_TRY(claim.cloud_skill_id, text_field(value, "cloudSkillId"));
  TARNIX_TRY(claim.workspace_id, text_field(value, "workspaceId"));
  TARNIX_TRY(const std::string type, text_field(value, "workspaceType"));
  TARNIX_TRY(claim.workspace_type, records::CloudWorkspaceType::parse(type));
  TARNIX_TRY(claim.base_version, text_field(value, "baseVersion"));
  TARNIX_TRY(claim.base_hash, text_field(value, "baseHash"));
  TARNIX_TRY(claim.latest_cloud_version, text_field(value, "latestCloudVersion"));
  TARNIX_TRY(claim.latest_cloud_hash, text_field(value, "latestCloudHash"));
  // The one optional field: a missing key and an explicit null both leave listing_hash empty,
  // while any other type that is not a string is an error.
  if (const auto listing = value.find("listingHash");
      listing != value.end() && !listing->is_null()) {
    if (!listing->is_string()) return Err("字段类型错误 listingHash");
    claim.listing_hash = listing->get<std::string>();
  }
  TARNIX_TRY(claim.updated_at, text_field(value, "updatedAt"));
  return claim;
}

// ---- Writing -------------------------------------------------------------

OrderedJson claim_json(const IndexClaim& claim) {
  // An ordered object keeps insertion order, so the order of these statements is the key order on
  // disk. Moving a line changes the bytes of every file written afterwards.
  OrderedJson out = OrderedJson::object();
  out["ownerUserId"] = claim.owner_user_id;
  out["librarySkillId"] = claim.library_skill_id;
  out["cloudSkillId"] = claim.cloud_skill_id;
  out["workspaceId"] = claim.workspace_id;
  out["workspaceType"] = std::string(claim.workspace_type.as_str());
  out["baseVersion"] = claim.base_version;
  out["baseHash"] = claim.base_hash;
  out["latestCloudVersion"] = claim.latest_cloud_version;
  out["latestCloudHash"] = claim.latest_cloud_hash;
  out["listingHash"] = claim.listing_hash ? OrderedJson(*claim.listing_hash) : OrderedJson(nullptr);
  out["updatedAt"] = claim.updated_at;
  return out;
}

// "<slug>.tmp-{uuid}" beside a "<slug>.json" target (any other name gets
// ".tmp-{uuid}" appended).
fs::path temporary_sibling(const fs::path& target) {
  // For "demo.json" the result is "demo.tmp-" plus a fresh uuid. Dropping ".json" matters because
  // collect_json_files selects by extension, and the uuid keeps leftovers of an interrupted write
  // from colliding with a later one.
  fs::path name = target.filename();
  if (name.extension() == ".json") name = name.stem();
  return target.parent_path() / fs::path(name.string() + ".tmp-" + uuid::uuid_v4());
}

// ---- The index lock ------------------------------------------------------

std::mutex& index_mutex() {
  // One mutex serves every library root in the process. It is not recursive, so code already
  // holding the index lock must use upsert_at and remove_from, not the public functions that lock
  // again.
  static std::mutex mutex;
  return mutex;
}

// Held by every writer of claim files: the process-wide mutex, then the
// flock that keeps other processes on the same library out.
struct IndexLock {
  // Declared first so that it is destroyed last: the lock across processes is released before
  // another thread of this process can enter.
  std::unique_lock<std::mutex> in_process;
  process_lock::ProcessLock across_processes;
};

// Returns the lock as a value, and the caller must keep it in a named variable until its last
// write. Any early return below destroys held and so frees the mutex again.
Result<IndexLock> lock_index(const fs::path& root, fs_seam::FileSystem& fs) {
  IndexLock held{std::unique_lock<std::mutex>(index_mutex()), {}};
  const fs::path dir = root / fs::path(std::string(kIndexDir));
  // The directory has to exist before the lock file inside it can be opened. A directory that is a
  // link keeps its own error; other causes are wrapped with the path.
  if (auto made = fs.open_working_dir(dir); !made) {
    if (made.error().code() == ErrorCode::WorkingDirIsLink) return Err(std::move(made).error());
    return Err("无法创建索引目录 " + dir.string() + ": " + made.error().reason());
  }
  TARNIX_TRY(held.across_processes,
             process_lock::acquire(dir / fs::path(std::string(kLockFileName))));
  return held;
}

// ---- Changes, the index lock held ----------------------------------------

void sort_claims(std::vector<IndexClaim>& claims) {
  // The sort is stable because a file may hold several claims of one account, and read_claim takes
  // the first of them; their relative order must survive a rewrite.
  std::stable_sort(claims.begin(), claims.end(), [](const IndexClaim& a, const IndexClaim& b) {
    return a.owner_user_id < b.owner_user_id;
  });
}

// The caller must hold the index lock, since this is a read, change and write of the whole file.
// With claims of a, b, b on disk and a new claim for b, the file ends up with a and the new b.
Result<void> upsert_at(const fs::path& file_path, std::string_view rel_path,
                       const IndexClaim& claim, fs_seam::FileSystem& fs) {
  // A missing file and an unreadable one both come back empty here, so the write below starts with
  // no other account's claims in either case.
  IndexFile file = read_file(file_path, fs).value_or(IndexFile{});
  // Version and path are set on existing files too, so a file that recorded a different relPath is
  // brought into line with the place it is stored at.
  file.schema_version = kSchemaVersion;
  file.rel_path = std::string(rel_path);
  std::erase_if(file.claims,
                [&](const IndexClaim& held) { return held.owner_user_id == claim.owner_user_id; });
  file.claims.push_back(claim);
  sort_claims(file.claims);
  return write_file(file_path, file, fs);
}

// Removes `account`'s claims from the readable file at `file_path`;
// nothing happens to a missing or unreadable file or one without such
// claims.
Result<void> remove_from(const fs::path& file_path, std::string_view account,
                         fs_seam::FileSystem& fs) {
  auto file = read_file(file_path, fs);
  if (!file) return Ok();
  const auto removed = std::erase_if(
      file->claims, [&](const IndexClaim& held) { return held.owner_user_id == account; });
  // Leaves the file untouched when the account had nothing in it. This also means a file whose
  // claims list was already empty is not deleted here.
  if (removed == 0) return Ok();
  if (!file->claims.empty()) return write_file(file_path, *file, fs);
  if (auto gone = fs.remove(file_path); !gone) {
    return Err("无法清理索引文件 " + file_path.string() + ": " + gone.error().reason());
  }
  return Ok();
}

// A status that cannot be read counts as existing. Callers skip their work on false, so only a
// confirmed absence may give it.
bool file_exists(const fs::path& path, fs_seam::FileSystem& fs) {
  auto status = fs.lstat(path);
  return !status || status->exists();
}

// A claim file whose entity directory is on disk but not among the
// library's `recorded` relative paths: the library has not read it yet (a new
// database beside a kept library), so its claims are still the only record
// of the tie.
bool awaits_reading(const fs::path& root, const fs::path& file,
                    const std::unordered_set<std::string>& recorded, fs_seam::FileSystem& fs) {
  // An unreadable file gets no protection here and needs none, because remove_from leaves it alone
  // as well.
  auto held = read_file(file, fs);
  if (!held || recorded.contains(held->rel_path)) return false;
  // The file must sit where its own relPath says. A file w1/a.json that names ".spaces/w1/b"
  // belongs at w1/b.json, so an existing directory b does not protect it.
  const auto expected = claim_path(root, held->rel_path);
  if (!expected || path_key(*expected) != path_key(file)) return false;
  auto status = fs.lstat(root / held->rel_path);
  return status && status->type == fs_seam::FileType::Directory;
}

// The workspace id comes from the attribution row, not from the entity's path, so the two can
// differ; claimed_type therefore compares the id inside the claim as well.
IndexClaim build_claim(std::string_view account, const records::LibrarySkillRecord& record,
                       const records::LibrarySkillAttribution& attribution,
                       const std::string& updated_at) {
  IndexClaim claim;
  claim.owner_user_id = std::string(account);
  claim.library_skill_id = record.id;
  claim.cloud_skill_id = attribution.cloud_skill_id;
  claim.workspace_id = attribution.workspace_id;
  claim.workspace_type = attribution.workspace_type;
  claim.base_version = attribution.base_version;
  claim.base_hash = attribution.base_hash;
  claim.latest_cloud_version = attribution.latest_cloud_version;
  claim.latest_cloud_hash = attribution.latest_cloud_hash;
  claim.listing_hash = attribution.listing_hash;
  claim.updated_at = updated_at;
  return claim;
}

}  // namespace

std::optional<fs::path> claim_path(const fs::path& root, std::string_view rel_path) {
  const auto place = claim_place(rel_path);
  if (!place) return std::nullopt;
  // The extension is appended as text rather than replaced, so a slug with a dot keeps all of it:
  // "tool.v2" becomes "tool.v2.json", not "tool.json".
  return claims_dir(root) / fs::path(place->workspace_id) / fs::path(place->slug + ".json");
}

Result<std::string> render(const IndexFile& file) {
  OrderedJson out = OrderedJson::object();
  out["schemaVersion"] = file.schema_version;
  out["relPath"] = file.rel_path;
  out["claims"] = OrderedJson::array();
  for (const auto& claim : file.claims) out["claims"].push_back(claim_json(claim));
  // The strict handler throws on text that is not valid UTF-8. Catching it here turns that into an
  // ordinary error before write_file has opened its temporary file.
  try {
    return out.dump(2, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const nlohmann::json::exception& error) {
    return Err(error.what());
  }
}

Result<IndexFile> parse(std::string_view bytes) {
  TARNIX_TRY(const OrderedJson value, json_strict::parse_strict_ordered(bytes));
  if (!value.is_object()) return Err("不是 JSON 对象");
  IndexFile file;
  const auto version = value.find("schemaVersion");
  if (version == value.end()) return Err("缺少字段 schemaVersion");
  // The range is checked on the 64-bit value before narrowing: 4294967297 would otherwise become 1
  // in 32 bits and pass as the known version.
  if (!version->is_number_unsigned() ||
      version->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return Err("字段类型错误 schemaVersion");
  }
  file.schema_version = static_cast<std::uint32_t>(version->get<std::uint64_t>());
  TARNIX_TRY(file.rel_path, text_field(value, "relPath"));
  // A file without a "claims" key is accepted and has no claims; only a value of another type is
  // an error.
  if (const auto claims = value.find("claims"); claims != value.end()) {
    if (!claims->is_array()) return Err("字段类型错误 claims");
    for (const auto& entry : *claims) {
      TARNIX_TRY(auto claim, parse_claim(entry));
      file.claims.push_back(std::move(claim));
    }
  }
  // Compared last, so a file of another version that also has a broken field reports the field and
  // not the version.
  if (file.schema_version != kSchemaVersion) {
    return Err("未知的 schemaVersion " + std::to_string(file.schema_version));
  }
  return file;
}

std::optional<IndexFile> read_file(const fs::path& path, fs_seam::FileSystem& fs) {
  // Only a confirmed absence is quiet. When the status itself fails, the read below is still tried
  // and its error is what gets logged.
  if (auto status = fs.lstat(path); status && !status->exists()) return std::nullopt;
  auto bytes = fs.read_file(path);
  if (!bytes) {
    log::warn(kIdentityIndexLogTarget, "身份索引文件无法识别，已跳过 {}: {}", log::path(path),
              bytes.error());
    return std::nullopt;
  }
  auto file = parse(*bytes);
  if (!file) {
    log::warn(kIdentityIndexLogTarget, "身份索引文件无法识别，已跳过 {}: {}", log::path(path),
              file.error());
    return std::nullopt;
  }
  return std::move(*file);
}

// Rendering comes before the temporary file, so bad text can leave a new directory behind but no
// partial file. The temporary lies in the target's own directory, which keeps the rename within
// one file system, where it replaces the target in one step.
Result<void> write_file(const fs::path& path, const IndexFile& file, fs_seam::FileSystem& fs) {
  const auto parent = records::path_parts::parent_of(path);
  if (!parent || parent->empty()) return Err("索引路径缺少父目录");
  if (auto made = fs.create_dirs(*parent); !made) {
    return Err("无法创建索引目录 " + parent->string() + ": " + made.error().reason());
  }
  TARNIX_TRY(const std::string rendered, render(file));
  const fs::path temporary = temporary_sibling(path);
  if (auto written = fs.write_file(temporary, rendered); !written) {
    (void)fs.remove(temporary);  // may never have been created
    return Err("无法写入索引临时文件 " + temporary.string() + ": " + written.error().reason());
  }
  if (auto renamed = fs.rename(temporary, path); !renamed) {
    (void)fs.remove(temporary);  // best effort: readers ignore it either way
    return Err("无法替换索引文件 " + path.string() + ": " + renamed.error().reason());
  }
  return Ok();
}

std::optional<IndexClaim> read_claim(const fs::path& root, std::string_view rel_path,
                                     std::string_view account, fs_seam::FileSystem& fs) {
  const auto path = claim_path(root, rel_path);
  if (!path) return std::nullopt;
  auto file = read_file(*path, fs);
  if (!file) return std::nullopt;
  for (auto& claim : file->claims) {
    // The claim is moved out of the local file object, which is dropped on return.
    if (claim.owner_user_id == account) return std::move(claim);
  }
  return std::nullopt;
}

Result<void> upsert_claim(const fs::path& root, std::string_view rel_path, const IndexClaim& claim,
                          fs_seam::FileSystem& fs) {
  const auto path = claim_path(root, rel_path);
  // Decided before locking, because lock_index creates the index directory, and an entity without
  // a claim file must not cause that.
  if (!path) return Ok();
  TARNIX_TRY(const auto held, lock_index(root, fs));
  return upsert_at(*path, rel_path, claim, fs);
}

Result<void> remove_attribution(const fs::path& root, std::string_view rel_path,
                                std::string_view account, fs_seam::FileSystem& fs) {
  const auto path = claim_path(root, rel_path);
  // This check without the lock only avoids creating an index for nothing. The file may vanish
  // before the lock is held; remove_from reads it again and takes a missing file as done.
  if (!path || !file_exists(*path, fs)) return Ok();
  TARNIX_TRY(const auto held, lock_index(root, fs));
  return remove_from(*path, account, fs);
}

// Both rows are read before upsert_claim takes the index lock, so the order of database first,
// index second holds.
Result<void> write_attribution(db::Connection& conn, const fs::path& root,
                               std::string_view library_skill_id, std::string_view account,
                               fs_seam::FileSystem& fs) {
  TARNIX_TRY(const auto record, db::to_result(lm::load_library_skill(conn, library_skill_id)));
  if (!record) return Ok();
  TARNIX_TRY(const auto attribution,
             db::to_result(lm::load_library_skill_attribution(conn, library_skill_id, account)));
  if (!attribution) return Ok();
  return upsert_claim(root, record->rel_path,
                      build_claim(account, *record, *attribution, timefmt::rfc3339_now()), fs);
}

// Works in two phases: the rows of all ids are gathered first, then the files are written under a
// single lock. Failures of single ids or files are noted and passed over, whereas failing to get
// the lock ends the call, as nothing could be written.
Result<void> write_attributions(db::Connection& conn, const fs::path& root,
                                const std::vector<std::string>& library_skill_ids,
                                std::string_view account, fs_seam::FileSystem& fs) {
  std::optional<std::string> first_failure;
  auto failed = [&](std::string message) {
    if (!first_failure) first_failure = std::move(message);
  };
  // Taken once, so all claims of this batch carry the same updatedAt.
  const std::string now = timefmt::rfc3339_now();
  std::vector<std::tuple<fs::path, std::string, IndexClaim>> writes;
  for (const auto& id : library_skill_ids) {
    auto record = lm::load_library_skill(conn, id);
    if (!record) {
      failed(record.error().display());
      continue;
    }
    if (!*record) continue;
    auto attribution = lm::load_library_skill_attribution(conn, id, account);
    if (!attribution) {
      failed(attribution.error().display());
      continue;
    }
    if (!*attribution) continue;
    auto path = claim_path(root, (*record)->rel_path);
    if (!path) continue;
    writes.emplace_back(std::move(*path), (*record)->rel_path,
                        build_claim(account, **record, **attribution, now));
  }
  if (!writes.empty()) {
    auto held = lock_index(root, fs);
    if (!held) return Err(held.error());
    for (const auto& [path, rel_path, claim] : writes) {
      if (auto written = upsert_at(path, rel_path, claim, fs); !written)
        failed(written.error().text());
    }
  }
  if (first_failure) return Err(*first_failure);
  return Ok();
}

Result<ClaimSnapshot> claims_for_owner(db::Connection& conn, std::string_view account,
                                       std::unordered_set<std::string>* recorded) {
  TARNIX_TRY(const auto records, db::to_result(lm::load_all_library_skills(conn)));
  TARNIX_TRY(const auto attributions,
             db::to_result(lm::load_library_attributions_for_owner(conn, account)));
  const std::string now = timefmt::rfc3339_now();
  ClaimSnapshot snapshot;
  for (const auto& record : records) {
    // Added before the filter below, so flat entities and those the account has not attributed are
    // included. sync_snapshot reads a path missing from this set as an entity the library has not
    // recorded yet, and would keep its stale claims.
    if (recorded) recorded->insert(record.rel_path);
    const auto attribution = attributions.find(record.id);
    if (attribution == attributions.end() || !claim_place(record.rel_path)) continue;
    snapshot.emplace_back(record.rel_path, build_claim(account, record, attribution->second, now));
  }
  return snapshot;
}

// An empty snapshot is meaningful: with a claims directory present, the sweep then takes the
// account's claims out of the index. For example, with only ".spaces/w1/a" in the snapshot,
// w1/a.json is updated and w1/b.json loses this account's claim but keeps those of others.
Result<void> sync_snapshot(const fs::path& root, std::string_view account, ClaimSnapshot snapshot,
                           fs_seam::FileSystem& fs,
                           const std::optional<std::unordered_set<std::string>>& recorded) {
  if (snapshot.empty() && !file_exists(claims_dir(root), fs)) return Ok();
  TARNIX_TRY(const auto held, lock_index(root, fs));
  std::unordered_set<std::string> kept;
  for (const auto& [rel_path, claim] : snapshot) {
    const auto path = claim_path(root, rel_path);
    if (!path) continue;
    // Keys are collected so that the sweep passes over the files just written; without them it
    // would remove the new claims again.
    kept.insert(path_key(*path));
    TARNIX_CHECK(upsert_at(*path, rel_path, claim, fs));
  }
  // The complete list is built before the first removal, so no directory is being listed while
  // files in it are deleted.
  std::vector<fs::path> files;
  collect_json_files(claims_dir(root), files, fs);
  for (const auto& file : files) {
    if (kept.contains(path_key(file))) continue;
    // No set at all turns this protection off, while an empty set protects every claim file whose
    // entity directory is on disk, as with a fresh database.
    if (recorded && awaits_reading(root, file, *recorded, fs)) continue;
    TARNIX_CHECK(remove_from(file, account, fs));
  }
  return Ok();
}

void collect_json_files(const fs::path& dir, std::vector<fs::path>& out, fs_seam::FileSystem& fs) {
  auto entries = fs.list_dir(dir);
  if (!entries) return;
  for (const auto& entry : *entries) {
    // The type comes from the listing, and a link is neither a directory nor a regular file there,
    // so the recursion cannot be led into a loop by links.
    if (entry.type == fs_seam::FileType::Directory) {
      collect_json_files(entry.path, out, fs);
    } else if (entry.type == fs_seam::FileType::Regular && entry.path.extension() == ".json") {
      out.push_back(entry.path);
    }
  }
}

// ---- Unbind marks --------------------------------------------------------

namespace {

// Reads one account per line, skips blank lines and accepts a last line without a line break:
// "a\n\nb" gives a and b. Unlike read_file it logs nothing on failure.
std::vector<std::string> read_unbound(const fs::path& path, fs_seam::FileSystem& fs) {
  std::vector<std::string> accounts;
  if (auto status = fs.lstat(path); !status || !status->exists()) return accounts;
  auto bytes = fs.read_file(path);
  if (!bytes) return accounts;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    if (!line.empty()) accounts.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return accounts;
}

// The caller holds the index lock. An empty list means deleting the mark, so callers must pass a
// list only after changing it; otherwise the file goes through the same temporary file and rename
// as a claim file.
Result<void> write_unbound(const fs::path& path, const std::vector<std::string>& accounts,
                           fs_seam::FileSystem& fs) {
  if (accounts.empty()) {
    if (auto gone = fs.remove(path); !gone) {
      return Err("无法清理索引文件 " + path.string() + ": " + gone.error().reason());
    }
    return Ok();
  }
  const auto parent = records::path_parts::parent_of(path);
  if (!parent || parent->empty()) return Err("索引路径缺少父目录");
  if (auto made = fs.create_dirs(*parent); !made) {
    return Err("无法创建索引目录 " + parent->string() + ": " + made.error().reason());
  }
  std::string text;
  for (const auto& account : accounts) text += account + "\n";
  const fs::path temporary = temporary_sibling(path);
  if (auto written = fs.write_file(temporary, text); !written) {
    (void)fs.remove(temporary);
    return Err("无法写入索引临时文件 " + temporary.string() + ": " + written.error().reason());
  }
  if (auto renamed = fs.rename(temporary, path); !renamed) {
    (void)fs.remove(temporary);
    return Err("无法替换索引文件 " + path.string() + ": " + renamed.error().reason());
  }
  return Ok();
}

// An account id kept in a mark: one line of text.
bool markable_account(std::string_view account) {
  return !account.empty() && account.find('\n') == std::string_view::npos &&
         account.find('\r') == std::string_view::npos;
}

}  // namespace

std::optional<fs::path> unbound_path(const fs::path& root, std::string_view rel_path) {
  const auto place = claim_place(rel_path);
  if (!place) return std::nullopt;
  // The slug is used as the file name without an extension, and the separate directory keeps marks
  // out of the claim sweep, which starts at the claims directory.
  return root / fs::path(std::string(kIndexDir)) / fs::path(std::string(kUnboundDir)) /
         fs::path(place->workspace_id) / fs::path(place->slug);
}

bool is_unbound(const fs::path& root, std::string_view rel_path, std::string_view account,
                fs_seam::FileSystem& fs) {
  const auto path = unbound_path(root, rel_path);
  // An id that cannot be stored can never be in a mark, so the answer is false without reading the
  // file.
  if (!path || !markable_account(account)) return false;
  const auto accounts = read_unbound(*path, fs);
  return std::find(accounts.begin(), accounts.end(), account) != accounts.end();
}

Result<void> mark_unbound(const fs::path& root, std::string_view rel_path, std::string_view account,
                          fs_seam::FileSystem& fs) {
  const auto path = unbound_path(root, rel_path);
  if (!path || !markable_account(account)) return Ok();
  TARNIX_TRY(const auto held, lock_index(root, fs));
  // Read under the lock, so an account added by another writer just before is in the list that is
  // written back.
  auto accounts = read_unbound(*path, fs);
  if (std::find(accounts.begin(), accounts.end(), account) != accounts.end()) return Ok();
  accounts.emplace_back(account);
  // Sorting makes the file's bytes depend on the set of accounts and not on the order in which
  // they were added.
  std::sort(accounts.begin(), accounts.end());
  return write_unbound(*path, accounts, fs);
}

Result<void> clear_unbound(const fs::path& root, std::string_view rel_path,
                           std::string_view account, fs_seam::FileSystem& fs) {
  const auto path = unbound_path(root, rel_path);
  if (!path || !file_exists(*path, fs)) return Ok();
  TARNIX_TRY(const auto held, lock_index(root, fs));
  auto accounts = read_unbound(*path, fs);
  // The erase count tells whether anything changed. Removing the last account leaves an empty
  // list, which write_unbound turns into deleting the file.
  if (std::erase(accounts, std::string(account)) == 0) return Ok();
  return write_unbound(*path, accounts, fs);
}

// ---- The library's spaces -------------------------------------------------

namespace {

// The entries of `dir` that are directories named as a claimable segment.
std::vector<fs_seam::DirEntry> kept_space_dirs(const fs::path& dir, fs_seam::FileSystem& fs) {
  std::vector<fs_seam::DirEntry> out;
  auto entries = fs.list_dir(dir);
  if (!entries) return out;
  for (auto& entry : *entries) {
    // The type is the entry's own, so a link to a directory is not taken as a space, in contrast
    // to the skill directories inside it, where links are followed.
    if (entry.type == fs_seam::FileType::Directory && claimable_segment(entry.name)) {
      out.push_back(std::move(entry));
    }
  }
  return out;
}

// Whether `space` holds a skill directory as the claiming scan takes one: a
// directory (links followed) not named with a leading "." holding a
// regular SKILL.md (links followed).
bool holds_kept_skill(const fs::path& space, fs_seam::FileSystem& fs) {
  auto entries = fs.list_dir(space);
  if (!entries) return false;
  for (const auto& entry : *entries) {
    if (entry.name.empty() || entry.name.front() == '.') continue;
    std::error_code ec;
    // The parameter fs does not hide the namespace before "::", so these are the std::filesystem
    // checks, which follow links. With the error code argument an unreadable entry gives false
    // instead of an exception.
    if (fs::is_directory(entry.path, ec) && fs::is_regular_file(entry.path / "SKILL.md", ec)) {
      return true;
    }
  }
  return false;
}

// The type the first claim of `account` in the space's claim files records.
std::optional<records::CloudWorkspaceType> claimed_type(const fs::path& root,
                                                        const std::string& workspace_id,
                                                        std::string_view account,
                                                        fs_seam::FileSystem& fs) {
  std::vector<fs::path> files;
  collect_json_files(claims_dir(root) / workspace_id, files, fs);
  // Listing order is not fixed, so sorting makes the first match repeatable: if a.json and b.json
  // record different types, the one in a.json is returned.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    auto held = read_file(file, fs);
    if (!held) continue;
    for (const auto& claim : held->claims) {
      // Lying in the space's claims directory is not enough; the claim must name the same
      // workspace, since its id was taken from the attribution row.
      if (claim.owner_user_id == account && claim.workspace_id == workspace_id) {
        return claim.workspace_type;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<LibrarySpace> library_spaces(const fs::path& root, std::string_view account,
                                         fs_seam::FileSystem& fs) {
  std::vector<LibrarySpace> out;
  const fs::path spaces = root / fs::path(std::string(kSpacesDirName));
  for (const auto& space : kept_space_dirs(spaces, fs)) {
    // Checked before claimed_type, so the claim files of a space with no skill on disk are not
    // read.
    if (!holds_kept_skill(space.path, fs)) continue;
    out.push_back({space.name, claimed_type(root, space.name, account, fs)});
  }
  std::sort(out.begin(), out.end(), [](const LibrarySpace& a, const LibrarySpace& b) {
    return a.workspace_id < b.workspace_id;
  });
  return out;
}

}  // namespace tarnix::library::identity_index
