#include "platform/ocr.h"

#include <mutex>
#include <utility>

#include "platform/plugins/ocr.h"
#include "util/log.h"

namespace tarnix::platform::ocr {

namespace {

constexpr std::string_view kTarget = "tarnix_lib::platform::ocr";

}  // namespace

struct Recognizer::Impl {
  std::optional<std::filesystem::path> models_dir;
  std::size_t max_engines;
  std::mutex mu;
  // Set together, on the first recognition that finds the plugin.
  const plugins::ocr::Table* table = nullptr;
  void* engines = nullptr;

  // The plugin's engines, made on first need; null when the plugin cannot
  // be loaded (logged, and tried again by the next call).
  std::pair<const plugins::ocr::Table*, void*> get() {
    std::lock_guard lock(mu);
    if (table == nullptr) {
      auto loaded = plugin::load(plugins::ocr::kFile, plugins::ocr::kEntry);
      if (!loaded) {
        log::warn(kTarget, "no text recognition: {}", loaded.error());
        return {nullptr, nullptr};
      }
      const auto* found = static_cast<const plugins::ocr::Table*>(*loaded);
      engines = found->create(models_dir, max_engines);
      table = found;
    }
    return {table, engines};
  }
};

Recognizer::Recognizer(std::optional<std::filesystem::path> models_dir, std::size_t max_engines)
    : impl_(std::make_unique<Impl>()) {
  impl_->models_dir = std::move(models_dir);
  impl_->max_engines = max_engines;
}

Recognizer::~Recognizer() {
  if (impl_->table) impl_->table->destroy(impl_->engines);
}

Result<Recognition> Recognizer::recognize(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxImageBytes) return Err(kTooManyBytesText);
  const auto [table, engines] = impl_->get();
  if (table == nullptr) return Err(kEngineUnavailableText);
  return table->recognize(engines, bytes);
}

Recognizer& shared_recognizer() {
  // Never destroyed: the plugin is loaded after this object is made, so at
  // exit its libraries' static state would be torn down before the engines
  // that use it. The engines live as long as the process.
  static Recognizer& recognizer = *new Recognizer;
  return recognizer;
}

}  // namespace tarnix::platform::ocr
