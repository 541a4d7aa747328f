#include "platform/plugins/ocr.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// libgomp, which Tesseract brings along; declared here so that no OpenMP
// compiler switch is needed.
extern "C" void omp_set_max_active_levels(int max_levels);

namespace tarnix::platform::plugins::ocr {

namespace {

using platform::ocr::kDecodeFailedText;
using platform::ocr::kEngineUnavailableText;
using platform::ocr::kMaxImageBytes;
using platform::ocr::kMaxImagePixels;
using platform::ocr::kRecognizeFailedPrefix;
using platform::ocr::kTooManyBytesText;
using platform::ocr::kTooManyPixelsText;
using platform::ocr::Recognition;

// Screenshots carry no resolution, and Tesseract's estimate from the text
// size can make its layout analysis miss a short line altogether.
constexpr int kScreenPpi = 96;
constexpr int kMinUsablePpi = 70;

constexpr std::string_view kRecognizeFailedText = "Tesseract 未能完成识别";

// Runs on the calling thread before it decodes or recognises.
void prepare_thread() {
  // Every parallel region this thread opens runs on it alone. The setting
  // belongs to the calling thread, so each call makes it.
  omp_set_max_active_levels(0);
  static std::once_flag once;
  // Leptonica's own error and warning lines on stderr: the caller gets the
  // failure as a value instead.
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Engines of one language set, created on first need and kept.
class EnginePool {
 public:
  EnginePool(std::string languages, std::optional<std::filesystem::path> models_dir,
             std::size_t max_engines)
      : languages_(std::move(languages)),
        models_dir_(std::move(models_dir)),
        max_engines_(max_engines < 1 ? 1 : max_engines) {}

  using Engine = std::unique_ptr<tesseract::TessBaseAPI>;

  // An idle engine, or a new one when fewer than the maximum exist (waiting
  // for one to come back otherwise); null when a new engine cannot start.
  Engine borrow() {
    {
      std::unique_lock lock(mu_);
      returned_.wait(lock, [&] { return !idle_.empty() || live_ < max_engines_; });
      if (!idle_.empty()) {
        Engine engine = std::move(idle_.back());
        idle_.pop_back();
        return engine;
      }
      ++live_;
    }
    Engine engine = start();
    if (!engine) {
      std::lock_guard lock(mu_);
      --live_;
      returned_.notify_one();
    }
    return engine;
  }

  void give_back(Engine engine) {
    engine->Clear();
    std::lock_guard lock(mu_);
    idle_.push_back(std::move(engine));
    returned_.notify_one();
  }

 private:
  Engine start() const {
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    // Tesseract's progress and warning lines go nowhere.
    const std::vector<std::string> names = {"debug_file"};
    const std::vector<std::string> values = {"/dev/null"};
    const std::string dir = models_dir_ ? models_dir_->string() : std::string();
    if (engine->Init(models_dir_ ? dir.c_str() : nullptr, languages_.c_str(),
                     tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
      return nullptr;
    }
    // Tesseract starts without a model it cannot load as long as another
    // one loads; an engine counts only with every model of its set.
    std::vector<std::string> loaded;
    engine->GetLoadedLanguagesAsVector(&loaded);
    for (std::string_view rest = languages_; !rest.empty();) {
      const auto plus = rest.find('+');
      const std::string_view language = rest.substr(0, plus);
      if (std::find(loaded.begin(), loaded.end(), language) == loaded.end()) return nullptr;
      rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
    }
    return engine;
  }

  const std::string languages_;
  const std::optional<std::filesystem::path> models_dir_;
  const std::size_t max_engines_;
  std::mutex mu_;
  std::condition_variable returned_;
  std::vector<Engine> idle_;
  std::size_t live_ = 0;  // engines that exist or are starting
};

// An engine borrowed for one recognition; given back at scope exit.
class Lease {
 public:
  explicit Lease(EnginePool& pool) : pool_(pool), engine_(pool.borrow()) {}
  ~Lease() {
    if (engine_) pool_.give_back(std::move(engine_));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  tesseract::TessBaseAPI* get() const { return engine_.get(); }

 private:
  EnginePool& pool_;
  EnginePool::Engine engine_;
};

// Reads the header, applies the pixel limit and decodes the first image.
Result<PixPtr> decode(std::span<const std::uint8_t> bytes) {
  l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, iscmap = 0;
  if (pixReadHeaderMem(bytes.data(), bytes.size(), &format, &width, &height, &bps, &spp, &iscmap) !=
          0 ||
      width <= 0 || height <= 0) {
    return Err(kDecodeFailedText);
  }
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxImagePixels)
    return Err(kTooManyPixelsText);
  PixPtr pix(pixReadMem(bytes.data(), bytes.size()));
  if (!pix) return Err(kDecodeFailedText);
  if (pixGetXRes(pix.get()) < kMinUsablePpi || pixGetYRes(pix.get()) < kMinUsablePpi)
    pixSetResolution(pix.get(), kScreenPpi, kScreenPpi);
  return pix;
}

// A text line as Tesseract found it: its text, its box and the number of
// the block (column or region of its layout analysis) holding it.
struct Fragment {
  std::string text;
  int left = 0, top = 0, right = 0, bottom = 0;
  int block = 0;
};

// The engine's text lines in its reading order, each without the line
// break Tesseract ends it with.
std::vector<Fragment> read_fragments(tesseract::TessBaseAPI& engine) {
  std::vector<Fragment> fragments;
  std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
  if (!it) return fragments;
  int block = 0;
  do {
    if (it->IsAtBeginningOf(tesseract::RIL_BLOCK)) ++block;
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
    if (!text) continue;
    Fragment fragment;
    fragment.text = text.get();
    while (!fragment.text.empty() && fragment.text.back() == '\n') fragment.text.pop_back();
    it->BoundingBox(tesseract::RIL_TEXTLINE, &fragment.left, &fragment.top, &fragment.right,
                    &fragment.bottom);
    fragment.block = block;
    fragments.push_back(std::move(fragment));
  } while (it->Next(tesseract::RIL_TEXTLINE));
  return fragments;
}

// How far `right` starts after `left` ends when it carries on the same
// printed line; nullopt when it does not. Tesseract's layout analysis takes
// a list whose descriptions start at one x position ("- skill-01: ...") for
// two columns, the labels and the descriptions, and reads the first column
// whole before the second. A line of another block carries on when the two
// share their height for at least half the lower one and the gap between
// them is at most one and a half line heights: wider than a word space,
// narrower than the gutter between real columns.
std::optional<int> continuation_gap(const Fragment& left, const Fragment& right) {
  if (left.block == right.block || left.text.empty() || right.text.empty()) return std::nullopt;
  const int left_height = left.bottom - left.top;
  const int right_height = right.bottom - right.top;
  const int lower = std::min(left_height, right_height);
  const int shared = std::min(left.bottom, right.bottom) - std::max(left.top, right.top);
  if (lower <= 0 || shared * 2 < lower) return std::nullopt;
  const int gap = right.left - left.right;
  if (gap < -lower / 4 || gap * 2 > 3 * std::max(left_height, right_height)) return std::nullopt;
  return gap;
}

// The lines in reading order: pieces of one printed line that Tesseract put
// into different blocks are joined left to right with a space, and each
// joined line takes the place of its piece that Tesseract read first.
std::vector<std::string> join_lines(const std::vector<Fragment>& fragments) {
  const std::size_t count = fragments.size();
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Each piece's nearest continuation; a piece continues one piece at most,
  // the nearest one that claims it.
  std::vector<std::size_t> next(count, kNone), previous(count, kNone);
  std::vector<int> previous_gap(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<int> best;
    std::size_t best_j = kNone;
    for (std::size_t j = 0; j < count; ++j) {
      if (j == i) continue;
      const auto gap = continuation_gap(fragments[i], fragments[j]);
      if (gap && (!best || *gap < *best)) {
        best = gap;
        best_j = j;
      }
    }
    if (best_j == kNone) continue;
    if (previous[best_j] != kNone) {
      if (previous_gap[best_j] <= *best) continue;
      next[previous[best_j]] = kNone;
    }
    next[i] = best_j;
    previous[best_j] = i;
    previous_gap[best_j] = *best;
  }
  // Each chain from its leftmost piece, placed at its piece read first.
  std::vector<std::pair<std::size_t, std::string>> lines;
  std::vector<bool> used(count, false);
  for (std::size_t head = 0; head < count; ++head) {
    if (previous[head] != kNone) continue;
    std::size_t first = head;
    std::string text;
    for (std::size_t at = head; at != kNone && !used[at]; at = next[at]) {
      used[at] = true;
      first = std::min(first, at);
      if (at != head) text += ' ';
      text += fragments[at].text;
    }
    lines.emplace_back(first, std::move(text));
  }
  // A piece on a loop of continuations (boxes that overlap) stays alone.
  for (std::size_t i = 0; i < count; ++i) {
    if (!used[i]) lines.emplace_back(i, fragments[i].text);
  }
  std::sort(lines.begin(), lines.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (auto& line : lines) out.push_back(std::move(line.second));
  return out;
}

// The number a list item starts with ("3. ", "12) ", "4、"): up to three
// digits after optional spaces, then optional spaces and one of the marks
// that end a list number, the models' misreading of the full stop as a
// comma included. Nullopt for any other line.
std::optional<int> list_number(std::string_view line) {
  std::size_t at = line.find_first_not_of(' ');
  if (at == std::string_view::npos) return std::nullopt;
  int number = 0;
  std::size_t digits = 0;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < 4; ++at, ++digits)
    number = number * 10 + (line[at] - '0');
  if (digits == 0 || digits > 3) return std::nullopt;
  while (at < line.size() && line[at] == ' ') ++at;
  const std::string_view rest = line.substr(at);
  for (const std::string_view mark : {".", ",", ")", "、", "．", "，", "）"}) {
    if (rest.starts_with(mark)) return number;
  }
  return std::nullopt;
}

// How many numbered lines follow the numbered line before them with the
// next number: a list read whole and in order scores one less than its
// item count; lost numbers and items out of order score less.
int numbers_in_order(const std::vector<std::string>& lines) {
  int in_order = 0;
  std::optional<int> previous;
  for (const auto& line : lines) {
    const auto number = list_number(line);
    if (!number) continue;
    if (previous && *number == *previous + 1) ++in_order;
    previous = number;
  }
  return in_order;
}

// The bytes of text in `lines` other than spaces.
std::size_t text_size(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const auto& line : lines) size += line.size() - std::count(line.begin(), line.end(), ' ');
  return size;
}

// True when `text` holds two Han characters in a row: Chinese text, and not
// a stray character the Chinese model read into a Latin page.
bool holds_chinese(std::string_view text) {
  int run = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    char32_t code = byte;
    std::size_t length = 1;
    if (byte >= 0xF0 && i + 3 < text.size()) {
      code = (byte & 0x07u) << 18 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12 |
             (static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6 |
             (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
      length = 4;
    } else if (byte >= 0xE0 && i + 2 < text.size()) {
      code = (byte & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
             (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      length = 3;
    } else if (byte >= 0xC0) {
      length = 2;
    }
    const bool han = (code >= 0x3400 && code <= 0x4DBF) || (code >= 0x4E00 && code <= 0x9FFF) ||
                     (code >= 0xF900 && code <= 0xFAFF) || (code >= 0x20000 && code <= 0x3134F);
    run = han ? run + 1 : 0;
    if (run >= 2) return true;
    i += length;
  }
  return false;
}

// One recognizer's engines: a Simplified Chinese + English pool, and an
// English-only pool to fall back to.
struct Engines {
  struct Attempt {
    bool reads_chinese;
    EnginePool pool;
  };
  std::array<Attempt, 2> attempts;

  Engines(const std::optional<std::filesystem::path>& models_dir, std::size_t max_engines)
      : attempts{Attempt{true, EnginePool("chi_sim+eng", models_dir, max_engines)},
                 Attempt{false, EnginePool("eng", models_dir, max_engines)}} {}
};

constexpr const char* kChinese = "zh-Hans";
constexpr const char* kEnglish = "en-US";

// The language of what an attempt read: Chinese when the lines hold Chinese
// text, English when they hold only other text; a page without text keeps
// the attempt's first language.
std::string language_of(const std::vector<std::string>& lines, bool reads_chinese) {
  if (!reads_chinese) return kEnglish;
  bool any_text = false;
  for (const auto& line : lines) {
    if (holds_chinese(line)) return kChinese;
    any_text = any_text || line.find_first_not_of(" \t") != std::string::npos;
  }
  return any_text ? kEnglish : kChinese;
}

void* create(const std::optional<std::filesystem::path>& models_dir, std::size_t max_engines) {
  return new Engines(models_dir, max_engines);
}

void destroy(void* engines) {
  delete static_cast<Engines*>(engines);
}

Result<Recognition> recognize(void* opaque, std::span<const std::uint8_t> bytes) {
  auto& engines = *static_cast<Engines*>(opaque);
  if (bytes.size() > kMaxImageBytes) return Err(kTooManyBytesText);
  prepare_thread();

  PixPtr pix;
  bool engine_started = false;
  for (auto& attempt : engines.attempts) {
    Lease lease(attempt.pool);
    tesseract::TessBaseAPI* engine = lease.get();
    if (engine == nullptr) continue;
    engine_started = true;
    if (!pix) {
      auto decoded = decode(bytes);
      if (!decoded) return Err(std::move(decoded).error());
      pix = std::move(*decoded);
    }
    engine->SetPageSegMode(tesseract::PSM_AUTO);
    engine->SetImage(pix.get());
    if (engine->Recognize(nullptr) != 0) continue;
    auto lines = join_lines(read_fragments(*engine));
    // The automatic layout takes the narrow column of a numbered list's
    // numbers for a block of its own: the numbers come back as junk, glued
    // to a line or lost, and the items out of order. A page with numbered
    // lines is read again as one block of text, and that reading is kept
    // when its numbers run in order further, or as far while it holds no
    // less text (one block loses what the layout finds elsewhere, such as
    // light text on a dark bar).
    if (std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return list_number(line).has_value(); }) >= 2) {
      engine->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
      engine->SetImage(pix.get());
      if (engine->Recognize(nullptr) == 0) {
        auto whole = join_lines(read_fragments(*engine));
        const int whole_order = numbers_in_order(whole), auto_order = numbers_in_order(lines);
        if (whole_order > auto_order ||
            (whole_order == auto_order && text_size(whole) >= text_size(lines))) {
          lines = std::move(whole);
        }
      }
    }
    std::string language = language_of(lines, attempt.reads_chinese);
    return Recognition{std::move(language), std::move(lines)};
  }
  if (!engine_started) return Err(kEngineUnavailableText);
  return Err(std::string(kRecognizeFailedPrefix) + std::string(kRecognizeFailedText));
}

// TARNIX_PLUGIN_VERSION: the project version, set by the build for the plugins
// and the loader alone.
const Table kTable{{plugin::kAbi, TARNIX_PLUGIN_VERSION}, &create, &destroy, &recognize};

}  // namespace

}  // namespace tarnix::platform::plugins::ocr

extern "C" __attribute__((visibility("default"))) const void* tarnix_ocr_plugin() {
  return &tarnix::platform::plugins::ocr::kTable;
}
