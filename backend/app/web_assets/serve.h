// Serving the embedded interface files.
//
// The interface's built files are compressed with Brotli into the executable
// at build time (see tools/embed-assets.mjs). The table records, next to each
// file, the script hashes the security policy needs. serve() resolves a
// request path against such a table exactly as the web view's scheme handler
// needs it; nothing here depends on GTK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tarnix::app::web_assets {

// One embedded file: an absolute path ("/index.html", "/assets/main-1a2b3c4d.js")
// and its Brotli-compressed bytes.
struct EmbeddedFile {
  std::string_view path;
  const std::uint8_t* data;
  std::size_t size;
};

// Script hashes recorded for one page, each a ready CSP source text of
// 53 characters: "'sha256-" + 44 Base64 characters + "'".
struct PageScriptHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  std::span<const EmbeddedFile> files;
  // Hashes that hold for every page (scripts the shell itself injects into
  // the page's own world; empty when it injects none).
  std::span<const std::string_view> global_script_hashes;
  std::span<const PageScriptHashes> page_script_hashes;
};

// The text in the boot page that is replaced by a fresh nonce per response.
inline constexpr std::string_view kStyleNoncePlaceholder = "__TARNIX_STYLE_NONCE__";

struct ServedAsset {
  std::string path;          // the table entry that answered
  std::string content_type;  // chosen by extension
  std::string body;          // decompressed bytes (nonce substituted for HTML)
  std::string csp;           // "Content-Security-Policy" value; empty unless HTML
};

// Resolves `request_path` (no query or fragment): the path itself, then the
// path + ".html", then "/index.html". Decompresses the entry; for HTML also
// builds the security policy with the page's script hashes and a fresh style
// nonce that replaces every placeholder in the page.
// Err("asset not found: {path}") when even "/index.html" is missing;
// Err("asset decompression failed: {path}") for a corrupt entry.
Result<ServedAsset> serve(const AssetTable& table, std::string_view request_path);

// Content type for a path by its extension ("application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view path);

// The interface files built into this executable (generated at build time;
// linked into brevandor only, not into tarnix_lib).
const AssetTable& embedded_table();

// The bridge script the shell injects into its pages (web/src/bridge/
// injected.js, embedded at build time like the table above).
std::string_view bridge_script();

}  // namespace tarnix::app::web_assets
