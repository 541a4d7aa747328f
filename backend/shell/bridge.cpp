#include "shell/bridge.h"

#include "app/app_config.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_config.h"
#include "app/permissions.h"
#include "app/web_assets/serve.h"
#include "library/update/sources.h"
#include "shell/main_thread.h"
#include "shell/origin.h"
#include "util/json_strict.h"
#include "util/log.h"
#include "util/uuid.h"

namespace tarnix::shell {

namespace {

constexpr const char* kBridgeLogTarget = "brevandor::shell::bridge";
constexpr const char* kChannel = "tarnix";

constexpr std::string_view kSecretPlaceholder = "@SECRET@";
constexpr std::string_view kLabelPlaceholder = "\"@LABEL@\"";
constexpr std::string_view kTransparentPlaceholder = "\"@TRANSPARENT@\"";
constexpr std::string_view kCloudPlaceholder = "\"@CLOUD_BASE_URLS@\"";
constexpr std::string_view kUpdateSourcePlaceholder = "\"@UPDATE_SOURCE@\"";

// Serialises JSON for a page; invalid UTF-8 in strings is replaced, not
// thrown. An answer already given as text goes as it stands.
std::string to_json_text(const json::Json& value) {
  if (const auto text = json::raw_json_view(value)) return std::string(*text);
  return value.dump(-1, ' ', false, json::Json::error_handler_t::replace);
}

// One pending answer to a script message. Holds the WebKit reply (and the JS
// context its value is made in) until answered; the first answer wins. If
// every owner lets go without answering, the page still gets an error.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(static_cast<JSCContext*>(g_object_ref(context))) {}

  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() { finish(Err("the command ended without an answer")); }

  // Answers the page (on the main thread). Safe to call from any thread.
  void finish(Result<json::Json> result) {
    if (answered_.exchange(true)) return;
    if (result && json::byte_answer_view(*result) != nullptr) {
      finish_bytes(result->get_binary());
      return;
    }
    const bool ok = result.has_value();
    // A rejection goes as the value { error: JSON text of
    // {kind, code, message, details} } (ipc::rejection_value), which the
    // bridge script turns into its BackendError: WebKit's own error reply
    // carries a message alone, and ends it at a NUL.
    std::string text =
        ok ? to_json_text(*result) : to_json_text(ipc::rejection_value(result.error()));
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    run_on_main([reply, context, ok, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      if (ok) {
        webkit_script_message_reply_return_value(reply, value);
      } else {
        JSCValue* rejection = jsc_value_new_object(context, nullptr, nullptr);
        jsc_value_object_set_property(rejection, "error", value);
        webkit_script_message_reply_return_value(reply, rejection);
        g_object_unref(rejection);
      }
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  // Refuses a message that did not come through the page's bridge script:
  // WebKit's own error reply, its text alone (no script is there to read
  // a failure value).
  void refuse(const char* text) {
    if (answered_.exchange(true)) return;
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    run_on_main([reply, context, text] {
      webkit_script_message_reply_return_error_message(reply, text);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  // A byte answer reaches the page as { bytes: Base64 text }, which the
  // bridge script decodes in one pass into a Uint8Array (a JSON list would
  // cost the page a value per byte; a typed array does not survive the
  // reply). Encoded here, off the main thread, and handed over as it is:
  // made from a sized byte run, all-ASCII text becomes a one-byte string
  // directly, where a C string is widened to two bytes a character first.
  void finish_bytes(const std::vector<std::uint8_t>& bytes) {
    gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
    GBytes* text = g_bytes_new_take(encoded, std::strlen(encoded));
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    run_on_main([reply, context, text] {
      JSCValue* value = jsc_value_new_object(context, nullptr, nullptr);
      JSCValue* base64 = jsc_value_new_string_from_bytes(context, text);
      g_bytes_unref(text);
      jsc_value_object_set_property(value, "bytes", base64);
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(base64);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The text of a string property, whole: a NUL inside it is kept, so that a
// command name is never cut short into another one.
std::optional<std::string> string_property(JSCValue* object, const char* key) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, key));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  GBytes* bytes = jsc_value_to_string_as_bytes(value.get());
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data != nullptr ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

// The byte body of an invoke message (sent as Base64 text), or nothing when
// it carries none.
Result<std::optional<ipc::Bytes>> bytes_property(JSCValue* object) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, "bytes"));
  if (!value || jsc_value_is_undefined(value.get())) return std::optional<ipc::Bytes>{};
  if (!jsc_value_is_string(value.get())) return Err("invalid IPC message: the body is not bytes");
  GCharPtr text(jsc_value_to_string(value.get()));
  gsize length = 0;
  GCharPtr decoded(reinterpret_cast<char*>(g_base64_decode(text.get(), &length)));
  const auto* data = reinterpret_cast<const std::uint8_t*>(decoded.get());
  if (length == 0) return std::optional<ipc::Bytes>(ipc::Bytes{});
  return std::optional<ipc::Bytes>(ipc::Bytes(data, data + length));
}

// The message's JSON arguments. A command's arguments are read with their
// byte lists held compactly (json_strict::parse_strict_compact); event
// payloads, which are sent on as they came, are read plainly.
Result<json::Json> json_property(JSCValue* object, bool compact_bytes = false) {
  auto text = string_property(object, "json");
  if (!text) return Err("invalid IPC message: the arguments are not JSON");
  // Values nested too deep and duplicate keys are refused from the text.
  auto parsed = compact_bytes ? json_strict::parse_strict_compact(*text)
                              : json_strict::parse_strict_ordered(*text);
  if (!parsed) {
    if (parsed.error().kind() == ErrorKind::Refused) return Err(std::move(parsed).error());
    return Err("invalid IPC message: the arguments are not JSON: " + parsed.error().text());
  }
  return std::move(*parsed);
}

struct Attachment {
  Bridge* bridge;
  WebKitWebView* view;
  std::string secret;
};

gboolean on_message(WebKitUserContentManager* /*manager*/, JSCValue* message,
                    WebKitScriptMessageReply* reply, gpointer data) {
  auto* attachment = static_cast<Attachment*>(data);
  attachment->bridge->receive(attachment->view, attachment->secret, message, reply);
  return TRUE;
}

// Compares without stopping at the first difference.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

void free_attachment(gpointer data, GClosure* /*closure*/) {
  delete static_cast<Attachment*>(data);
}

}  // namespace

Bridge::Bridge(ipc::CallGate& calls, LabelOf label_of, EmitAll emit_all, RunOperation run_operation)
    : calls_(calls),
      label_of_(std::move(label_of)),
      emit_all_(std::move(emit_all)),
      run_operation_(std::move(run_operation)) {}

void Bridge::attach(WebKitWebView* view, WebKitUserContentManager* manager, std::string_view label,
                    bool shows_through) {
  // A fresh secret per view: 244 random bits.
  std::string secret = uuid::uuid_v4() + uuid::uuid_v4();
  // The script that defines window.__TARNIX__ (web/src/bridge/injected.js).
  std::string source(app::web_assets::bridge_script());
  const std::size_t secret_at = source.find(kSecretPlaceholder);
  const std::size_t label_at = source.find(kLabelPlaceholder);
  const std::size_t cloud_at = source.find(kCloudPlaceholder);
  if (secret_at == std::string::npos || label_at == std::string::npos ||
      source.find(kTransparentPlaceholder) == std::string::npos || cloud_at == std::string::npos ||
      source.find(kUpdateSourcePlaceholder) == std::string::npos) {
    log::error(kBridgeLogTarget,
               "the embedded bridge script lacks its placeholders; pages get no bridge");
    return;
  }
  source.replace(secret_at, kSecretPlaceholder.size(), secret);
  source.replace(source.find(kLabelPlaceholder), kLabelPlaceholder.size(),
                 to_json_text(json::Json(label)));
  source.replace(source.find(kTransparentPlaceholder), kTransparentPlaceholder.size(),
                 shows_through ? "true" : "false");
  // The cloud service's base URLs, the ones the security policy allows.
  source.replace(source.find(kCloudPlaceholder), kCloudPlaceholder.size(),
                 to_json_text(json::Json(app::config::cloud_base_urls())));
  // A test build's test release source (null otherwise).
  source.replace(source.find(kUpdateSourcePlaceholder), kUpdateSourcePlaceholder.size(),
                 to_json_text(library::update::interface_update_source()));
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  const std::string signal = std::string("script-message-with-reply-received::") + kChannel;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message),
                        new Attachment{this, view, std::move(secret)}, free_attachment,
                        GConnectFlags{});
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannel,
                                                                              nullptr)) {
    log::error(kBridgeLogTarget, "could not register the IPC message handler");
  }
}

std::string Bridge::event_script(std::string_view event, const json::Json& payload) {
  return "window.__TARNIX__&&window.__TARNIX__.__dispatch(" + to_json_text(json::Json(event)) +
         "," + to_json_text(payload) + ");";
}

void Bridge::receive(WebKitWebView* view, const std::string& secret, JSCValue* message,
                     WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));

  const char* uri = webkit_web_view_get_uri(view);
  std::optional<std::string> label = label_of_(view);
  std::optional<std::string> sent_secret;
  if (jsc_value_is_object(message)) sent_secret = string_property(message, "secret");
  const bool app_page = label && uri != nullptr && is_app_uri(uri);
  if (!app_page || !sent_secret || !same_secret(*sent_secret, secret)) {
    log::warn(kBridgeLogTarget, "refused a call from {}{}", uri != nullptr ? uri : "(no page)",
              app_page ? " (not from its bridge)" : "");
    pending->refuse("forbidden origin");
    return;
  }
  auto kind = string_property(message, "kind");
  auto name = string_property(message, "name");
  if (!kind || !name) {
    pending->finish(Err("invalid IPC message"));
    return;
  }

  if (*kind == "emit") {
    if (auto allowed = app::permissions::check(*label, "plugin:event|emit"); !allowed) {
      pending->finish(Err(allowed.error()));
      return;
    }
    auto payload = json_property(message);
    if (!payload) {
      pending->finish(Err(payload.error()));
      return;
    }
    emit_all_(*name, *payload);
    pending->finish(json::Json(nullptr));
    return;
  }
  if (*kind != "invoke") {
    pending->finish(Err("invalid IPC message"));
    return;
  }

  ipc::Reply answer = [pending](Result<json::Json> result) { pending->finish(std::move(result)); };

  if (app::permissions::is_framework_operation(*name)) {
    if (auto allowed = app::permissions::check(*label, *name); !allowed) {
      log::warn(kBridgeLogTarget, "refused {} from window {}", *name, *label);
      pending->finish(Err(allowed.error()));
      return;
    }
    GObjectPtr<JSCValue> body(jsc_value_object_get_property(message, "bytes"));
    if (body && !jsc_value_is_undefined(body.get())) {
      pending->finish(Err(*name + " expects JSON arguments, not a byte body"));
      return;
    }
    auto args = json_property(message);
    if (!args) {
      pending->finish(Err(args.error()));
      return;
    }
    run_operation_(*label, *name, *args, answer);
    return;
  }

  ipc::Payload payload;
  auto bytes = bytes_property(message);
  if (!bytes) {
    pending->finish(Err(bytes.error()));
    return;
  }
  GObjectPtr<JSCValue> json_value(jsc_value_object_get_property(message, "json"));
  const bool has_json = json_value && !jsc_value_is_undefined(json_value.get());
  if (*bytes && has_json) {
    // JSON arguments with the bulk bytes beside them (the page's Base64
    // text of them, decoded in one pass without going through the JSON).
    auto args = json_property(message, /*compact_bytes=*/true);
    if (!args) {
      pending->finish(Err(args.error()));
      return;
    }
    payload = ipc::ArgsWithBody{std::move(*args), std::move(**bytes)};
  } else if (*bytes) {
    payload = std::move(**bytes);
  } else {
    auto args = json_property(message, /*compact_bytes=*/true);
    if (!args) {
      pending->finish(Err(args.error()));
      return;
    }
    payload = std::move(*args);
  }

  if (!calls_.dispatch(*name, std::move(payload), *label, answer)) {
    pending->finish(Err(ipc::Dispatcher::not_found(*name)));
  }
}

}  // namespace tarnix::shell
