// The import's HTTP client settings and its bounded package download.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/import/net_config.h"
#include "platform/http.h"
#include "util/result.h"

namespace tarnix::library::import {

// The largest package accepted: 100 MiB (exactly this many bytes is fine).
inline constexpr std::size_t kMaxPackageBytes = 104'857'600;

inline constexpr std::string_view kUserAgent = "tarnix-client";

// The request settings of every import request: connect, stall and total
// time-outs, the user agent "tarnix-client", at most 10 redirects (https
// only; loopback http only in test configurations).
platform::http::RequestOptions http_client(const ImportNetConfig& config);

// GETs `url` and answers the whole body (never empty), read chunk by chunk
// into one buffer that is refused as soon as it passes kMaxPackageBytes.
// Fails with
//   "网络请求失败，请检查网络后重试"  no response head (bad URL, refused
//                                    scheme or redirect, connection, TLS,
//                                    time-out, too many redirects);
//   `not_found`                     status 404;
//   "下载失败 ({status})"            any other status outside 200-299;
//   "下载中断，请重试"                the body broke off or timed out;
//   "技能包超过 100MB 上限，无法导入"  more than kMaxPackageBytes arrived;
//   "技能包为空"                     an empty body.
Result<std::vector<std::uint8_t>> download_bytes(
    const std::string& url, const Error& not_found,
    const ImportNetConfig& config = import_net_config());

}  // namespace tarnix::library::import
