/*
 * Keeps numbered versions of a skill's content, keyed by skill path and content hash. Recording
 * first looks for a row with the same hash, and only when there is none takes the next number,
 * inserts and reads the row back through the same lookup. These are separate statements with no
 * transaction here, so the number holds only while no other writer adds a version of that path in
 * between.
 */
#include "db/local_management/versions.h"

#include <charconv>
#include <limits>
#include <string>
#include <utility>

#include "util/uuid.h"

namespace tarnix::db::local_management {

namespace {

// find_version_by_hash reads these columns by position, so a change of order here must be made
// there too.
constexpr const char* kSelectVersionByHash =
    "SELECT id, skill_path, version_no, content_hash, manifest_json, created_at FROM "
    "local_skill_versions "
    "WHERE skill_path = ?1 AND content_hash = ?2";

// The whole number before the first "." of a stored version number, as a
// signed 64-bit decimal with an optional sign; nullopt when it does not read.
std::optional<std::int64_t> leading_version_number(std::string_view version_no) {
  // Without a dot, find gives npos and the whole text is kept: "12.0.0" and "12" both read as 12.
  std::string_view head = version_no.substr(0, version_no.find('.'));
  bool negative = false;
  if (!head.empty() && (head.front() == '+' || head.front() == '-')) {
    negative = head.front() == '-';
    head.remove_prefix(1);
  }
  if (head.empty()) return std::nullopt;
  for (char c : head) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read as unsigned magnitude so that the smallest value, whose magnitude
  // exceeds the largest, reads too.
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(head.data(), head.data() + head.size(), magnitude);
  // A run of digits too large for 64 unsigned bits ends here as unreadable instead of wrapping.
  if (error != std::errc() || end != head.data() + head.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  // The magnitude 9223372036854775808 has no positive signed counterpart to negate, so the
  // smallest value is returned directly.
  if (magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

// The next version number of `skill_path` as text: one above the largest
// readable stored number, or 1.
DbResult<std::string> next_version_number(Connection& conn, std::string_view skill_path) {
  // The maximum is taken over parsed numbers because text order would put "10.0.0" before "9.0.0".
  // With "9.0.0", "10.0.0" and "beta" stored, "beta" is skipped and the answer is "11".
  TARNIX_TRY(auto stmt,
             conn.prepare("SELECT version_no FROM local_skill_versions WHERE skill_path = ?1"));
  TARNIX_CHECK(stmt.bind(1, skill_path));
  std::optional<std::int64_t> largest;
  for (;;) {
    TARNIX_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    TARNIX_TRY(auto version_no, stmt.text(0));
    auto number = leading_version_number(version_no);
    if (number && (!largest || *number > *largest)) largest = number;
  }
  if (!largest) return std::string("1");
  // One above the largest 64-bit value is still written as its decimal text.
  if (*largest == std::numeric_limits<std::int64_t>::max())
    return std::string("9223372036854775808");
  return std::to_string(*largest + 1);
}

}  // namespace

DbResult<std::optional<records::LocalSkillVersion>> find_version_by_hash(
    Connection& conn, std::string_view skill_path, std::string_view content_hash) {
  TARNIX_TRY(auto stmt, conn.prepare(kSelectVersionByHash));
  TARNIX_CHECK(stmt.bind_all(skill_path, content_hash));
  TARNIX_TRY(bool has_row, stmt.step());
  if (!has_row) return std::optional<records::LocalSkillVersion>();
  records::LocalSkillVersion version;
  TARNIX_TRY(version.id, stmt.text(0));
  TARNIX_TRY(version.skill_path, stmt.text(1));
  TARNIX_TRY(version.version_no, stmt.text(2));
  TARNIX_TRY(version.content_hash, stmt.text(3));
  TARNIX_TRY(auto manifest_json, stmt.text(4));
  auto manifest = records::SkillManifest::from_json_text(manifest_json);
  // A stored manifest that does not parse fails the lookup as a conversion error of column 4, its
  // zero-based place in the select, so it is not mistaken for a missing version.
  if (!manifest)
    return tl::make_unexpected(
        DbError(conversion_error(stmt.type_name(4), 4, manifest.error().text())));
  version.manifest = std::move(*manifest);
  TARNIX_TRY(version.created_at, stmt.text(5));
  return std::optional<records::LocalSkillVersion>(std::move(version));
}

DbResult<records::LocalSkillVersion> record_local_version(Connection& conn,
                                                          const records::SkillManifest& manifest) {
  TARNIX_TRY(auto existing, find_version_by_hash(conn, manifest.root_path, manifest.content_hash));
  // Content that returns to an earlier state gets its earlier version back, with no new row or
  // number.
  if (existing) return std::move(*existing);
  TARNIX_TRY(auto number, next_version_number(conn, manifest.root_path));
  auto manifest_json = manifest.to_json_text();
  // The manifest is serialized before the insert, so a failure here writes nothing.
  if (!manifest_json) return tl::make_unexpected(DbError::json(manifest_json.error().text()));
  // Only the leading number ever grows: after "1.0.0" comes "2.0.0", which leading_version_number
  // reads back as 2.
  TARNIX_CHECK(conn.execute(
      "INSERT INTO local_skill_versions (id, skill_path, version_no, content_hash, "
      "manifest_json) VALUES (?1, ?2, ?3, ?4, ?5)",
      uuid::uuid_v4(), manifest.root_path, number + ".0.0", manifest.content_hash, *manifest_json));
  // The insert does not supply created_at, so the full record has to come from the stored row.
  TARNIX_TRY(auto stored, find_version_by_hash(conn, manifest.root_path, manifest.content_hash));
  if (!stored) return tl::make_unexpected(DbError::other("本地版本写入失败"));
  return std::move(*stored);
}

DbResult<std::size_t> repoint_local_versions(Connection& conn, std::string_view old_skill_path,
                                             std::string_view new_skill_path) {
  // Moved rows keep their ids and version numbers, and rows already under the new path are not
  // renumbered.
  TARNIX_CHECK(conn.execute("UPDATE local_skill_versions SET skill_path = ?2 WHERE skill_path = ?1",
                            old_skill_path, new_skill_path));
  // SQLite's change count belongs to the latest completed write on the connection, so no other
  // write may come before this read. It is 0 when no row had the old path.
  return static_cast<std::size_t>(conn.changes());
}

}  // namespace tarnix::db::local_management
