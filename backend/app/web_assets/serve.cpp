/*
 * Answers page requests from a table of Brotli-compressed files built into the program. serve
 * picks an entry, unpacks it and derives the content type from the entry's path. An HTML page also
 * gets a fresh nonce, written both into its body and into the content security policy made for
 * that page. The table is only read, and each answer owns its own copy of the data.
 */
#include "app/web_assets/serve.h"

#include <brotli/decode.h>

#include <array>
#include <memory>
#include <utility>

#include "app/app_config.h"
#include "util/uuid.h"

namespace tarnix::app::web_assets {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// Compares paths exactly, in table order. The result points into the table, not into `path`, so it
// stays good after a temporary `path` is gone but not after the table's files are.
const EmbeddedFile* find_file(const AssetTable& table, std::string_view path) {
  for (const EmbeddedFile& f : table.files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

// The original size is not stored, so decode in chunks until the stream ends.
Result<std::string> decompress(const EmbeddedFile& file) {
  const auto fail = [&] { return Err("asset decompression failed: " + std::string(file.path)); };
  // The three nulls select Brotli's default allocator.
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return fail();

  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer;
  const std::uint8_t* next_in = file.data;
  std::size_t available_in = file.size;
  for (;;) {
    std::uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    // The decoder advances next_in and lowers available_in itself, so the next round resumes where
    // this one stopped. The output pair is set anew each round because the buffer is reused.
    BrotliDecoderResult r = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
    // available_out is what was left unused: with 65,000 of the 65,536 bytes left, 536 are
    // appended. This happens before the result is looked at, since the successful last round can
    // carry output too.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what was embedded.
        if (available_in != 0) return fail();
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // Continues the enclosing for loop, with an emptied buffer.
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input is given at once
      case BROTLI_DECODER_RESULT_ERROR:
        return fail();
    }
    return fail();
  }
}

// A fresh nonce: a uniformly random 64-bit number in decimal.
Result<std::string> random_nonce() {
  std::uint64_t n = 0;
  uuid::random_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n);
  return std::to_string(n);
}

// The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: it would match at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// Looks only behind the last slash, so a dot in a directory name does not count: "/a.b/c" has no
// extension, and "/x/app.min.js" gives "js". The result is a view into `path`.
std::string_view extension_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

bool is_html(std::string_view path) {
  return content_type_for(path).starts_with("text/html");
}

// Starts from the production policy and allows the scripts by hash, the table-wide ones and those
// listed for this page, and the styles by nonce. A directive the policy lacks is left out, not
// created. `page_path` must be the path of the file served, since the page's hashes are found by
// it.
std::string page_policy(const AssetTable& table, std::string_view page_path,
                        std::string_view nonce) {
  config::SecurityPolicy policy = config::production_policy(config::cloud_base_urls());
  if (config::CspDirective* script = config::find_directive(policy, "script-src")) {
    for (std::string_view h : table.global_script_hashes) script->sources.emplace_back(h);
    for (const PageScriptHashes& page : table.page_script_hashes) {
      if (page.path != page_path) continue;
      for (std::string_view h : page.hashes) script->sources.emplace_back(h);
    }
  }
  if (config::CspDirective* style = config::find_directive(policy, "style-src")) {
    style->sources.push_back("'nonce-" + std::string(nonce) + "'");
  }
  return config::serialize_policy(policy);
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"cjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"xml", "application/xml"},
      {"txt", "text/plain; charset=utf-8"},
      {"md", "text/markdown; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"webp", "image/webp"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"eot", "application/vnd.ms-fontobject"},
      {"wasm", "application/wasm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"pdf", "application/pdf"},
  };
  std::string_view ext = extension_of(path);
  std::string lower(ext);
  // The table holds lower-case extensions, so "PNG" has to become "png" to match. An unknown or
  // missing extension falls through to the generic binary type.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [e, type] : kTypes) {
    if (e == lower) return type;
  }
  return "application/octet-stream";
}

Result<ServedAsset> serve(const AssetTable& table, std::string_view request_path) {
  const EmbeddedFile* file = find_file(table, request_path);
  // The order decides what is served: "/settings" is tried as it stands, then as "/settings.html",
  // and last the index page answers for it. The error is therefore reached only when the table has
  // no "/index.html".
  if (!file) file = find_file(table, std::string(request_path) + ".html");
  if (!file) file = find_file(table, "/index.html");
  if (!file) return Err("asset not found: " + std::string(request_path));

  TARNIX_TRY(std::string body, decompress(*file));
  ServedAsset asset{
      std::string(file->path), std::string(content_type_for(file->path)), std::move(body), {}};
  if (is_html(file->path)) {
    // One nonce must serve both the body and the policy, because a browser applies a nonced style
    // only when the two agree. It is drawn anew for each answer, so a page and its policy belong
    // together. Files other than HTML get neither.
    TARNIX_TRY(std::string nonce, random_nonce());
    replace_all(asset.body, kStyleNoncePlaceholder, nonce);
    asset.csp = page_policy(table, file->path, nonce);
  }
  return asset;
}

}  // namespace tarnix::app::web_assets
