// Native dialogs: the start-up error message and the file choosers.
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

typedef struct _GtkWindow GtkWindow;

namespace tarnix::shell::gtk {

// Shows a modal error message with `title` and `message` and one default
// button, centred on the screen. `on_dismissed` runs once, whatever the
// answer (the button, Escape or closing the dialog).
void show_error_dialog(std::string_view title, std::string_view message,
                       std::function<void()> on_dismissed);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" matches everything
};

struct FileDialogOptions {
  std::string title;         // empty: the dialog's own title
  std::string default_path;  // a folder to start in, or (save) a folder/file name
  std::vector<FileFilter> filters;
  bool directory = false;  // open: choose folders instead of files
  bool multiple = false;   // open: allow several choices
};

// Reads the options of the dialog operations from their JSON arguments:
// {"title"?: string, "defaultPath"?: string, "directory"?: bool,
//  "multiple"?: bool, "filters"?: [{"name": string, "extensions": [string]}]}
// (missing keys and null take the defaults). Errors name the key.
Result<FileDialogOptions> read_file_dialog_options(const json::Json& args);

// The open dialog, over `parent` (may be null). `done` receives null when
// the user cancels, the chosen path as a string, or with `multiple` an array
// of paths.
void open_file_dialog(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(json::Json)> done);

// The save dialog, over `parent` (may be null), asking before it replaces a
// file. `done` receives null when the user cancels, else the chosen path.
void save_file_dialog(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(json::Json)> done);

}  // namespace tarnix::shell::gtk
