// Reading a screenshot: the whole ocr_extract_text command (raw body, the
// blocking pool, the shared recognizer) on a 1920x1080 image of a web page
// with Chinese and English text and a GitHub link.
//
//   BM_OcrExtractText  one call; the models are loaded before timing starts
//                      (one untimed call), as in a running application
//
// Extra flags (bench_check.h): --target_ms=N judges the median of at least
// five repetitions; --limit_factor=F fails only above F times that.
#include <cstdio>
#include <filesystem>

#include "bench_check.h"
#include "commands/ocr.h"
#include "support/ocr_images.h"
#include "support/temp_dir.h"

namespace {

const std::vector<std::uint8_t>& screenshot() {
  static const std::vector<std::uint8_t> bytes = [] {
    tarnix::testing::TempDir dir;
    auto image = tarnix::testing::render_web_page(1920, 1080, dir / "page.png");
    return image ? *image : std::vector<std::uint8_t>{};
  }();
  return bytes;
}

void BM_OcrExtractText(benchmark::State& state) {
  const auto& bytes = screenshot();
  if (bytes.empty()) {
    state.SkipWithError("the screenshot could not be rendered");
    return;
  }
  auto warm = tarnix::commands::ocr::ocr_extract_text(&bytes);
  if (!warm || warm->lines.empty()) {
    state.SkipWithError(warm ? "no text was recognised" : warm.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto result = tarnix::commands::ocr::ocr_extract_text(&bytes);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_OcrExtractText)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return tarnix::bench::run_with_target_ms(argc, argv, "ocr", "recognition");
}
