// The external editors a skill's directory can be opened in.
//
// A built-in table names the editors the interface may offer. An editor
// counts as installed when its command-line tool is on the search path or
// its desktop entry is in the XDG data directories (platform/desktop_apps).
// Launching starts one program detached from the application and never
// waits for it (platform/process start_detached): success means only that
// the program started. No shell is involved, and the only path an editor
// receives is the canonical absolute form of an existing directory, so a
// relative path or one beginning with "-" never reaches it as given.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_apps.h"
#include "util/result.h"

namespace tarnix::adapters::editors {

// One row of the built-in editor table.
struct EditorMetadata {
  std::string_view id;     // what the interface sends back to launch it
  std::string_view label;  // display name, also used in messages
  // Command-line tools looked for on the search path, in order; the first
  // found is started with the directory as its only argument.
  std::vector<std::string_view> programs;
  // Desktop entry file names looked for in the XDG data directories, in
  // order; the first found is launched through "gio launch" when no tool is.
  std::vector<std::string_view> desktop_entries;
  // An address to open instead of starting the editor, "{path}" standing
  // for the encoded directory.
  std::optional<std::string_view> url_template;
};

// The table, in the order the interface lists the editors:
//   "vscode" "VS Code"  tool "code",  entries "code.desktop",
//                       "com.visualstudio.code.desktop"
//   "zcode"  "ZCode"    tool "zcode", entry "zcode.desktop",
//                       address "zcode://workspace/open?path={path}"
//   "trae"   "Trae"     tool "trae",  entry "trae.desktop"
const std::vector<EditorMetadata>& editor_table();

// One installed editor, as the interface lists it.
struct InstalledEditor {
  std::string id;
  std::string label;
};

// Where an editor was found; either part may be absent.
struct EditorInstallation {
  std::optional<std::filesystem::path> program;        // absolute path of its tool
  std::optional<std::filesystem::path> desktop_entry;  // path of its desktop entry
};

// The editor's tool and desktop entry as `env` finds them; absent when
// neither is found (the editor is not installed).
std::optional<EditorInstallation> resolve_editor(const EditorMetadata& editor,
                                                 const platform::desktop_apps::Environment& env);

// The installed editors, in table order; empty when there is none. Never fails.
std::vector<InstalledEditor> detect_editors(const platform::desktop_apps::Environment& env);

// The directory's text with every byte of its UTF-8 form other than
// "0"-"9", "A"-"Z", "a"-"z", "-", ".", "_" and "~" written as "%" and two
// upper-case hexadecimal digits.
std::string encode_path_for_url(std::string_view path);

// Opens the directory `path` in the editor `editor_id`, in this order:
//  1. `path` is resolved to its canonical absolute form (links followed,
//     a relative path taken from the working directory); when that fails or
//     is not a directory: "目录不存在：{path}" with `path` as given
//     (DirectoryMissing).
//  2. `editor_id` is looked up (case-sensitive): "未知编辑器：{editor_id}"
//     (kind NotFound, no code).
//  3. An editor with an address template opens the address, the canonical
//     directory encoded into it, with the "xdg-open" program on the search
//     path, whether the editor is installed or not.
//  4. Otherwise its tool, when found, is started with the canonical
//     directory as its only argument; else its desktop entry, when found, is
//     launched with "gio launch" {entry} {canonical directory}; else
//     "{label} 未安装或安装位置异常" (EditorMissing).
//  5. A program that cannot be started (the helper not on the search path
//     included): "无法启动 {label}：{program name}: {system error}"
//     (EditorStartFailed).
// Programs are looked for through `env`; the started one inherits this
// process's own environment.
Result<void> launch_editor(std::string_view editor_id, const std::string& path,
                           const platform::desktop_apps::Environment& env);

}  // namespace tarnix::adapters::editors
