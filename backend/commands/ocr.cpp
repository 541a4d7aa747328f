/*
 * Answers the text recognition command. The raw request body is checked first, then recognised on
 * the blocking pool, and the language and lines found are returned as JSON.
 */
#include "commands/ocr.h"

#include <string_view>
#include <utility>

#include "platform/ocr.h"
#include "util/thread_pool.h"

namespace tarnix::commands::ocr {

using ipc::Invocation;
using ipc::Mode;
using json::Json;

namespace {}  // namespace

Json OcrTextResult::to_json() const {
  Json out = Json::object();
  out["language"] = language;
  out["lines"] = lines;
  return out;
}

Result<OcrTextResult> extract_lines(std::span<const std::uint8_t> bytes) {
  TARNIX_TRY(auto recognition, platform::ocr::shared_recognizer().recognize(bytes));
  return OcrTextResult{std::move(recognition.language), std::move(recognition.lines)};
}

Result<OcrTextResult> ocr_extract_text(const std::vector<std::uint8_t>* raw_body) {
  if (raw_body == nullptr)
    return Err("ocr_extract_text 需要 raw 字节体（Uint8Array），而不是 JSON 参数");
  // Kept apart from the null case above: here a raw body did arrive, but with no bytes in it.
  if (raw_body->empty()) return Err("ocr 图片为空");
  // The closure owns its copy of the body, so the task does not depend on the caller's buffer
  // staying alive.
  auto result = thread_pool::run_blocking(
      [bytes = *raw_body]() -> Result<OcrTextResult> { return extract_lines(bytes); });
  if (!result && result.error().kind() == ErrorKind::Interrupted)
    return Err(result.error().with_context("ocr task failed: "));
  return result;
}

void register_ocr_commands(ipc::Dispatcher& d) {
  d.add("ocr_extract_text", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto result, ocr_extract_text(inv.raw_body()));
    return result.to_json();
  });
}

}  // namespace tarnix::commands::ocr
