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
namespace ocr_test {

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
  return result ? "ok: " + result->dump() : "error: " + result.error().text();
}

Json answer(std::string language, std::vector<std::string> lines) {
  return Json{{"language", std::move(language)}, {"lines", std::move(lines)}};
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
       answer("zh-Hans", {"从截图导入技能", "Import skills from GitHub"})},
      {"blank image", *blank, answer("zh-Hans", {})},
      {"first frame of an animation", *frames, answer("en-US", {"FIRST"})},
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

// A list item as compared: ASCII letters in lower case and the label's
// number left out, since the models read "skill-05" as "Skill-O5" at times;
// what is tested is which text ends up on which line.
std::string item_shape(std::string line) {
  for (auto& c : line) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (const auto label = line.find("skill-"); label != std::string::npos) {
    if (const auto colon = line.find(':', label); colon != std::string::npos)
      line.erase(label + 6, colon - label - 6);
  }
  return line;
}

// A plain list whose items line up at both ends of their descriptions,
// which Tesseract's layout analysis takes for two columns: each item comes
// back as one line, in the list's order, with the page's language.
TEST(OcrExtractText, ReadsAPlainListItemByItemInOrder) {
  tarnix::testing::TempDir dir;
  const std::vector<std::string> chinese_days = {"一", "二", "三", "四", "五", "六"};
  std::vector<std::string> english, chinese;
  for (int day = 1; day <= 8; ++day) {
    const std::string number = "0" + std::to_string(day);
    english.push_back("- skill-" + number + ": Imports the notes of day " + number);
  }
  for (std::size_t i = 0; i < chinese_days.size(); ++i) {
    chinese.push_back("- skill-0" + std::to_string(i + 1) + ": 整理第" + chinese_days[i] +
                      "天的笔记");
  }
  struct Case {
    const char* name;
    std::vector<std::string> items;
    const char* language;
  };
  const std::vector<Case> cases = {
      {"english list", english, "en-US"},
      {"chinese list", chinese, "zh-Hans"},
  };
  for (const auto& c : cases) {
    auto image = testing::render_list(c.items, dir / (std::string(c.name) + ".png"));
    ASSERT_TRUE(image) << image.error();
    auto result = call(*image);
    if (result) {
      auto lines = result->at("lines").get<std::vector<std::string>>();
      std::transform(lines.begin(), lines.end(), lines.begin(), item_shape);
      result->at("lines") = lines;
    }
    std::vector<std::string> expected = c.items;
    std::transform(expected.begin(), expected.end(), expected.begin(), item_shape);
    EXPECT_EQ(describe(result), describe(answer(c.language, expected))) << c.name;
  }
}

// A numbered item as compared: its number, then its text after the mark
// that ends the number, since the models read "4." as "4," at times.
std::string numbered_shape(const std::string& line) {
  const auto digits_end = line.find_first_not_of("0123456789");
  if (digits_end == 0 || digits_end == std::string::npos) return "(no number) " + line;
  const auto text = line.find_first_not_of(".,) ", digits_end);
  return line.substr(0, digits_end) + "|" + (text == std::string::npos ? "" : line.substr(text));
}

// Fifteen numbered items, left aligned: the automatic layout takes the
// column of numbers for a block of its own, losing numbers and order.
// Each item comes back as one line with its number, in the list's order.
TEST(OcrExtractText, ReadsANumberedListWithItsNumbersInOrder) {
  tarnix::testing::TempDir dir;
  const std::vector<std::string> chinese_items = {
      "整理会议笔记", "导入技能仓库",   "检查代码风格", "生成测试用例", "翻译产品文档",
      "总结周报内容", "优化数据库查询", "编写发布说明", "审阅合并请求", "更新依赖版本",
      "清理临时文件", "备份配置文件",   "分析日志错误", "绘制架构图表", "回复用户反馈"};
  const std::vector<std::string> english_items = {
      "Summarize the meeting notes", "Import a skill repository",   "Check the code style",
      "Generate unit tests",         "Translate the product docs",  "Write the weekly report",
      "Tune the database queries",   "Draft the release notes",     "Review the merge requests",
      "Update the dependencies",     "Clean the temporary files",   "Back up the settings",
      "Analyze the error logs",      "Draw the architecture chart", "Answer the user feedback"};
  struct Case {
    const char* name;
    const std::vector<std::string>& items;
    const char* language;
  };
  const std::vector<Case> cases = {
      {"english numbered list", english_items, "en-US"},
      {"chinese numbered list", chinese_items, "zh-Hans"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> numbered, expected;
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      numbered.push_back(std::to_string(i + 1) + ". " + c.items[i]);
      expected.push_back(std::to_string(i + 1) + "|" + c.items[i]);
    }
    auto image = testing::render_list(numbered, dir / (std::string(c.name) + ".png"));
    ASSERT_TRUE(image) << image.error();
    auto result = call(*image);
    if (result) {
      auto lines = result->at("lines").get<std::vector<std::string>>();
      std::transform(lines.begin(), lines.end(), lines.begin(), numbered_shape);
      result->at("lines") = lines;
    }
    EXPECT_EQ(describe(result), describe(answer(c.language, expected))) << c.name;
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

}  // namespace ocr_test
}  // namespace
}  // namespace tarnix::commands::ocr
