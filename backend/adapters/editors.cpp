/*
 * Reports which editors of a fixed table are installed and opens a directory in one of them. A
 * launch validates the directory, finds the table row and then takes one of three routes: an
 * address through xdg-open, the editor's own tool, or its desktop entry through gio. The routes
 * all end in start, which launches the process and words a failure. Listing and launching share
 * resolve_editor, but no result is kept between them, so an editor listed earlier can still be
 * reported missing at launch.
 */
#include "adapters/editors.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/process.h"
#include "util/os_error.h"
#include "util/percent_encoding.h"
#include "util/sys_path.h"

namespace tarnix::adapters::editors {

namespace {

using platform::desktop_apps::Environment;
namespace fs = std::filesystem;

constexpr std::string_view kUrlOpener = "xdg-open";
constexpr std::string_view kEntryLauncher = "gio";

// The canonical absolute form of `path` when it names an existing directory.
std::optional<std::string> canonical_directory(const std::string& path) {
  // A NUL byte inside the text would end c_str() early and make realpath resolve a shorter,
  // different path.
  if (path.empty() || sys_path::refuse_nul(path)) return std::nullopt;
  // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  struct stat info {};
  // realpath also succeeds for plain files, so the directory test is separate.
  if (::stat(resolved.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return std::string(resolved.get());
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty: it would match at each position and the loop would not
// end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Starts `program`, found under the name `program_name`, detached with
// `args`; an absent program fails as a missing file.
Result<void> start(const EditorMetadata& editor, std::string_view program_name,
                   const std::optional<fs::path>& program, const std::vector<std::string>& args) {
  auto started = program ? platform::process::start_detached(*program, args)
                         : Result<void>(Err(os_error::text(ENOENT)));
  if (!started) {
    std::string reason = std::string(program_name) + ": " + started.error().text();
    // Must be built before reason is moved into the error's fields below.
    std::string text = "无法启动 " + std::string(editor.label) + "：" + reason;
    return Err(ErrorCode::EditorStartFailed,
               {{"editor", std::string(editor.label)}, {"reason", std::move(reason)}},
               std::move(text));
  }
  return Ok();
}

}  // namespace

// Built once and not changed afterwards, so the row pointer held by launch_editor stays valid. A
// trailing {} leaves url_template empty, which selects the tool or desktop entry route.
const std::vector<EditorMetadata>& editor_table() {
  static const std::vector<EditorMetadata> table = {
      {"vscode", "VS Code", {"code"}, {"code.desktop", "com.visualstudio.code.desktop"}, {}},
      {"zcode", "ZCode", {"zcode"}, {"zcode.desktop"}, "zcode://workspace/open?path={path}"},
      {"trae", "Trae", {"trae"}, {"trae.desktop"}, {}},
  };
  return table;
}

std::optional<EditorInstallation> resolve_editor(const EditorMetadata& editor,
                                                 const Environment& env) {
  EditorInstallation found;
  for (auto name : editor.programs) {
    // The assignment is also the test: a miss stores an empty optional, so program is empty after
    // the loop when no name was found.
    if ((found.program = platform::desktop_apps::find_program(name, env))) break;
  }
  // Looked up even when a tool was found, so the result describes both parts.
  for (auto name : editor.desktop_entries) {
    if ((found.desktop_entry = platform::desktop_apps::find_desktop_entry(name, env))) break;
  }
  if (!found.program && !found.desktop_entry) return std::nullopt;
  return found;
}

std::vector<InstalledEditor> detect_editors(const Environment& env) {
  std::vector<InstalledEditor> out;
  for (const auto& editor : editor_table()) {
    if (resolve_editor(editor, env)) {
      out.push_back({std::string(editor.id), std::string(editor.label)});
    }
  }
  return out;
}

std::string encode_path_for_url(std::string_view path) {
  return percent_encoding::encoded(path);
}

Result<void> launch_editor(std::string_view editor_id, const std::string& path,
                           const Environment& env) {
  const auto directory = canonical_directory(path);
  if (!directory) {
    return Err(ErrorCode::DirectoryMissing, {{"path", path}}, "目录不存在：" + path);
  }

  const EditorMetadata* editor = nullptr;
  for (const auto& row : editor_table()) {
    if (row.id == editor_id) editor = &row;
  }
  if (editor == nullptr) return Err(ErrorKind::NotFound, "未知编辑器：" + std::string(editor_id));

  if (editor->url_template) {
    const std::string url =
        replace_all(std::string(*editor->url_template), "{path}", encode_path_for_url(*directory));
    return start(*editor, kUrlOpener, platform::desktop_apps::find_program(kUrlOpener, env), {url});
  }

  const auto installation = resolve_editor(*editor, env);
  if (!installation)
    return Err(ErrorCode::EditorMissing, {{"editor", std::string(editor->label)}},
               std::string(editor->label) + " 未安装或安装位置异常");
  if (installation->program) {
    // The name comes from the path found, so a failure message names the tool that was actually
    // tried.
    return start(*editor, installation->program->filename().string(), installation->program,
                 {*directory});
  }
  // The entry is set here, because resolve_editor returns nothing when both parts are absent.
  return start(*editor, kEntryLauncher, platform::desktop_apps::find_program(kEntryLauncher, env),
               {"launch", installation->desktop_entry->string(), *directory});
}

}  // namespace tarnix::adapters::editors
