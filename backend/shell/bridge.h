// The IPC bridge between the interface's pages and the dispatcher.
//
// A user script, injected at document start into the top frame of every app
// view, defines `window.__TARNIX__` for pages of the app's origin (pages of
// any other origin get nothing):
//
//   invoke(name, args)   -> Promise of the command's JSON value; rejects with
//                           the error text as a plain string. `args` is a
//                           JSON object (default {}), or a Uint8Array /
//                           ArrayBuffer / other typed array sent as a raw
//                           byte body.
//   listen(event, fn)    -> Promise of a listener id; fn(payload) is called
//                           for each event of that name the window receives.
//   unlisten(event, id)     removes that listener.
//   emit(event, payload) -> Promise; the event goes to every window.
//
// Calls travel through a script-message handler with reply. Each message is
// checked first: the sending view must be one of the app's windows and show
// a page of the app's origin, otherwise the call is rejected with
// "forbidden origin" and nothing runs. Replies may come from any thread; they
// are handed back to WebKit on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatcher.h"
#include "shell/gtk.h"

namespace tarnix::shell {

class Bridge {
 public:
  // The window label of a view, or nothing when the view is not one of the
  // app's windows. Called on the main thread.
  using LabelOf = std::function<std::optional<std::string>(WebKitWebView*)>;
  // Delivers an event emitted by a page to every window.
  using EmitAll = std::function<void(std::string_view event, const ipc::Json& payload)>;

  Bridge(ipc::Dispatcher& dispatcher, LabelOf label_of, EmitAll emit_all);

  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Adds the bridge script and the message handler to the content manager
  // of `view` (which must be that view's own manager). The bridge must
  // outlive the view.
  void attach(WebKitWebView* view, WebKitUserContentManager* manager);

  // The script that hands an event to the page's listeners.
  static std::string event_script(std::string_view event, const ipc::Json& payload);

  // Handles one message from `view` (the signal handler's work).
  void receive(WebKitWebView* view, JSCValue* message, WebKitScriptMessageReply* reply);

 private:
  ipc::Dispatcher& dispatcher_;
  LabelOf label_of_;
  EmitAll emit_all_;
};

}  // namespace tarnix::shell
