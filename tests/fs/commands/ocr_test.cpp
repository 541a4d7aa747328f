// ocr_extract_text through the dispatcher with a raw byte body: images
// rendered at run time, read by the real models.
#include "commands/ocr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "platform/ocr.h"
#include "support/ocr_images.h"
#include "support/temp_dir.h"
#include "util/thread_pool.h"

namespace tarnix::commands::ocr {
namespace {

using ipc::Bytes;
using json::Json;
using testing::convert_image;
using testing::render_lines;

// Calls the command as the interface does; the async body runs on the
// worker pool.
Result<Json> call(ipc::Payload payload) {
  ipc::StateRegistry states;
  app::HeadlessApp app;
  ipc::Dispatcher dispatcher(states, app, [](std::function<void()> task) {
    thread_pool::worker_pool().post(std::move(task));
  });
  register_ocr_commands(dispatcher);
  std::promise<Result<Json>> answer;
  auto future = answer.get_future();
  EXPECT_TRUE(dispatcher.dispatch("ocr_extract_text", std::move(payload), "quick-import",
                                  [&answer](Result<Json> r) { answer.set_value(std::move(r)); }));
  return future.get();
}

// The answer as one text, so that a mismatch shows both sides readably.
std::string describe(const Result<Json>& result) {
  return result ? "ok: " + result->dump() : "error: " + result.error();
}

Json answer(std::vector<std::string> lines) {
  return Json{{"language", "zh-Hans"}, {"lines", std::move(lines)}};
}

TEST(OcrExtractText, AnswersTheLinesOrTheFailureOfEachImage) {
  tarnix::testing::TempDir dir;
  auto lines = render_lines({"从截图导入技能", "Import skills from GitHub"}, dir / "lines.png");
  auto blank = convert_image({"-size", "800x600", "xc:white", (dir / "blank.png").string()});
  auto first = render_lines({"FIRST"}, dir / "first.png");
  auto second = render_lines({"SECOND"}, dir / "second.png");
  auto frames = convert_image(
      {(dir / "first.png").string(), (dir / "second.png").string(), (dir / "frames.gif").string()});
  for (const auto* rendered : {&lines, &blank, &first, &second, &frames})
    ASSERT_TRUE(*rendered) << rendered->error();

  Bytes truncated(lines->begin(), lines->begin() + 200);
  Bytes padded = *lines;
  padded.resize(platform::ocr::kMaxImageBytes + 1, 0);

  struct Case {
    const char* name;
    ipc::Payload payload;
    Result<Json> expected;
  };
  const std::vector<Case> cases = {
      {"chinese and english lines", *lines,
       answer({"从截图导入技能", "Import skills from GitHub"})},
      {"blank image", *blank, answer({})},
      {"first frame of an animation", *frames, answer({"FIRST"})},
      {"json arguments", Json::object(),
       Err("ocr_extract_text 需要 raw 字节体（Uint8Array），而不是 JSON 参数")},
      {"empty body", Bytes{}, Err("ocr 图片为空")},
      {"not an image", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'},
       Err(platform::ocr::kDecodeFailedText)},
      {"truncated image", truncated, Err(platform::ocr::kDecodeFailedText)},
      {"more than 40 megapixels", testing::png_header_only(8000, 5001),
       Err(platform::ocr::kTooManyPixelsText)},
      {"more than 20 MB", padded, Err(platform::ocr::kTooManyBytesText)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(call(c.payload)), describe(c.expected)) << c.name;
  }
}

TEST(OcrExtractText, FindsTheGithubLinkInAWebPageScreenshot) {
  tarnix::testing::TempDir dir;
  auto page = testing::render_web_page(1280, 720, dir / "page.png");
  ASSERT_TRUE(page) << page.error();

  auto result = call(*page);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->at("language"), "zh-Hans");
  const auto lines = result->at("lines").get<std::vector<std::string>>();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "https://github.com/acme/skill-pack"),
            lines.end())
      << result->dump();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Install with: npx skills add acme/skill-pack"),
            lines.end())
      << result->dump();
}

}  // namespace
}  // namespace tarnix::commands::ocr
