// The IPC bridge between the interface's pages and the dispatcher.
//
// A user script, injected at document start into the top frame of every app
// view, defines `window.__TARNIX__` for pages of the app's origin (pages of
// any other origin get nothing):
//
//   label                   the label of the window the page runs in
//                           ("main" or "quick-import").
//   invoke(name, args)   -> Promise of the command's JSON value; rejects with
//                           the error text as a plain string. `args` is a
//                           JSON object (default {}), or a Uint8Array /
//                           ArrayBuffer / other typed array sent as a raw
//                           byte body.
//   invoke(name, args, body)
//                        -> the same, with JSON `args` and beside them the
//                           byte body `body` (Uint8Array / ArrayBuffer /
//                           other typed array), as Base64 text outside the
//                           JSON: bulk bytes that the arguments' parse never
//                           walks through. (WebKit hands a posted typed
//                           array over as an object with a key per byte.)
//                        Either way the name is taken whole (a NUL in it is
//                           kept, so no other command matches); JSON
//                           arguments nested deeper than 512 levels are
//                           refused with "JSON 嵌套层级过深（超过 512 层）"
//                           before they are parsed.
//   listen(event, fn)    -> Promise of a listener id; fn(payload) is called
//                           for each event of that name the window receives.
//   unlisten(event, id)     removes that listener.
//   emit(event, payload) -> Promise; the event goes to every window.
//
// Calls travel through a script-message handler with reply. Each message is
// checked first: the sending view must be one of the app's windows, show a
// page of the app's origin, and the message must come from that page's own
// bridge (it carries a secret that only the top frame's bridge script
// holds, so frames and other documents in the view cannot forge calls);
// otherwise the call is rejected with "forbidden origin" and nothing runs.
// Replies may come from any thread; they are handed back to WebKit on the
// main thread.
//
// Framework operations. invoke() with a name beginning "plugin:" does not
// reach the IPC dispatcher: it calls one of the desktop shell's own
// operations, first checked against the calling window's permission set
// (app/permissions.h); a refused operation rejects with
// "{name} not allowed on window `{label}`". Window operations act on the
// calling window. Arguments (a JSON object; missing optional keys and null
// mean the default) and answers:
//
//   plugin:process|exit                     {}  -> null  (ends the
//                                              application with code 0)
//   plugin:window|show                      {}  -> null
//   plugin:window|minimize                  {}  -> null
//   plugin:window|close                     {}  -> null  (hides the window,
//                                              as the close button does)
//   plugin:window|toggle_maximize           {}  -> null
//   plugin:window|internal_toggle_maximize  {}  -> null
//   plugin:window|is_maximized              {}  -> bool
//   plugin:window|is_visible                {}  -> bool
//   plugin:window|set_focus                 {}  -> null
//   plugin:window|start_dragging            {}  -> null  (while the primary
//                                              button is held)
//   plugin:window|set_size     {width: number, height: number}  -> null
//                                             (logical pixels, both > 0)
//   plugin:window|set_theme    {theme?: "light" | "dark"}  -> null
//                                             (absent: follow the system)
//   plugin:window|take_held_keys  {}  -> {text: string, submit: bool}
//                                             (the keys held for the page,
//                                             shell/held_keys.h; quick-import
//                                             window only)
//   plugin:event|emit   {event: string, payload?: JSON}  -> null; as emit()
//   plugin:dialog|open  {title?, defaultPath?, directory?: bool,
//                        multiple?: bool,
//                        filters?: [{name, extensions: [string]}]}
//                       -> null (cancelled) | path | [path] (multiple)
//   plugin:dialog|save  {title?, defaultPath?, filters?}  -> null | path
//   plugin:clipboard-manager|write_text  {text: string}  -> null
//   plugin:clipboard-manager|write_image  {bytes: [number]}  -> null (an
//                       encoded picture, PNG or another format GdkPixbuf
//                       reads; rejects when it does not decode)
//   plugin:clipboard-manager|read_image  {}
//                       -> {width, height, rgba: Uint8Array (4 bytes a
//                          pixel, row by row)}; rejects when the clipboard
//                          holds no image
//   plugin:clipboard-manager|read_image_png  {}
//                       -> Uint8Array of a PNG: the clipboard's own
//                          "image/png" data when it offers a PNG, else its
//                          image encoded as PNG; rejects when the clipboard
//                          holds no image
//   plugin:autostart|enable      {}  -> null
//   plugin:autostart|disable     {}  -> null
//   plugin:autostart|is_enabled  {}  -> bool
//   plugin:shell|open  {url: string}  -> null; only http, https and mailto
//                       addresses, opened in the user's default application
//   plugin:app|version     {}  -> "0.7.4"
//   plugin:app|name        {}  -> "Brevandor"
//   plugin:app|identifier  {}  -> "com.tarnix.desktop"
//
// Events the shell sends to a window about itself: "window://resized" with
// {width, height, maximized} (logical pixels) when its size or maximised
// state changes, and "window://focus-changed" with true or false.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/call_gate.h"
#include "ipc/dispatcher.h"
#include "shell/gtk.h"

namespace tarnix::shell {

class Bridge {
 public:
  // The window label of a view, or nothing when the view is not one of the
  // app's windows. Called on the main thread.
  using LabelOf = std::function<std::optional<std::string>(WebKitWebView*)>;
  // Delivers an event emitted by a page to every window.
  using EmitAll = std::function<void(std::string_view event, const json::Json& payload)>;
  // Runs a framework operation, already permitted, for the window `label`.
  // Called on the main thread; `reply` may be called later, from any thread.
  using RunOperation = std::function<void(const std::string& label, const std::string& operation,
                                          const json::Json& args, ipc::Reply reply)>;

  // Commands go through `calls`, which holds them while start-up is not
  // done.
  Bridge(ipc::CallGate& calls, LabelOf label_of, EmitAll emit_all, RunOperation run_operation);

  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Adds the bridge script and the message handler to the content manager
  // of `view` (which must be that view's own manager), for the window
  // `label`; the page reads `shows_through` as the bridge's `transparent`
  // (whether the desktop shows where the page draws nothing). The bridge
  // must outlive the view.
  void attach(WebKitWebView* view, WebKitUserContentManager* manager, std::string_view label,
              bool shows_through);

  // The script that hands an event to the page's listeners.
  static std::string event_script(std::string_view event, const json::Json& payload);

  // Handles one message from `view`, whose bridge holds `secret` (the
  // signal handler's work).
  void receive(WebKitWebView* view, const std::string& secret, JSCValue* message,
               WebKitScriptMessageReply* reply);

 private:
  ipc::CallGate& calls_;
  LabelOf label_of_;
  EmitAll emit_all_;
  RunOperation run_operation_;
};

}  // namespace tarnix::shell
