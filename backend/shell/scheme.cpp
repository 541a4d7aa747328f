/*
 * Answers WebKit's requests for the app scheme from the asset table held in memory.
 * register_app_scheme hooks handle_request into a web context, and WebKit then calls it with each
 * request for that scheme. The handler checks the origin, looks up the path, and finishes the
 * request once on every path: through fail, or with a response built around a memory stream.
 */
#include "shell/scheme.h"

#include <string>
#include <string_view>

#include "app/web_assets/serve.h"
#include "shell/origin.h"
#include "util/log.h"

namespace tarnix::shell {

namespace {

constexpr const char* kSchemeLogTarget = "brevandor::shell::scheme";

// Ends the request with an error. The finishing call does not take ownership of the GError, so it
// is freed here.
void fail(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void handle_request(WebKitURISchemeRequest* request, gpointer /*user_data*/) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_uri(uri)) {
    log::warn(kSchemeLogTarget, "refused request for {}", uri != nullptr ? uri : "(no uri)");
    fail(request, G_IO_ERROR_PERMISSION_DENIED, "forbidden origin");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view request_path = (path != nullptr && *path != '\0') ? path : "/";

  auto served = app::web_assets::serve(app::web_assets::embedded_table(), request_path);
  if (!served) {
    log::warn(kSchemeLogTarget, "{}", served.error());
    fail(request, G_IO_ERROR_NOT_FOUND, served.error().text());
    return;
  }

  // g_bytes_new copies the body and the stream holds its own reference to the copy, so WebKit can
  // go on reading after `served` and the local reference are gone.
  auto body_size = static_cast<gssize>(served->body.size());
  GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), body_size));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  // An asset without a policy gets no header at all rather than an empty one.
  if (!served->csp.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->csp.c_str());
  }
  // The response takes over the headers.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
  const std::string scheme(app::config::kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), handle_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tarnix::shell
