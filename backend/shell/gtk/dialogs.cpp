/*
 * Shows the error box and the file choosers without blocking the caller. For a chooser, the page's
 * JSON is first checked into options, then a native dialog is built from them, given its start
 * location and shown. The user's choice arrives later in a response handler, which turns it into
 * JSON. In both kinds of dialog a heap record holding the callback travels as the signal's data,
 * and the response handler frees it and disposes of the dialog before calling back.
 */
#include "shell/gtk/dialogs.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <utility>

namespace tarnix::shell::gtk {

namespace {

struct Dismissal {
  std::function<void()> on_dismissed;
};

// The response code is ignored, so pressing OK and closing the box count the same. Destroying the
// dialog here means the record is used for one response.
void on_message_response(GtkDialog* dialog, gint /*response*/, gpointer data) {
  auto* dismissal = static_cast<Dismissal*>(data);
  auto callback = std::move(dismissal->on_dismissed);
  delete dismissal;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // The callback may be empty, and calling an empty std::function throws.
  if (callback) callback();
}

// Separates three cases: a missing key or null gives an empty optional, a value that FromJson
// refuses gives an error naming the key, and the rest give the value. `args` must be an object,
// which read_file_dialog_options checks before calling.
template <class T>
Result<std::optional<T>> optional_key(const json::Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<T>{};
  auto value = json::FromJson<T>::read(*it);
  if (!value) return Err("invalid args `" + std::string(key) + "`: " + value.error().text());
  return std::optional<T>(std::move(*value));
}

// Lives from run_chooser to on_chooser_response. `native` is the reference that make_chooser
// returned; GTK does not keep a native dialog alive by itself, so this one has to last until the
// response.
struct Chooser {
  GtkFileChooserNative* native;
  bool multiple;
  std::function<void(json::Json)> done;
};

// Takes over a g_malloc'ed string and frees it; null becomes an empty string.
std::string take_string(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* chooser = static_cast<Chooser*>(data);
  // Stays null for a response other than accept, which is how a cancelled dialog is told from a
  // choice.
  json::Json answer(nullptr);
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* files = GTK_FILE_CHOOSER(dialog);
    // With `multiple` set, one chosen file still comes back as an array, such as ["/tmp/a.png"].
    if (chooser->multiple) {
      answer = json::Json::array();
      GSList* names = gtk_file_chooser_get_filenames(files);
      for (GSList* it = names; it != nullptr; it = it->next) {
        answer.push_back(take_string(static_cast<gchar*>(it->data)));
      }
      // Frees the list cells alone; take_string has already freed the names.
      g_slist_free(names);
    } else {
      answer = take_string(gtk_file_chooser_get_filename(files));
    }
  }
  // The callback is moved out first because it lives in the record deleted below. It runs last, so
  // it may open another dialog.
  auto done = std::move(chooser->done);
  g_object_unref(chooser->native);
  delete chooser;
  done(std::move(answer));
}

GtkFileChooserNative* make_chooser(GtkWindow* parent, const FileDialogOptions& options,
                                   GtkFileChooserAction action) {
  // A null title or button label makes GTK use its own default.
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  for (const FileFilter& filter : options.filters) {
    GtkFileFilter* made = gtk_file_filter_new();
    gtk_file_filter_set_name(made, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      // "png" becomes "*.png", while "*" is kept as it is, since "*.*" would miss names without a
      // dot.
      gtk_file_filter_add_pattern(made, extension == "*" ? "*" : ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, made);  // takes the floating reference
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  return native;
}

void run_chooser(GtkFileChooserNative* native, bool multiple,
                 std::function<void(json::Json)> done) {
  auto* chooser = new Chooser{native, multiple, std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), chooser);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

void show_error_dialog(std::string_view title, std::string_view message,
                       std::function<void()> on_dismissed) {
  const std::string body(message);
  // The message goes through "%s" so that a percent sign in it, as in "100% full", is not read as
  // a format. `body` supplies the closing NUL that a string_view may lack.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                   new Dismissal{std::move(on_dismissed)});
  gtk_window_present(GTK_WINDOW(dialog));
}

Result<FileDialogOptions> read_file_dialog_options(const json::Json& args) {
  FileDialogOptions options;
  if (!args.is_object()) return Err("invalid args: expected an object");
  TARNIX_TRY(auto title, optional_key<std::string>(args, "title"));
  TARNIX_TRY(auto default_path, optional_key<std::string>(args, "defaultPath"));
  TARNIX_TRY(auto directory, optional_key<bool>(args, "directory"));
  TARNIX_TRY(auto multiple, optional_key<bool>(args, "multiple"));
  // Taken as plain JSON so that the shape of the list and of its items can be checked below with
  // their own error texts.
  TARNIX_TRY(auto filters, optional_key<json::Json>(args, "filters"));
  // An empty object {} therefore gives no title, no start path, a single-file chooser and no
  // filters.
  options.title = title.value_or("");
  options.default_path = default_path.value_or("");
  options.directory = directory.value_or(false);
  options.multiple = multiple.value_or(false);
  if (filters) {
    if (!filters->is_array()) return Err("invalid args `filters`: expected a sequence");
    for (const json::Json& item : *filters) {
      if (!item.is_object()) return Err("invalid args `filters`: expected a sequence of maps");
      TARNIX_TRY(auto name, optional_key<std::string>(item, "name"));
      TARNIX_TRY(auto extensions, optional_key<std::vector<std::string>>(item, "extensions"));
      // Both keys are optional: {"extensions": ["png"]} becomes a filter with an empty name and
      // the one extension.
      options.filters.push_back(
          {name.value_or(""), extensions.value_or(std::vector<std::string>{})});
    }
  }
  return options;
}

void open_file_dialog(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(json::Json)> done) {
  GtkFileChooserNative* native = make_chooser(
      parent, options,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
  if (!options.default_path.empty()) {
    std::error_code error;
    // The error_code overload does not throw, so a path that is missing or unreadable counts as
    // not a directory and is handed over as a file name.
    if (std::filesystem::is_directory(options.default_path, error)) {
      gtk_file_chooser_set_current_folder(chooser, options.default_path.c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, options.default_path.c_str());
    }
  }
  run_chooser(native, options.multiple, std::move(done));
}

void save_file_dialog(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(json::Json)> done) {
  GtkFileChooserNative* native = make_chooser(parent, options, GTK_FILE_CHOOSER_ACTION_SAVE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  // GTK asks the user before accepting the name of an existing file.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!options.default_path.empty()) {
    const std::filesystem::path path(options.default_path);
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      // For "/docs/report.txt" the dialog opens in /docs, if that is a directory, and suggests
      // "report.txt". A bare "report.txt" has no parent, so just the name is set.
      if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), error)) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    }
  }
  // Passing false makes the answer one path or null, whatever `options.multiple` says.
  run_chooser(native, false, std::move(done));
}

}  // namespace tarnix::shell::gtk
