// The text-recognition plugin, brevandor-ocr.so: the Tesseract and
// Leptonica engines behind platform/ocr.h, which loads it on the first
// recognition (platform/plugin.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/ocr.h"
#include "platform/plugin.h"
#include "util/result.h"

namespace tarnix::platform::plugins::ocr {

inline constexpr char kFile[] = "brevandor-ocr.so";
// The exported C function that answers the plugin's Table.
inline constexpr char kEntry[] = "tarnix_ocr_plugin";

struct Table {
  plugin::Identity identity;
  // A recognizer's engines (platform::ocr::Recognizer's constructor);
  // nothing is loaded until the first recognition.
  void* (*create)(const std::optional<std::filesystem::path>& models_dir, std::size_t max_engines);
  void (*destroy)(void* engines);
  // platform::ocr::Recognizer::recognize, as its header promises.
  Result<platform::ocr::Recognition> (*recognize)(void* engines,
                                                  std::span<const std::uint8_t> bytes);
};

}  // namespace tarnix::platform::plugins::ocr
