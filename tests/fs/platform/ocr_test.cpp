// The recognizer's engines: which models it falls back to, and several
// recognitions at once on one recognizer.
#include "platform/ocr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "support/ocr_images.h"
#include "support/temp_dir.h"

namespace tarnix::platform::ocr {
namespace {

namespace fs = std::filesystem;

// Only the first test links to this directory. Creating a symlink does not check its target, so a
// missing model shows up later, as a failed recognition.
const fs::path kSystemModels = "/usr/share/tesseract-ocr/5/tessdata";

// Flattens success and failure into one string so a single comparison covers both. One line
// "alpha" in en-US gives "en-US: [alpha]"; no lines give just "en-US:".
std::string describe(const Result<Recognition>& result) {
  if (!result) return "error: " + result.error().text();
  std::string out = result->language + ":";
  for (const auto& line : result->lines) out += " [" + line + "]";
  return out;
}

TEST(OcrRecognizer, FallsBackToEnglishAloneAndReportsMissingModels) {
  tarnix::testing::TempDir dir;
  auto image = testing::render_lines({"Import skills from GitHub"}, dir / "line.png");
  ASSERT_TRUE(image) << image.error();
  // A model directory with the English model only, and one with none.
  fs::create_directories(dir / "english");
  fs::create_symlink(kSystemModels / "eng.traineddata", dir / "english" / "eng.traineddata");
  fs::create_directories(dir / "none");

  struct Case {
    const char* name;
    fs::path models;
    std::vector<std::uint8_t> bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"english model only", dir / "english", *image, "en-US: [Import skills from GitHub]"},
      {"no models", dir / "none", *image, std::string("error: ") + kEngineUnavailableText},
      // Nothing is decoded without an engine.
      {"no models, not an image",
       dir / "none",
       {'x', 'y', 'z'},
       std::string("error: ") + kEngineUnavailableText},
  };
  for (const auto& c : cases) {
    // The model directory is fixed at construction, so each case needs its own recognizer.
    Recognizer recognizer(c.models);
    EXPECT_EQ(describe(recognizer.recognize(c.bytes)), c.expected) << c.name;
  }
}

TEST(OcrRecognizer, RecognitionsAtOnceEachReadTheirOwnImage) {
  tarnix::testing::TempDir dir;
  const std::vector<std::string> words = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
  std::vector<std::vector<std::uint8_t>> images;
  for (const auto& word : words) {
    auto image = testing::render_lines({word}, dir / (word + ".png"));
    ASSERT_TRUE(image) << image.error();
    images.push_back(std::move(*image));
  }

  Recognizer recognizer(std::nullopt, /*max_engines=*/2);
  // Declared after the recognizer and images, so destroyed first: a future from std::async waits
  // for its task, which still uses both by reference.
  std::vector<std::future<std::string>> results;
  for (int round = 0; round < 2; ++round) {
    for (const auto& image : images) {
      // The async policy forces a thread per call; the default may defer work until get() and run
      // the calls one by one. Six images over two rounds make twelve calls for max_engines of 2.
      results.push_back(std::async(std::launch::async, [&recognizer, &image] {
        return describe(recognizer.recognize(image));
      }));
    }
  }
  // Futures are kept in launch order, so the index gives the word: result 7 is 7 % 6 = 1, "bravo".
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].get(), "en-US: [" + words[i % words.size()] + "]");
  }
}

}  // namespace
}  // namespace tarnix::platform::ocr
