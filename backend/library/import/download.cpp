/*
 * Fetches a package into memory under a size limit and maps each way it can fail to one error. The
 * head callback checks the status and reserves space, the chunk callback fills the buffer, and the
 * checks after the request read what both left behind. Their order decides which error is
 * reported.
 */
#include "library/import/download.h"

#include <algorithm>

namespace tarnix::library::import {

namespace http = platform::http;

http::RequestOptions http_client(const ImportNetConfig& config) {
  http::RequestOptions options;
  options.connect_timeout = config.connect_timeout;
  options.total_timeout = config.total_timeout;
  options.stall_timeout = config.stall_timeout;
  options.user_agent = std::string(kUserAgent);
  options.max_redirects = 10;
  options.allow_loopback_http = config.allow_loopback_http;
  options.ca_file = config.ca_file;
  return options;
}

Result<std::vector<std::uint8_t>> download_bytes(const std::string& url, const Error& not_found,
                                                 const ImportNetConfig& config) {
  // An announced length sets the capacity up front, capped at 104,857,601 bytes, so a huge length
  // in the response cannot force a larger allocation.
  std::vector<std::uint8_t> buffer;
  bool too_large = false;
  const auto result = http::get(
      url, http_client(config),
      [&](long status, std::int64_t length) {
        // One allocation when the length is announced: the package is held once.
        if (length > 0)
          buffer.reserve(
              static_cast<std::size_t>(std::min<std::int64_t>(length, kMaxPackageBytes + 1)));
        return status >= 200 && status <= 299;
      },
      [&](std::span<const std::uint8_t> chunk) {
        buffer.insert(buffer.end(), chunk.begin(), chunk.end());
        // Tested after the append: 104,857,600 bytes pass, and the chunk that brings one more ends
        // the transfer.
        if (buffer.size() > kMaxPackageBytes) {
          too_large = true;
          return false;
        }
        return true;
      });
  if (result.outcome == http::Outcome::RequestFailed)
    return Err(ErrorCode::Network, {}, "网络请求失败，请检查网络后重试");
  if (result.status == 404) return Err(not_found);
  if (result.status < 200 || result.status > 299) {
    const std::string status = std::to_string(result.status);
    return Err(ErrorCode::DownloadFailed, {{"status", status}}, "下载失败 (" + status + ")");
  }
  // Tested before BodyFailed, so that a stop made by the chunk callback is reported as an
  // oversized package and not as a broken download.
  if (too_large) return Err(ErrorCode::PackageTooLarge, {}, "技能包超过 100MB 上限，无法导入");
  if (result.outcome == http::Outcome::BodyFailed)
    return Err(ErrorCode::DownloadInterrupted, {}, "下载中断，请重试");
  if (buffer.empty()) return Err(ErrorCode::PackageEmpty, {}, "技能包为空");
  return buffer;
}

}  // namespace tarnix::library::import
