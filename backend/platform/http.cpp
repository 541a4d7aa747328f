/*
 * Forwards each request to the function table of the HTTP plugin. Every call goes through table()
 * first, and when loading fails it answers in its own result type, without calling any sink or
 * batch callback.
 */
#include "platform/http.h"

#include "platform/plugins/http.h"

namespace tarnix::platform::http {

namespace {

tarnix::Result<const plugins::http::Table*> table() {
  TARNIX_TRY(const void* loaded, plugin::load(plugins::http::kFile, plugins::http::kEntry));
  // The loader hands back an untyped pointer, so the plugin's entry must really be a Table of this
  // same layout.
  return static_cast<const plugins::http::Table*>(loaded);
}

}  // namespace

Result get(const std::string& url, const RequestOptions& options, const HeadSink& on_head,
           const BodySink& on_body) {
  const auto client = table();
  if (!client) {
    // The defaults already say RequestFailed with status 0, so only the loader's text is filled
    // in.
    Result failed;
    failed.detail = client.error().text();
    return failed;
  }
  return (*client)->get(url, options, on_head, on_body);
}

PutBatchResult put_batch(const PutBatch& batch) {
  const auto client = table();
  if (!client) {
    PutBatchResult failed;
    // Must be set: `end` defaults to Finished, and a failed load would otherwise read as a
    // completed batch.
    failed.end = PutBatchResult::End::Unavailable;
    failed.error = client.error();
    return failed;
  }
  return (*client)->put_batch(batch);
}

GetBatchResult get_batch(const GetBatch& batch) {
  const auto client = table();
  if (!client) {
    GetBatchResult failed;
    failed.end = GetBatchResult::End::Unavailable;
    failed.error = client.error();
    return failed;
  }
  return (*client)->get_batch(batch);
}

ExchangeResult exchange(const Exchange& exchange, const ExchangeHeadSink& on_head,
                        const BodySink& on_body) {
  const auto client = table();
  if (!client) {
    ExchangeResult failed;
    failed.detail = client.error().text();
    return failed;
  }
  return (*client)->exchange(exchange, on_head, on_body);
}

tarnix::Result<std::optional<UrlParts>> parse_url(const std::string& text) {
  TARNIX_TRY(const auto* client, table());
  return client->parse_url(text);
}

}  // namespace tarnix::platform::http
