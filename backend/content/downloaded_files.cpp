/*
 * Takes a downloaded skill from its JSON records to the bytes a writer can use. The record readers
 * turn each JSON object into a path and a byte string, the validator checks the whole set against
 * the manifest, and narrowing drops what the library does not keep. Taking the contents has to
 * come last, because it moves paths and bytes out and empties the list that the other steps read.
 * Staged files are opened only in that last step; validation goes by their recorded size and hash.
 */
#include "content/downloaded_files.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "content/ignore.h"
#include "content/manifest.h"
#include "platform/sha256.h"
#include "util/fs_read.h"
#include "util/json_record.h"
#include "util/utf8.h"

namespace tarnix::content {

namespace {

// A manifest path that cannot climb out of the skill directory or name an
// absolute or drive-relative place.
bool is_safe_relative_path(std::string_view path) {
  // Refusing an empty path first also guarantees a first byte for the front() calls below.
  if (utf8::trim(path).empty()) return false;
  if (path.front() == '/' || path.front() == '\\') return false;
  if (path.find('\\') != std::string_view::npos) return false;
  if (path.size() > 1 && path[1] == ':') return false;
  // No file name holds a NUL; a line break would split the path where it
  // is listed line by line.
  if (path.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) return false;
  // Each piece between slashes is judged alone: "a/../b" fails on its second piece, "a//b" and
  // "a/" fail on an empty one, while "a..b" passes.
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view piece = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> take_file_contents(
    std::vector<DownloadedSkillFile>& files) {
  std::vector<std::pair<std::string, std::string>> contents;
  contents.reserve(files.size());
  for (auto& file : files) {
    if (!file.staged_file.empty()) {
      auto bytes = fs_read::read_file(file.staged_file);
      // The path is still whole here, as it is moved out only at the end of each round. After a
      // failure the earlier entries of `files` have already been moved from, so the same list
      // cannot be taken again.
      if (!bytes) return Err("无法读取下载暂存文件 " + file.path + ": " + bytes.error().text());
      if (bytes->size() != file.staged_size)
        return Err("无法读取下载暂存文件 " + file.path + ": size changed");
      file.content = std::move(*bytes);
    }
    contents.emplace_back(std::move(file.path), std::move(file.content));
  }
  files.clear();
  return contents;
}

Result<void> validate_downloaded_files(const records::SkillManifest& manifest,
                                       const std::vector<DownloadedSkillFile>& files) {
  if (files.size() != manifest.files.size()) return Err("下载文件数量与 Manifest 不一致");
  if (files.size() > kMaxDownloadFiles || manifest.total_size > kMaxDownloadTotalSize) {
    return Err("下载技能超过文件数量或总容量限制");
  }

  // Equal counts, no path twice on either side and a download found for each manifest path
  // together prove that both lists name the same files, so an extra download needs no test of its
  // own. These views and the map's keys borrow the arguments' strings, which stay unchanged during
  // the call.
  std::unordered_set<std::string_view> manifest_paths;
  for (const auto& file : manifest.files) {
    if (!manifest_paths.insert(file.path).second) return Err("Manifest 或下载内容包含重复路径");
  }
  std::unordered_map<std::string_view, const DownloadedSkillFile*> downloaded;
  for (const auto& file : files) {
    if (!downloaded.emplace(file.path, &file).second) {
      return Err("Manifest 或下载内容包含重复路径");
    }
  }

  std::uint64_t sum = 0;
  for (const auto& entry : manifest.files) {
    if (!is_safe_relative_path(entry.path)) return Err("Manifest 包含不安全路径: " + entry.path);
    if (entry.size > kMaxDownloadFileSize) return Err("下载文件超过容量限制: " + entry.path);
    const auto found = downloaded.find(entry.path);
    if (found == downloaded.end()) return Err("下载内容缺少文件: " + entry.path);
    const DownloadedSkillFile& file = *found->second;
    if (file.byte_size() != entry.size) return Err("文件大小校验失败: " + entry.path);
    // Bytes this process hashed as it took them in are not hashed again.
    const std::string& checked = file.checked_hash;
    // A staged file keeps `content` empty, so hashing it below would give the digest of no bytes;
    // without a recorded hash it is refused.
    if (checked.empty() && !file.staged_file.empty()) return Err("文件校验和失败: " + entry.path);
    const std::string digest =
        !checked.empty() ? checked : platform::sha256::sha256_hex(file.content);
    if (digest != entry.blob_hash) return Err("文件校验和失败: " + entry.path);
    // At most 2000 sizes of at most 50 MiB each: no overflow.
    sum += entry.size;
  }
  // The declared total has already passed its limit, so equality here bounds the real sum too.
  if (sum != manifest.total_size) return Err("Manifest 总大小校验失败");
  if (compute_content_hash(manifest.files) != manifest.content_hash) {
    return Err("Manifest 内容哈希校验失败");
  }
  return Ok();
}

records::SkillManifest kept_manifest(const records::SkillManifest& manifest) {
  const bool all_kept = std::all_of(
      manifest.files.begin(), manifest.files.end(),
      [](const records::ManifestFile& file) { return is_kept_manifest_path(file.path); });
  if (all_kept) return manifest;
  // The copy carries over the fields that do not depend on the file list; size and content hash
  // cover that list and are worked out again.
  records::SkillManifest kept = manifest;
  kept.files.clear();
  kept.total_size = 0;
  for (const auto& file : manifest.files) {
    if (!is_kept_manifest_path(file.path)) continue;
    kept.files.push_back(file);
    kept.total_size += file.size;
  }
  kept.content_hash = compute_content_hash(kept.files);
  return kept;
}

void drop_ignored_files(records::SkillManifest& manifest, std::vector<DownloadedSkillFile>& files) {
  records::SkillManifest kept = kept_manifest(manifest);
  // Narrowing only removes entries, so equal counts mean that nothing was dropped.
  if (kept.files.size() == manifest.files.size()) return;
  // The same path rule that narrowed the manifest is applied here, which keeps the two lists
  // matched one to one.
  std::erase_if(files,
                [](const DownloadedSkillFile& file) { return !is_kept_manifest_path(file.path); });
  manifest = std::move(kept);
}

}  // namespace tarnix::content

namespace tarnix::json {

namespace {

// A file whose bytes come as a list of numbers (or a byte string), as the
// record reader reads them.
struct ListedBytesFile {
  std::string path;
  std::vector<std::uint8_t> content;
};

// Standard Base64 with its padding, nothing else (no line breaks, no
// spaces).
Result<std::string> decode_base64(const std::string& text) {
  static constexpr std::string_view kInvalid = "invalid value: `content` is not Base64 text";
  if (text.size() % 4 != 0) return Err(std::string(kInvalid));
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only at the end of the last group. Anywhere else "=" reaches value_of and is
    // refused, as in "QQ=A", where the fourth character is not "=" and pad stays 0.
    const int pad = last ? (text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0) : 0;
    int v[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = value_of(text[i + k]);
      if (v[k] < 0) return Err(std::string(kInvalid));
    }
    // Four 6-bit values make 24 bits, sent out from the top byte down. "QQ==" gives 16 and 16, so
    // n is 0x410000 and, with pad 2, only the byte 0x41 ("A") is written.
    const std::uint32_t n =
        (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
        (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>(n >> 8));
    if (pad < 1) out.push_back(static_cast<char>(n));
  }
  return out;
}

}  // namespace

Result<content::DownloadedSkillFile> FromJson<content::DownloadedSkillFile>::read(const Json& v) {
  using content::DownloadedSkillFile;
  // The bytes may also come as Base64 text, which a page writes far faster
  // than a list of numbers.
  if (v.is_object()) {
    const auto content = v.find("content");
    if (content != v.end() && content->is_string()) {
      TARNIX_TRY(auto bytes, decode_base64(content->get_ref<const std::string&>()));
      // The other fields go through the ordinary record reader with an empty byte string standing
      // in for the text. That is no string, so the inner read() skips this branch and the
      // recursion ends after one step.
      Json rest = Json::object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key() != "content") rest[it.key()] = it.value();
      }
      rest["content"] = Json::binary({});
      auto file = read(rest);
      if (file) file->content = std::move(bytes);
      return file;
    }
  }
  TARNIX_TRY(auto listed,
             read_record<ListedBytesFile>(v, "DownloadedSkillFile",
                                          {required_field<&ListedBytesFile::path>("path"),
                                           required_field<&ListedBytesFile::content>("content")}));
  return DownloadedSkillFile{std::move(listed.path),
                             std::string(listed.content.begin(), listed.content.end())};
}

Result<content::DownloadedSkillFile> FromJson<content::DownloadedSkillFile>::take(Json& v) {
  if (!v.is_object()) return read(v);
  const auto content = v.find("content");
  if (content != v.end() && content->is_string()) {
    // Decoding comes before the replacement because it reads the text inside `v`. Bad Base64
    // therefore leaves `v` untouched, while a later failure, such as a missing path, leaves it
    // with its content emptied.
    TARNIX_TRY(auto bytes, decode_base64(content->get_ref<const std::string&>()));
    *content = Json::binary({});
    auto file = read(v);
    if (file) file->content = std::move(bytes);
    return file;
  }
  // A list of numbers has no byte buffer to lift out, so it takes the plain read().
  if (content == v.end() || !content->is_binary()) return read(v);
  // An empty byte string in its place reads as the bytes would, so the
  // record's other fields decide as they would.
  std::string bytes(content->get_binary().begin(), content->get_binary().end());
  *content = Json::binary({});
  auto file = read(v);
  if (file) file->content = std::move(bytes);
  return file;
}

}  // namespace tarnix::json
