// Text recognition in an image file's bytes, with Tesseract (LSTM models)
// and Leptonica, in place of the system recogniser of other platforms.
//
// A Recognizer keeps its engines: each engine loads its models once and is
// reused for every later call. Engines live in a small pool per language set
// (at most `max_engines` each, created on first need); a call borrows one for
// its recognition and gives it back, so calls from several threads at once
// are safe and at most `max_engines` recognitions of a language set run at
// the same time (later ones wait for an engine). Recognition is blocking and
// CPU-heavy: call it on the blocking pool.
//
// Each recognition runs on the calling thread alone: Tesseract's own OpenMP
// teams are switched off for that thread, since on a busy machine their
// spinning threads make one recognition take minutes.
//
// The engines live in a plugin (platform/plugins/ocr.h) that the first
// recognition loads; a process that recognises nothing never loads
// Tesseract. When the plugin cannot be loaded, recognize() answers
// kEngineUnavailableText (the cause is logged) and tries again next time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/result.h"

namespace tarnix::platform::ocr {

// Images larger than either limit are refused before anything is decoded.
inline constexpr std::size_t kMaxImageBytes = 20u * 1024 * 1024;
inline constexpr std::uint64_t kMaxImagePixels = 40'000'000;

// Texts of the failures.
inline constexpr const char* kTooManyBytesText = "ocr 图片过大：文件超过 20 MB";
inline constexpr const char* kTooManyPixelsText = "ocr 图片过大：像素超过 4000 万";
inline constexpr const char* kEngineUnavailableText = "ocr-engine-unavailable";
inline constexpr const char* kDecodeFailedText = "ocr decode: 图片解码失败（格式不支持或数据损坏）";
inline constexpr const char* kRecognizeFailedPrefix = "ocr recognize: ";

struct Recognition {
  // The language of the text read: "zh-Hans" when the lines hold Chinese
  // (two Han characters in a row), "en-US" when they hold only other text
  // or the English model alone read the image (see recognize()); an image
  // without text read by the Chinese and English models gives "zh-Hans".
  std::string language;
  // One entry per printed text line, in reading order, holding the line's
  // text without the line break Tesseract ends it with. Pieces of one
  // printed line that Tesseract's layout analysis put into separate columns
  // (a list whose descriptions line up) are joined left to right with one
  // space; lines are otherwise in Tesseract's reading order, neither
  // trimmed nor filtered. A page holding a numbered list (two or more lines
  // that start with a number and its mark, "3. ") is read a second time as
  // one block of text, which keeps each number on its item and the items in
  // order; that reading is answered when its numbers run in order further,
  // or as far with no less text.
  std::vector<std::string> lines;
};

class Recognizer {
 public:
  // `models_dir`: the directory holding chi_sim.traineddata and
  // eng.traineddata; Tesseract's own default (its data directory, or
  // TESSDATA_PREFIX) when absent.
  explicit Recognizer(std::optional<std::filesystem::path> models_dir = std::nullopt,
                      std::size_t max_engines = 2);
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  // Reads the text of the first image (first frame or page) in `bytes`.
  // In order:
  //  - more than kMaxImageBytes bytes: kTooManyBytesText;
  //  - the first attempt borrows a Simplified Chinese + English engine; when
  //    it cannot start, or its recognition fails, the second attempt uses an
  //    English-only engine; when no engine starts at all:
  //    kEngineUnavailableText, with nothing decoded;
  //  - before the first recognition the image's header is read: an unknown
  //    or unreadable format gives kDecodeFailedText, more than
  //    kMaxImagePixels pixels kTooManyPixelsText; then the image is decoded
  //    (kDecodeFailedText when that fails);
  //  - when every engine that started failed to recognise:
  //    kRecognizeFailedPrefix + the last failure's description.
  // An image without text answers no lines.
  Result<Recognition> recognize(std::span<const std::uint8_t> bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process's recognizer with Tesseract's default model directory.
Recognizer& shared_recognizer();

}  // namespace tarnix::platform::ocr
