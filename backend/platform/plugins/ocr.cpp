#include "platform/plugins/ocr.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <utility>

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
    engine->SetPageSegMode(tesseract::PSM_AUTO);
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

// The text lines of the engine's last recognition, in reading order.
std::vector<std::string> read_lines(tesseract::TessBaseAPI& engine) {
  std::vector<std::string> lines;
  std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
  if (!it) return lines;
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
    if (!text) continue;
    std::string line(text.get());
    while (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(std::move(line));
  } while (it->Next(tesseract::RIL_TEXTLINE));
  return lines;
}

// One recognizer's engines: a Simplified Chinese + English pool, and an
// English-only pool to fall back to.
struct Engines {
  struct Attempt {
    const char* language;
    EnginePool pool;
  };
  std::array<Attempt, 2> attempts;

  Engines(const std::optional<std::filesystem::path>& models_dir, std::size_t max_engines)
      : attempts{Attempt{"zh-Hans", EnginePool("chi_sim+eng", models_dir, max_engines)},
                 Attempt{"en-US", EnginePool("eng", models_dir, max_engines)}} {}
};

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
    engine->SetImage(pix.get());
    if (engine->Recognize(nullptr) != 0) continue;
    return Recognition{attempt.language, read_lines(*engine)};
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
