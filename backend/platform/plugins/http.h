// The HTTP client's plugin, brevandor-http.so: the libcurl client behind
// platform/http.h, which loads it on the first request (platform/plugin.h).
#pragma once

#include <optional>
#include <string>

#include "platform/http.h"
#include "platform/plugin.h"

namespace tarnix::platform::plugins::http {

inline constexpr char kFile[] = "brevandor-http.so";
// The exported C function that answers the plugin's Table.
inline constexpr char kEntry[] = "tarnix_http_plugin";

struct Table {
  plugin::Identity identity;
  // platform::http::get, as its header promises.
  platform::http::Result (*get)(const std::string& url,
                                const platform::http::RequestOptions& options,
                                const platform::http::HeadSink& on_head,
                                const platform::http::BodySink& on_body);
  // platform::http::parse_url once the plugin is loaded.
  std::optional<platform::http::UrlParts> (*parse_url)(const std::string& text);
  // platform::http::put_batch, as its header promises.
  platform::http::PutBatchResult (*put_batch)(const platform::http::PutBatch& batch);
  // platform::http::get_batch, as its header promises.
  platform::http::GetBatchResult (*get_batch)(const platform::http::GetBatch& batch);
  // platform::http::exchange, as its header promises.
  platform::http::ExchangeResult (*exchange)(const platform::http::Exchange& exchange,
                                             const platform::http::ExchangeHeadSink& on_head,
                                             const platform::http::BodySink& on_body);
};

}  // namespace tarnix::platform::plugins::http
