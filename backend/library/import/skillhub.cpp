/*
 * Turns a SkillHub skill reference into a staged catalog. It fetches the hub's JSON detail record,
 * settles from it the names used in addresses and in the catalog, then downloads, unpacks and
 * scans the package. Parsing the record, resolving the names and choosing the download namespace
 * touch neither network nor disk; fetch_skillhub_source runs them in that order between its two
 * downloads. Registering the staging is the last step that can fail, so the registry holds no
 * entry for an import that broke off earlier.
 */
#include "library/import/skillhub.h"

#include "library/import/download.h"
#include "library/import/folder.h"
#include "library/import/package.h"
#include "library/import/rules.h"
#include "platform/http.h"
#include "records/portable_path.h"
#include "util/fs_seam.h"
#include "util/json_strict.h"
#include "util/percent_encoding.h"
#include "util/timefmt.h"
#include "util/utf8.h"

namespace tarnix::library::import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBadDetail = "SkillHub 返回数据格式无效";

// application/x-www-form-urlencoded.
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Without the cast, a byte above 0x7F could be negative, which std::isalnum does not allow and
    // which would index outside kHex. The byte 0xE6 comes out as "%E6", so multi-byte UTF-8 text
    // is escaped byte by byte.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// A URL path segment: unreserved characters stay, everything else %XX.
std::string path_segment(std::string_view text) {
  return percent_encoding::encoded(text, "@");
}

using Json = nlohmann::ordered_json;

// Reads text-or-null fields of one record; `names` lists each field's
// accepted keys.
Result<void> read_record(const Json& value,
                         std::initializer_list<std::pair<std::initializer_list<const char*>,
                                                         std::optional<std::string>*>>
                             fields) {
  // An absent or null record is valid and leaves its outputs unset; another non-object value
  // fails.
  if (value.is_null()) return Ok();
  if (!value.is_object()) return Err(std::string(kBadDetail));
  for (const auto& [keys, out] : fields) {
    int seen = 0;
    for (const char* key : keys) {
      auto it = value.find(key);
      if (it == value.end()) continue;
      // Counts keys that are present, before looking at their values: "upstreamUrl": null beside
      // "upstream_url": "x" is refused too.
      if (++seen > 1) return Err(std::string(kBadDetail));
      if (it->is_null()) continue;
      if (!it->is_string()) return Err(std::string(kBadDetail));
      *out = it->get<std::string>();
    }
  }
  return Ok();
}

std::string trimmed(const std::optional<std::string>& value) {
  return value ? utf8::trim(*value) : std::string();
}

// Removes the whole run of leading "@": "@@acme" gives "acme", and "@" alone gives an empty text,
// which the callers treat as no name.
std::string drop_leading_at(std::string text) {
  const auto first = text.find_first_not_of('@');
  return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

Result<SkillHubDetail> read_skillhub_detail(std::string_view body) {
  auto parsed = json_strict::parse_strict_ordered(body);
  if (!parsed || !parsed->is_object()) return Err(std::string(kBadDetail));
  SkillHubDetail detail;
  const auto part = [&](const char* key) -> const Json& {
    static const Json null_value;
    auto it = parsed->find(key);
    return it == parsed->end() ? null_value : *it;
  };
  TARNIX_CHECK(read_record(part("namespace"), {{{"canonicalName"}, &detail.canonical_name},
                                               {{"handle"}, &detail.handle},
                                               {{"publicSlug"}, &detail.public_slug}}));
  TARNIX_CHECK(read_record(part("latestVersion"), {{{"version"}, &detail.latest_version}}));
  TARNIX_CHECK(read_record(part("skill"), {{{"upstreamUrl", "upstream_url"}, &detail.upstream_url},
                                           {{"sourceUrl", "source_url"}, &detail.source_url}}));
  return detail;
}

// Blank texts count as absent throughout. The canonical name comes from the hub if given, else
// from the hub's handle, else from the requested namespace, else from the slug alone. With handle
// " @acme ", public slug "pdf" and no canonical name, the result is handle "acme", slug "pdf" and
// name "@acme/pdf".
ResolvedSkillHubNamespace resolve_skillhub_namespace(
    const SkillHubDetail& detail, const std::optional<std::string>& requested_namespace,
    const std::string& requested_slug) {
  ResolvedSkillHubNamespace out;
  if (detail.handle) {
    auto handle = drop_leading_at(utf8::trim(*detail.handle));
    if (!handle.empty()) out.handle = std::move(handle);
  }
  const auto public_slug = trimmed(detail.public_slug);
  out.slug = public_slug.empty() ? requested_slug : public_slug;
  const auto canonical = trimmed(detail.canonical_name);
  const auto requested =
      requested_namespace ? drop_leading_at(*requested_namespace) : std::string();
  if (!canonical.empty()) {
    out.canonical_name = canonical;
  } else if (out.handle) {
    out.canonical_name = "@" + *out.handle + "/" + out.slug;
  } else if (!requested.empty()) {
    out.canonical_name = "@" + requested + "/" + requested_slug;
  } else {
    // This form has no "/", so download_namespace finds no namespace in it.
    out.canonical_name = "@" + requested_slug;
  }
  return out;
}

std::optional<std::string> download_namespace(const ResolvedSkillHubNamespace& resolved) {
  if (resolved.handle) return resolved.handle;
  const auto name = drop_leading_at(resolved.canonical_name);
  const auto slash = name.find('/');
  // "@acme/pdf" yields "acme". "@pdf" has no slash and "/pdf" has nothing before it, so both yield
  // none and the download address carries no namespace.
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  return name.substr(0, slash);
}

Result<ImportSourceCatalog> fetch_skillhub_source(const SkillHubSource& source,
                                                  const fs::path& library_root,
                                                  ImportStagingState& staging,
                                                  const ImportNetConfig& config) {
  // Both request values are checked before the first address is built from them.
  if (!is_valid_slug(source.slug)) return Err("SkillHub 技能标识格式无效");
  if (source.ns && !is_valid_namespace(*source.ns)) return Err("SkillHub 命名空间格式无效");

  std::string detail_url = config.skillhub_api_base + "/api/v1/skills/" + path_segment(source.slug);
  if (source.ns) detail_url += "?namespace=" + form_encode(*source.ns);
  std::string body;
  bool too_large = false;
  const auto answer = platform::http::get(
      detail_url, http_client(config),
      [](long status, std::int64_t) { return status >= 200 && status <= 299; },
      [&](std::span<const std::uint8_t> chunk) {
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        // Tested after the append, so the body may pass the limit by up to one chunk before
        // reading stops; a body of exactly the limit is accepted.
        if (body.size() > kMaxSkillHubDetailBytes) {
          too_large = true;
          return false;
        }
        return true;
      });
  // A failed request is ruled out before the status is looked at, so the status tests below deal
  // only with an answer that arrived.
  if (answer.outcome == platform::http::Outcome::RequestFailed) {
    if (answer.detail == "invalid URL") return Err("SkillHub 地址无效");
    return Err(ErrorCode::SkillhubFetchFailed, {}, "获取 SkillHub 技能失败，请检查网络后重试");
  }
  if (answer.status == 404) return Err(ErrorCode::SkillhubNotFound, {}, "SkillHub 技能不存在");
  if (answer.status < 200 || answer.status > 299) {
    const std::string status = std::to_string(answer.status);
    return Err(ErrorCode::SkillhubStatus, {{"status", status}},
               "SkillHub 技能获取失败 (" + status + ")");
  }
  // Comes before the BodyFailed test so that the callback's own stop is reported as a size
  // problem, whatever outcome the client gives it.
  if (too_large) return Err("SkillHub 技能信息过大");
  if (answer.outcome == platform::http::Outcome::BodyFailed)
    return Err("读取 SkillHub 技能信息失败");
  TARNIX_TRY(auto detail, read_skillhub_detail(body));

  const auto resolved = resolve_skillhub_namespace(detail, source.ns, source.slug);
  // May differ from source.ns: it follows the hub's handle or canonical name, with the requested
  // namespace used only when the hub gave neither.
  const auto ns = download_namespace(resolved);
  // Names from the server go into addresses only when they pass our rules.
  if (!is_valid_slug(resolved.slug) || (ns && !is_valid_namespace(*ns)))
    return Err(std::string(kBadDetail));
  std::string download_url =
      config.skillhub_api_base + "/api/v1/download?slug=" + form_encode(resolved.slug);
  if (ns) download_url += "&namespace=" + form_encode(*ns);

  TARNIX_TRY(auto archive,
             download_bytes(download_url,
                            Error(ErrorCode::SkillhubNotFound, {}, "SkillHub 技能不存在"), config));
  TARNIX_TRY(auto package, stage_archive(std::move(archive), library_root, "解压技能包失败: "));
  // The hub's own record beside the skill is not part of it; gone or not, the import goes on.
  (void)fs_seam::real_fs().remove(package.root / "_meta.json");
  // Runs after the removal above, so the scan works on the folder without that record.
  TARNIX_TRY(auto skills, scan_staged(package, package.root));

  const std::string root_text = records::portable_path_string(package.root);
  std::string web = config.skillhub_web_base + "/skills/";
  if (ns) web += path_segment(*ns) + "/";
  web += path_segment(resolved.slug);
  // The reference keeps the namespace as requested but takes the resolved slug, while the source
  // key is built on the canonical name, for example "skillhub:@acme/pdf".
  ImportSourceCatalog catalog{package.staging_id,
                              SkillHubSource{source.ns, resolved.slug},
                              "skillhub:" + resolved.canonical_name,
                              web,
                              {},
                              {}};
  // Falls back to source_url only when upstream_url is absent or null; an empty upstream text
  // still wins.
  const auto upstream = detail.upstream_url ? detail.upstream_url : detail.source_url;
  // Must be filled before the loop below, which passes it to each entry. "handle" holds the
  // download namespace, so it can be set from the canonical name even when the hub sent no handle.
  catalog.source_meta = {{"platform", "skillhub"},
                         {"namespace", resolved.canonical_name},
                         {"handle", ns},
                         {"slug", resolved.slug},
                         {"version", detail.latest_version},
                         {"upstreamUrl", upstream},
                         {"importedAt", timefmt::rfc3339_now()}};
  for (const auto& skill : skills)
    catalog.skills.push_back(
        make_entry(skill, root_text, catalog.source_key, web, catalog.source_meta));
  // Left until the catalog is complete, since a registered id stands for a finished import.
  TARNIX_CHECK(register_staged(staging, package));
  return catalog;
}

}  // namespace tarnix::library::import
