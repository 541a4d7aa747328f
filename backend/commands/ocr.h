// Reading the text of a screenshot for the import from images.
//
// `ocr_extract_text` is the one command whose call carries the raw bytes of
// an image file as its body instead of JSON arguments. The recognition runs
// on the blocking pool with the process's shared recognizer
// (platform/ocr.h), whose engines load their models once and are reused.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ipc/dispatcher.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::commands::ocr {

// The command's answer.
struct OcrTextResult {
  std::string language;            // "zh-Hans" or "en-US": what was read (platform/ocr.h)
  std::vector<std::string> lines;  // one per recognised text line, in reading order

  // {"language": ..., "lines": [...]}, keys in that order.
  json::Json to_json() const;
};

// Recognises the text of the image file in `bytes` on the calling thread,
// blocking it; the failure texts are those of platform::ocr::Recognizer.
Result<OcrTextResult> extract_lines(std::span<const std::uint8_t> bytes);

// The command body. Fails, in this order, with
// "ocr_extract_text 需要 raw 字节体（Uint8Array），而不是 JSON 参数" when the
// call carries JSON (`raw_body` null), "ocr 图片为空" for an empty body, and
// otherwise runs extract_lines on a copy of the bytes on the blocking pool
// and answers its result or error text unchanged; a pool task that ended
// abnormally gives "ocr task failed: " and its description.
Result<OcrTextResult> ocr_extract_text(const std::vector<std::uint8_t>* raw_body);

// Registers `ocr_extract_text` (async).
void register_ocr_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::ocr
