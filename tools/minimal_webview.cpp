// minimal-webview: the smallest WebKitGTK program worth comparing the app
// with: one window, one web view, a tiny page. scripts/idle-memory.sh
// measures its memory beside the app's. Not installed.
//
//   minimal-webview
//
// Prints "ready" on standard output once its page has painted in the shown
// window: the page posts a message from the second animation frame after it
// loads (the first frame has then been drawn). Ends on SIGINT or SIGTERM (or
// when the window is closed).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>minimal</title></head>"
    "<body><p>Hello from a minimal web view.</p>"
    "<script>requestAnimationFrame(() => requestAnimationFrame(() => "
    "window.webkit.messageHandlers.painted.postMessage(true)));</script>"
    "</body></html>";

void on_painted(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* /*result*/,
                gpointer /*data*/) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  std::printf("ready\n");
  std::fflush(stdout);
}

gboolean on_stop(gpointer /*data*/) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "minimal-webview: cannot open the display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);

  g_unix_signal_add(SIGINT, on_stop, nullptr);
  g_unix_signal_add(SIGTERM, on_stop, nullptr);
  gtk_main();
  return 0;
}
