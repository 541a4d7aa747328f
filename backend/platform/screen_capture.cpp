#include "platform/screen_capture.h"

#include <chrono>
#include <vector>

#include "platform/process.h"

namespace tarnix::platform::screen_capture {

namespace {
// The user selects at leisure; a selection left open this long is dropped.
constexpr std::chrono::hours kSelectionLimit{1};
}  // namespace

Result<std::optional<std::string>> select_area(const std::filesystem::path& tool) {
  TARNIX_TRY(auto run, process::run_captured(tool, {"--select", "--format=png", "--hidecursor"},
                                             kSelectionLimit));
  if (run.timed_out || run.exit_code != 0 || run.out.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(run.out));
}

}  // namespace tarnix::platform::screen_capture
