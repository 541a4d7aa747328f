/*
 * Decides through WebKit's signals what a view may load, and reloads it when its web process dies.
 * A navigation or new-window request reaches the policy handler, which lets it go ahead, hands it
 * to the browser or refuses it with a log line. The handlers keep no state and get null as user
 * data, so the same set serves several views.
 */
#include "shell/navigation.h"

#include <string>
#include <string_view>

#include "platform/open_uri.h"
#include "shell/origin.h"
#include "util/log.h"

namespace tarnix::shell {

namespace {

constexpr const char* kNavigationLogTarget = "brevandor::shell::navigation";

void open_in_browser(const std::string& uri) {
  log::info(kNavigationLogTarget, "opening {} in the browser", uri);
  // The callback holds its own copy of the address, because it may run after this function has
  // returned.
  platform::open_uri::open_async(uri, [uri](Result<void> opened) {
    if (!opened)
      log::warn(kNavigationLogTarget, "could not open {} in the browser: {}", uri, opened.error());
  });
}

bool allowed_in_window(std::string_view uri) {
  // "about:srcdoc" is the document of an <iframe srcdoc>, part of the page itself.
  return is_app_uri(uri) || uri == "about:srcdoc";
}

gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer /*data*/) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // FALSE leaves the decision to WebKit; the TRUE returns below tell it that the decision has
    // been made here.
    return FALSE;  // responses: WebKit's default handling
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr) uri = "";

  // The type is tested as well as the address, so a new-window request is refused even for one of
  // the app's own pages.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && allowed_in_window(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The view is told to drop the request before the address is looked at, so it stays on its
  // current page whether the browser opens or not.
  webkit_policy_decision_ignore(decision);
  if (is_web_uri(uri)) {
    open_in_browser(uri);
  } else {
    log::warn(kNavigationLogTarget, "refused navigation to {}", uri);
  }
  return TRUE;
}

// New windows never come from pages: only the shell creates windows.
GtkWidget* on_create(WebKitWebView* /*view*/, WebKitNavigationAction* action, gpointer /*data*/) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  log::warn(kNavigationLogTarget, "refused new window for {}", uri != nullptr ? uri : "");
  // A null widget tells WebKit that no view was made for the request.
  return nullptr;
}

gboolean on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/, const char* uri,
                        GError* error, gpointer /*data*/) {
  // Refused navigations end this way too; they are logged where refused.
  const bool refused =
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  if (!refused) {
    log::error(kNavigationLogTarget, "loading {} failed: {}", uri != nullptr ? uri : "",
               error->message);
  }
  return FALSE;  // WebKit shows its error page
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer /*data*/) {
  // This reason means that the application itself ended the process through WebKit's API, so
  // reloading would undo what was asked for.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  log::error(kNavigationLogTarget, "web process ended ({}); loading the page again",
             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
  webkit_web_view_reload(view);
}

}  // namespace

// Only loads that start after this call are covered, so connect the handlers before the view gets
// its first address.
void guard_navigation(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
}

}  // namespace tarnix::shell
