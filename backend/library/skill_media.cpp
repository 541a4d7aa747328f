/*
 * Keeps skill images in the database keyed by the SHA-256 of their content, and sets the columns
 * that choose how a library skill is shown. Saving hashes the bytes, inserts them under the digest
 * and answers a prefixed reference. Reading takes the digest out of that reference again, loads
 * the row and hashes its bytes once more before handing them out. The three record setters are
 * separate from staging: they pass cover and icon text on without looking it up among the staged
 * images.
 */
#include "library/skill_media.h"

#include <algorithm>

#include "db/local_management/icon_staging.h"
#include "db/local_management/skills.h"
#include "platform/sha256.h"
#include "records/model.h"
#include "util/json.h"
#include "util/utf8.h"

namespace tarnix::library::skill_media {

namespace {

// A SHA-256 digest is 32 bytes, written as two hexadecimal digits a byte.
constexpr std::size_t kDigits = 64;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The view borrows the vector's memory, so it must not outlive the vector or a change to its size.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Result<std::string> parse_staged_icon_hash(std::string_view reference) {
  const bool well_formed =
      reference.size() == kStagedPrefix.size() + kDigits && reference.starts_with(kStagedPrefix);
  // The clamp keeps substr from throwing on a reference shorter than the prefix: "loc" gives
  // substr(3), an empty view. all_of is true for an empty view, so the length and prefix test must
  // be part of the condition below as well.
  std::string_view digits = reference.substr(std::min(reference.size(), kStagedPrefix.size()));
  if (!well_formed || !std::all_of(digits.begin(), digits.end(), is_hex_digit)) {
    return Err(ErrorKind::InvalidInput,
               "非法的暂存图标引用: " + utf8::elide(reference, json::kMaxEchoChars));
  }
  return std::string(digits);
}

Result<std::string> save_staged_skill_icon(const std::vector<std::uint8_t>& bytes,
                                           db::DbState& state) {
  if (bytes.empty()) return Err("图标字节为空");
  std::string hash = platform::sha256::sha256_hex(as_text(bytes));
  TARNIX_TRY(auto conn, state.lock());
  TARNIX_CHECK(db::to_result(db::local_management::insert_skill_icon_staging(*conn, hash, bytes)));
  return std::string(kStagedPrefix) + hash;
}

Result<std::vector<std::uint8_t>> read_staged_skill_icon(std::string_view reference,
                                                         db::DbState& state) {
  TARNIX_TRY(const std::string hash, parse_staged_icon_hash(reference));
  // Declared outside the block so that the bytes outlive the lock, which is released at its end,
  // before the hashing.
  std::optional<std::vector<std::uint8_t>> stored;
  {
    TARNIX_TRY(auto conn, state.lock(db::Access::Read));
    TARNIX_TRY(stored, db::to_result(db::local_management::load_skill_icon_staging(*conn, hash)));
  }
  if (!stored) return Err(ErrorKind::NotFound, "暂存图标不存在: " + std::string(reference));
  if (platform::sha256::sha256_hex(as_text(*stored)) != hash) {
    return Err("暂存图标已损坏: " + std::string(reference));
  }
  return std::move(*stored);
}

Result<void> set_library_skill_display_style_record(db::DbState& state,
                                                    std::string_view library_skill_id,
                                                    std::string_view display_style) {
  TARNIX_TRY(auto style, records::SkillDisplayStyle::parse(display_style));
  TARNIX_TRY(auto conn, state.lock(db::Access::Change));
  return db::to_result(
      db::local_management::set_library_skill_display_style(*conn, library_skill_id, style));
}

Result<void> set_library_skill_cover_record(db::DbState& state, std::string_view library_skill_id,
                                            const std::optional<std::string>& cover_blob_ref) {
  TARNIX_TRY(auto conn, state.lock(db::Access::Change));
  return db::to_result(
      db::local_management::set_library_skill_cover(*conn, library_skill_id, cover_blob_ref));
}

Result<void> set_library_skill_icon_record(db::DbState& state, std::string_view library_skill_id,
                                           const std::string& icon) {
  TARNIX_TRY(auto conn, state.lock(db::Access::Change));
  return db::to_result(db::local_management::set_library_skill_icon(
      *conn, library_skill_id, icon, records::SkillIconSource::Custom));
}

}  // namespace tarnix::library::skill_media
