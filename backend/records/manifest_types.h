// Content manifests and recorded local versions, with their JSON forms.
//
// A SkillManifest is the content identity of one skill directory: its files
// sorted by relative path, each with the SHA-256 of its bytes, plus one
// content hash over the list. The JSON written is compact with the keys in
// field order; "declaredIcon" is left out when absent, "mime" is written as
// null when absent. The same text goes into the database (manifest_json
// columns), into IPC results and inside LocalSkillVersion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace tarnix::records {

// The largest SKILL.md any part of the system reads (a list, an ingest, a
// preview), and the largest file a list hashes in passing: 50 MiB, the
// largest file a skill version carries.
inline constexpr std::uint64_t kMaxSkillFileSize = 50ull * 1024 * 1024;

// One file of a manifest.
struct ManifestFile {
  std::string path;       // relative to the directory, "/"-separated
  std::string blob_hash;  // SHA-256 of the bytes, 64 lowercase hex digits
  std::uint64_t size = 0;
  std::optional<std::string> mime;
  bool executable = false;

  bool operator==(const ManifestFile&) const = default;
};

// The manifest of one directory.
struct SkillManifest {
  std::string root_path;     // canonical directory path as text
  std::string content_hash;  // 64 lowercase hex digits over `files`
  std::uint64_t total_size = 0;
  std::vector<ManifestFile> files;
  std::optional<std::string> declared_icon;

  bool operator==(const SkillManifest&) const = default;

  // The JSON form as compact text (no spaces or line breaks, non-ASCII written
  // as UTF-8). Fails with the JSON writer's message when a text field is
  // not valid UTF-8.
  Result<std::string> to_json_text() const;

  // Reads the text that to_json_text() writes (the form kept in the
  // database): one JSON object and nothing but white space after it. Keys
  // are matched exactly; unknown keys are skipped; "declaredIcon" and
  // "mime" may be absent or null. Fails with the reader's message:
  //   "missing field `{key}`", "duplicate field `{key}`",
  //   "invalid type: {found}, expected {what}" (a whole record expects
  //   "struct SkillManifest" / "struct ManifestFile"), or the JSON parser's
  //   syntax message.
  static Result<SkillManifest> from_json_text(std::string_view text);
};

// One recorded version of a directory's content (local_skill_versions).
struct LocalSkillVersion {
  std::string id;
  std::string skill_path;  // the manifest's root_path
  std::string version_no;  // "{n}.0.0"
  std::string content_hash;
  SkillManifest manifest;
  std::string created_at;  // as stored

  bool operator==(const LocalSkillVersion&) const = default;
};

// JSON forms (nlohmann to_json, found by argument-dependent lookup):
//   ManifestFile       {"path","blobHash","size","mime","executable"}, mime null when absent
//   SkillManifest      {"rootPath","contentHash","totalSize","files"[,"declaredIcon"]}
//   LocalSkillVersion  {"id","skillPath","versionNo","contentHash","manifest","createdAt"}
void to_json(json::Json& out, const ManifestFile& file);
void to_json(json::Json& out, const SkillManifest& manifest);
void to_json(json::Json& out, const LocalSkillVersion& version);

}  // namespace tarnix::records

namespace tarnix::json {

// Readers of the two manifest records from a JSON value (an IPC argument or
// a parsed text), with the messages described at SkillManifest::from_json_text.
template <>
struct FromJson<records::ManifestFile> {
  static Result<records::ManifestFile> read(const Json& v);
};
template <>
struct FromJson<records::SkillManifest> {
  static Result<records::SkillManifest> read(const Json& v);
};

}  // namespace tarnix::json
