/*
 * Finds, downloads, verifies and unpacks a signed package. check() turns the manifest into an
 * Update, or nullopt when nothing is newer; download() streams that update's package to a file and
 * keeps it only if signature and signed comment fit; verify() repeats both tests on bytes in
 * memory; install() checks the archive's whole list before staging files and committing them
 * together. install() does not test the signature, so verify() must have succeeded on the same
 * bytes first. Version ordering and date formatting are pure functions without shared state.
 */
#include "library/update/updater.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "library/update/install.h"
#include "library/update/sources.h"
#include "platform/http.h"
#include "platform/zip.h"
#include "util/os_error.h"

namespace tarnix::library::update {

namespace http = platform::http;
namespace fs = std::filesystem;

namespace {

// An empty pre marks a full release. Build metadata is checked while parsing but not stored, so
// 1.4.0+a and 1.4.0+b compare equal.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and the callers' checks then refuse the
// empty one. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    const auto at = text.find(sep);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// "0" is a number, "01" is not. Too large a value fails as well: from_chars reports
// 18446744073709551616 as out of range instead of wrapping.
bool number(std::string_view text, std::uint64_t& out) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
  return std::from_chars(text.data(), text.data() + text.size(), out).ec == std::errc();
}

// Cuts from the right: "v1.4.0-rc.2+build-7" loses the "v", then "build-7" is checked and cut,
// then "rc" and "2" go to pre, and "1.4.0" must remain as exactly three numbers. The "+" has to
// come first, because metadata may hold a "-" that would otherwise be taken for the start of the
// pre-release.
std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.'))
      if (!identifier_chars(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version v;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      // Refusing "01" here is what allows compare() to order numeric identifiers by their length.
      if (!identifier_chars(part) || (all_digits(part) && part.size() > 1 && part[0] == '0'))
        return std::nullopt;
      v.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3 || !number(core[0], v.major) || !number(core[1], v.minor) ||
      !number(core[2], v.patch))
    return std::nullopt;
  return v;
}

// Answers -1, 0 or 1 by semantic-version precedence. For example, 1.4.0-rc.2 < 1.4.0-rc.10 <
// 1.4.0.
int compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // With equal numbers, a version without a pre-release part ranks above one with it.
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() == b.pre.empty()) return 0;
    return a.pre.empty() ? 1 : -1;
  }
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    if (x == y) continue;
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Without leading zeros the longer number is the larger one, and equal lengths compare as
      // text. So "2" comes before "10", and identifiers too long for 64 bits need no conversion.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      return x < y ? -1 : 1;
    }
    // A numeric identifier ranks below one with letters: 1.0.0-1 comes before 1.0.0-a.
    if (xn != yn) return xn ? -1 : 1;
    return x < y ? -1 : 1;
  }
  // All shared identifiers are equal here, so the shorter list ranks lower: 1.0.0-rc comes before
  // 1.0.0-rc.1.
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

// Used for the manifest and the package alike. The stall limit must stay well below
// kStaleDownloadAge (package.h), which takes a partial file untouched for ten minutes to be
// abandoned. The hour covers a whole transfer: 500 MiB needs about 146 kB/s on average.
http::RequestOptions request_options(const UpdaterSettings& settings) {
  http::RequestOptions options;
  options.connect_timeout = std::chrono::milliseconds(30'000);
  options.total_timeout = std::chrono::hours(1);
  options.stall_timeout = std::chrono::milliseconds(60'000);
  options.user_agent = "brevandor-updater";
  options.ca_file = settings.ca_file;
  return options;
}

bool is_loopback(std::string_view host) {
  return host == "localhost" || host == "[::1]" || host == "::1" || host.starts_with("127.");
}

// A package address: https, no credentials, not on a loopback host (unless
// the settings allow it).
Result<void> check_package_url(const std::string& text, bool allow_loopback) {
  const auto url = parse_url(text);
  // Only the client's loading failure carries text. A text that is no URL falls through to the
  // next line and is reported with the address.
  if (!url && !url.error().text().empty()) return Err(url.error());
  if (!url || url->scheme != "https") return Err("the package address must be https: " + text);
  if (!url->user.empty() || !url->password.empty())
    return Err("the package address must not carry credentials");
  if (url->host.empty()) return Err("the package address has no host: " + text);
  if (is_loopback(url->host) && !allow_loopback)
    return Err("the package address must not be a loopback address");
  return Ok();
}

Result<std::string> decode_signature(const std::string& base64) {
  // Every four characters give at most three bytes, and the extra three leave room for an
  // incomplete last group: 88 characters get 69 bytes. The real length is set after decoding.
  std::string out(base64.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // sodium_init answers 1 when the library is already initialised, so only a negative result is a
  // failure. Since an end pointer is passed, sodium stops at the first foreign character without
  // an error; comparing end with the end of the input is what refuses trailing text.
  if (sodium_init() < 0 ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), base64.data(),
                        base64.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != base64.data() + base64.size())
    return Err("the update manifest's signature is not Base64");
  out.resize(length);
  return out;
}

std::string two(unsigned value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

}  // namespace

// The signature alone shows who made a package, not which one it is: a correctly signed package of
// another version or platform would pass it. Matching the signed comment against the offered
// update closes that gap, so both download() and verify() run this after the signature test.
Result<void> check_release_comment(std::string_view comment, const Update& update) {
  // "version:{version} platform:{platform}": both fields in this order, one
  // space between them, neither empty nor holding a space or a control
  // character, nothing else.
  const auto field = [](std::string_view text) {
    return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
      // Compared as unsigned, so that bytes from 0x80 up are not mistaken for control characters.
      return static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
    });
  };
  // "version:1.4.0 platform:p" gives "1.4.0" and "p". If a label is missing, both views stay empty
  // and are refused below; further text after the platform brings a space into that field and is
  // refused too.
  constexpr std::string_view kVersion = "version:", kPlatform = " platform:";
  std::string_view rest = comment, version, platform;
  if (rest.starts_with(kVersion)) {
    rest.remove_prefix(kVersion.size());
    if (const auto at = rest.find(kPlatform); at != std::string_view::npos) {
      version = rest.substr(0, at);
      platform = rest.substr(at + kPlatform.size());
    }
  }
  if (!field(version) || !field(platform))
    return Err("更新包的签名没有注明它所属的版本和平台，拒绝安装");
  // An exact text comparison. check() has removed a leading "v" from update.version, so the signed
  // comment must name the version without it.
  if (version != update.version) {
    const std::string signed_for(version);
    return Err(ErrorCode::UpdateSignatureVersion,
               {{"signed", signed_for}, {"offered", update.version}},
               "更新包的签名属于版本 " + signed_for + "，而更新清单提供的是 " + update.version +
                   "，拒绝安装");
  }
  if (platform != kPlatformKey) {
    const std::string signed_for(platform), here(kPlatformKey);
    return Err(ErrorCode::UpdateSignaturePlatform, {{"signed", signed_for}, {"platform", here}},
               "更新包的签名属于平台 " + signed_for + "，而本机是 " + here + "，拒绝安装");
  }
  return Ok();
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto x = parse_version(a), y = parse_version(b);
  if (!x || !y) return std::nullopt;
  return compare(*x, *y);
}

// Rewrites the time without converting its zone: "2024-05-01T08:03:00.250Z" becomes "2024-05-01
// 8:03:00.25 +00:00:00". The hour and the year are not padded. nullopt means that the text is
// malformed or the date does not exist.
std::optional<std::string> format_publication_date(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  const auto digits = [&](std::size_t at, std::size_t count, unsigned& out) {
    if (at + count > text.size() || !all_digits(text.substr(at, count))) return false;
    out = 0;
    for (std::size_t i = 0; i < count; ++i)
      out = out * 10 + static_cast<unsigned>(text[at + i] - '0');
    return true;
  };
  unsigned year, month, day, hour, minute, second;
  // The length test has to stand before the first text[4]. Twenty characters are the shortest
  // valid form: nineteen up to the seconds, plus "Z".
  if (!digits(0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(5, 2, month) ||
      text[7] != '-' || !digits(8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
      !digits(11, 2, hour) || text[13] != ':' || !digits(14, 2, minute) || text[16] != ':' ||
      !digits(17, 2, second))
    return std::nullopt;
  // February has 29 days here; the leap test then refuses the 29th in other years, so 2000-02-29
  // passes and 1900-02-29 does not.
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  std::size_t at = 19;
  std::string nanos = "0";
  if (at < text.size() && text[at] == '.') {
    std::size_t end = at + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const auto fraction = text.substr(at + 1, end - at - 1);
    if (fraction.empty() || fraction.size() > 9) return std::nullopt;
    // Padded to nine digits, then stripped of trailing zeros down to one digit: "5" and "500" both
    // give "5", "000" gives "0".
    nanos = std::string(fraction) + std::string(9 - fraction.size(), '0');
    while (nanos.size() > 1 && nanos.back() == '0') nanos.pop_back();
    at = end;
  }
  std::string offset;
  const auto rest = text.substr(at);
  unsigned oh = 0, om = 0;
  if (rest == "Z" || rest == "z") {
    // An offset is written with seconds, so "Z" becomes "+00:00:00" and "+05:30" becomes
    // "+05:30:00".
    offset = "+00:00:00";
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && digits(at + 1, 2, oh) &&
             rest[3] == ':' && digits(at + 4, 2, om) && oh < 24 && om < 60) {
    offset = std::string(1, rest[0]) + two(oh) + ":" + two(om) + ":00";
  } else {
    return std::nullopt;
  }
  return std::to_string(year) + "-" + two(month) + "-" + two(day) + " " + std::to_string(hour) +
         ":" + two(minute) + ":" + two(second) + "." + nanos + " " + offset;
}

// nullopt means that the manifest is sound so far but offers nothing newer; the remaining fields
// are read only for a newer version. A malformed field then fails the whole check rather than
// being dropped.
Result<std::optional<Update>> Updater::check() const {
  std::string body;
  bool too_large = false;
  const auto result = http::get(
      settings_.endpoint, request_options(settings_),
      [](long status, std::int64_t) { return status >= 200 && status <= 299; },
      [&](std::span<const std::uint8_t> chunk) {
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        if (body.size() > kMaxManifestBytes) {
          too_large = true;
          return false;
        }
        return true;
      });
  if (result.outcome == http::Outcome::RequestFailed)
    return Err("the update manifest request failed: " + result.detail);
  if (result.status < 200 || result.status > 299)
    return Err("the update manifest request failed with status " + std::to_string(result.status));
  // Tested before BodyFailed, so that a transfer stopped at the limit is reported by its size.
  if (too_large) return Err("the update manifest is larger than 1 MiB");
  if (result.outcome == http::Outcome::BodyFailed)
    return Err("reading the update manifest failed: " + result.detail);

  const auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    return Err("the update manifest is not a JSON object");
  const auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string() ||
      !parse_version(version->get<std::string>()))
    return Err("the update manifest has no valid version");
  const auto newer = compare_versions(version->get<std::string>(), settings_.current_version);
  // The manifest's version has already parsed above, so a missing answer can only come from the
  // running version.
  if (!newer) return Err("the current version is not a valid version");
  if (*newer <= 0) return std::optional<Update>{};

  Update update;
  update.current_version = settings_.current_version;
  update.version = version->get<std::string>();
  // The bare form is what the signed comment is compared with. The version comparison above
  // accepts either form.
  if (update.version.starts_with('v')) update.version.erase(0, 1);
  if (const auto notes = manifest.find("notes"); notes != manifest.end() && !notes->is_null()) {
    if (!notes->is_string()) return Err("the update manifest's notes are not text");
    update.body = notes->get<std::string>();
  }
  if (const auto date = manifest.find("pub_date"); date != manifest.end() && !date->is_null()) {
    if (!date->is_string()) return Err("the update manifest's pub_date is not text");
    update.date = format_publication_date(date->get<std::string>());
    if (!update.date) return Err("the update manifest's pub_date is not an RFC 3339 time");
  }
  const auto platforms = manifest.find("platforms");
  // contains() must come before the [] lookup: on a const object, nlohmann's operator[] is
  // undefined for a missing key.
  if (platforms == manifest.end() || !platforms->is_object() ||
      !platforms->contains(kPlatformKey) || !(*platforms)[std::string(kPlatformKey)].is_object())
    return Err("the update manifest has no package for " + std::string(kPlatformKey));
  const auto& entry = (*platforms)[std::string(kPlatformKey)];
  if (!entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
      !entry["signature"].is_string())
    return Err("the update manifest's package has no address or no signature");
  // Only the type is checked here; download() checks the address before requesting it.
  update.url = entry["url"].get<std::string>();
  TARNIX_TRY(update.signature, decode_signature(entry["signature"].get<std::string>()));
  if (entry.contains("size") && !entry["size"].is_null()) {
    // Refuses -1 and 1.5 as well as text. An absent or null size is allowed and leaves only the
    // general maximum in force.
    if (!entry["size"].is_number_unsigned())
      return Err("the update manifest's package size is not a number");
    update.size = entry["size"].get<std::uint64_t>();
    if (*update.size > kMaxPackageBytes)
      return Err("the update manifest's package is larger than 500 MiB");
  }
  return std::optional<Update>(std::move(update));
}

// Answers the number of bytes written, and leaves no package at destination that failed a test.
// The first cause found is kept in failure, because stopping the transfer from a callback can also
// show up as a failed outcome, which would hide the reason.
Result<std::uint64_t> Updater::download(const Update& update, const fs::path& destination,
                                        const ChunkCallback& on_chunk,
                                        fs_seam::FileSystem& fs) const {
  TARNIX_CHECK(check_package_url(update.url, settings_.allow_loopback));
  const std::uint64_t limit = update.size.value_or(kMaxPackageBytes);
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  std::string failure;
  // Streamed into the new file and synced to the disk before it counts as
  // downloaded; the seam removes what a failure left.
  auto fetch = [&](const fs_seam::ChunkSink& sink) -> Result<void> {
    const auto result = http::get(
        update.url, request_options(settings_),
        [&](long status, std::int64_t length) {
          if (status < 200 || status > 299) {
            failure = "the package request failed with status " + std::to_string(status);
            return false;
          }
          if (length >= 0) total = static_cast<std::uint64_t>(length);
          // Refuses on the announced length before a body byte is written. A length below the
          // manifest's size is let through and caught by the count at the end.
          if (total && *total > limit) {
            failure = "the package is larger than announced";
            return false;
          }
          return true;
        },
        [&](std::span<const std::uint8_t> chunk) {
          // Counted before writing, so the file never grows beyond limit, even when the server
          // announced no length.
          received += chunk.size();
          if (received > limit) {
            failure = "the package is larger than announced";
            return false;
          }
          if (auto put =
                  sink(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
              !put) {
            failure = "cannot write " + destination.string() + ": " + put.error().reason();
            return false;
          }
          // Reported only after the chunk is written, so progress does not run ahead of the file.
          if (on_chunk) on_chunk(chunk.size(), total);
          return true;
        });
    if (failure.empty() && result.outcome == http::Outcome::RequestFailed)
      failure = "the package request failed: " + result.detail;
    if (failure.empty() && result.outcome == http::Outcome::BodyFailed)
      failure = "the package download broke off: " + result.detail;
    // More than the limit has already been refused, so a difference here can only mean too few
    // bytes. For a limit of 1,000 and 990 received, this is the failure.
    if (failure.empty() && update.size && received != *update.size)
      failure = "the package is shorter than announced";
    if (!failure.empty()) return Err(failure);
    return Ok();
  };
  // fetch runs inside this call. Its own failures have set failure already; an empty one means
  // that the file operation itself went wrong.
  if (auto written = fs.stream_new_file(destination, 0644, fetch, /*sync=*/true); !written) {
    // The file could not be made, synced or closed.
    if (failure.empty())
      failure = "cannot write " + destination.string() + ": " + written.error().reason();
    return Err(failure);
  }
  // Verifies the file rather than the chunks as they arrived, so the test covers what was actually
  // written.
  const auto comment =
      platform::signature::verify_file(settings_.key, update.signature, destination);
  auto named = comment ? check_release_comment(*comment, update) : Result<void>(Ok());
  if (!comment || !named) {
    (void)fs.remove(destination);  // the refusal is the answer
    return Err(!comment ? comment.error().text() : named.error().text());
  }
  return received;
}

// The same two tests as after a download, for a package read back into memory: it may have changed
// in the cache since then.
Result<void> Updater::verify(const Update& update, std::span<const std::uint8_t> package) const {
  TARNIX_TRY(const auto comment,
             platform::signature::verify(settings_.key, update.signature, package));
  return check_release_comment(comment, update);
}

Result<fs::path> Updater::install_prefix() const {
  if (!settings_.install_prefix.empty()) return settings_.install_prefix;
  return running_install_prefix();
}

// Works in two passes. The first only reads the archive's list, so a package with a bad name, a
// repeated file or no executable is refused before the prefix is touched; the second unpacks and
// stages. Nothing is replaced before commit().
Result<void> Updater::install(std::span<const std::uint8_t> package,
                              fs_seam::FileSystem& fs) const {
  TARNIX_TRY(const auto prefix, install_prefix());
  TARNIX_TRY(auto archive, platform::zip::Archive::open(package));
  // The index is kept because archive.read() takes an index, and skipped directories make it
  // differ from the position in this list.
  std::vector<std::pair<std::size_t, std::string>> files;  // entry index, path
  std::set<std::string> names;
  bool has_executable = false;
  for (std::size_t i = 0; i < archive.size(); ++i) {
    const auto entry = archive.entry(i);
    if (!entry.name || entry.name_has_nul) return Err("the package holds an unreadable name");
    const std::string& name = *entry.name;
    if (name.ends_with('/')) continue;  // directories are made as needed
    if (!is_package_path(name)) return Err("the package holds an unexpected file: " + name);
    if (name == kExecutableEntry) has_executable = true;
    // Staging the same path twice would leave it to the archive's order which content is
    // installed.
    if (!names.insert(name).second) return Err("the package holds " + name + " twice");
    files.emplace_back(i, name);
  }
  if (!has_executable) return Err("the package holds no " + std::string(kExecutableEntry));

  TARNIX_TRY(auto installation, Installation::begin(prefix, fs));
  for (const auto& [index, name] : files) {
    // Each file is unpacked completely into memory before it is staged, so a damaged entry is
    // found before any of it is handed over.
    std::string bytes;
    const auto read = archive.read(index, [&](std::span<const std::uint8_t> chunk) {
      bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      return true;
    });
    if (!read) {
      // Every failure after begin() has to abandon the installation before returning, so that
      // staged files are dropped.
      installation.abandon();
      return Err("cannot unpack " + (prefix / name).string() + ": " + read.error().text());
    }
    // The mode follows from the path, not from the archive: files under "bin/" become executable,
    // the others do not.
    if (auto staged = installation.stage(name, bytes, name.starts_with("bin/") ? 0755 : 0644);
        !staged) {
      installation.abandon();
      return staged;
    }
  }
  // Reached only when every file is staged. A process killed on the way is dealt with by
  // settle_interrupted_installs at the next start.
  return installation.commit();
}

}  // namespace tarnix::library::update
