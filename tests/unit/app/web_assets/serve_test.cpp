/*
 * Checks how serve turns a request path into a response: which table entry answers, how it is
 * decompressed, which content type it gets and, for HTML, which content security policy and nonce.
 * TableBuilder collects packed files and script hashes, and build makes the table of views that
 * serve reads, so a builder has to outlive its table. The policy tests take the csp string apart
 * with parse_csp, directive and nonce_of and compare it with the body, because both must carry the
 * same nonce.
 */
#include "app/web_assets/serve.h"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace tarnix::app::web_assets {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  // Starts as the worst-case capacity and comes back as the number of bytes written, to which the
  // buffer is then cut.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// An asset table built in memory; it owns everything the table's views point at.
class TableBuilder {
 public:
  TableBuilder& file(std::string path, std::string_view content) {
    return raw(std::move(path), brotli(content));
  }
  // Stores the bytes as given, so a test can add an entry that is not valid Brotli. A path and its
  // bytes share an index in paths_ and blobs_, which is why both are pushed together.
  TableBuilder& raw(std::string path, std::vector<std::uint8_t> bytes) {
    paths_.push_back(std::move(path));
    blobs_.push_back(std::move(bytes));
    return *this;
  }
  TableBuilder& global_hash(std::string hash) {
    globals_.push_back(std::move(hash));
    return *this;
  }
  // The path and its hashes are matched by index as well. A page without such an entry gets the
  // global hashes only.
  TableBuilder& page_hashes(std::string path, std::vector<std::string> hashes) {
    page_paths_.push_back(std::move(path));
    page_hash_texts_.push_back(std::move(hashes));
    return *this;
  }

  // Makes every view anew from the owned strings and bytes, so it can be called again after more
  // files are added. The result refers to table_, which the next call overwrites, and views taken
  // from an earlier table must not be used after that.
  const AssetTable& build() {
    files_.clear();
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      files_.push_back({paths_[i], blobs_[i].data(), blobs_[i].size()});
    }
    global_views_.assign(globals_.begin(), globals_.end());
    page_views_.clear();
    pages_.clear();
    for (std::size_t i = 0; i < page_paths_.size(); ++i) {
      page_views_.emplace_back(page_hash_texts_[i].begin(), page_hash_texts_[i].end());
    }
    // Each page points at its list in page_views_, so those lists are filled before this loop
    // runs.
    for (std::size_t i = 0; i < page_paths_.size(); ++i) {
      pages_.push_back({page_paths_[i], page_views_[i]});
    }
    table_ = {files_, global_views_, pages_};
    return table_;
  }

 private:
  std::deque<std::string> paths_;
  std::deque<std::vector<std::uint8_t>> blobs_;
  std::vector<std::string> globals_;
  std::deque<std::string> page_paths_;
  std::deque<std::vector<std::string>> page_hash_texts_;
  std::vector<EmbeddedFile> files_;
  std::vector<std::string_view> global_views_;
  std::deque<std::vector<std::string_view>> page_views_;
  std::vector<PageScriptHashes> pages_;
  AssetTable table_{};
};

// Holds two inline scripts and two nonce placeholders; the policy test counts on exactly two
// replacements in the body.
constexpr std::string_view kIndex =
    "<!doctype html><html><head><script>boot()</script>"
    "<style nonce=\"__TARNIX_STYLE_NONCE__\">html{}</style>"
    "<meta name=\"style-nonce\" content=\"__TARNIX_STYLE_NONCE__\">"
    "</head><body><div id=\"root\"></div><script>paint()</script></body></html>";
constexpr std::string_view kGlobalHash = "'sha256-GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG='";
constexpr std::string_view kBootHash = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";
constexpr std::string_view kPaintHash = "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='";

// Each entry serves a case: "/notes" stands beside "/notes.html" to test which one wins,
// "/about.html" has no page hashes, and the script contains the placeholder although it is not
// HTML.
TableBuilder app_fixture() {
  TableBuilder b;
  b.file("/index.html", kIndex)
      .file("/about.html", "<p nonce=\"__TARNIX_STYLE_NONCE__\">about</p>")
      .file("/assets/main-1a2b3c4d.js", "const p = '__TARNIX_STYLE_NONCE__';")
      .file("/assets/index-0f0f0f0f.css", "body{}")
      .file("/notes", "plain notes")
      .file("/notes.html", "<p>notes page</p>")
      .global_hash(std::string(kGlobalHash))
      .page_hashes("/index.html", {std::string(kBootHash), std::string(kPaintHash)});
  // The builder is returned before build is called, so there are no views yet that moving it could
  // leave dangling.
  return b;
}

// The policy as directive name -> sources, keeping the order of directives.
std::vector<std::pair<std::string, std::vector<std::string>>> parse_csp(const std::string& csp) {
  // Splits at "; " and then at spaces: "default-src 'self'; img-src asset:" gives default-src with
  // one source, then img-src with one. The text must hold at least one directive and must not end
  // in "; ", because the first word of every directive is taken as its name.
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  std::size_t start = 0;
  while (start <= csp.size()) {
    std::size_t end = csp.find("; ", start);
    std::string directive = csp.substr(start, end == std::string::npos ? end : end - start);
    std::vector<std::string> words;
    // Two spaces in a row would give an empty word, so careless joining of sources shows up in the
    // comparisons.
    for (std::size_t p = 0; p < directive.size();) {
      std::size_t q = directive.find(' ', p);
      if (q == std::string::npos) q = directive.size();
      words.push_back(directive.substr(p, q - p));
      p = q + 1;
    }
    out.emplace_back(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return out;
}

std::vector<std::string> directive(const std::string& csp, std::string_view name) {
  for (auto& [n, sources] : parse_csp(csp)) {
    if (n == name) return sources;
  }
  // A missing directive is recorded as a failure, and the empty list lets the caller carry on.
  ADD_FAILURE() << "no " << name << " in " << csp;
  return {};
}

std::string nonce_of(const std::string& csp) {
  std::smatch m;
  // Matches decimal digits only and returns them without the quotes and prefix, ready to be
  // searched for in the body. A policy without a nonce gives an empty string.
  static const std::regex re("'nonce-([0-9]+)'");
  if (!std::regex_search(csp, m, re)) return "";
  return m[1];
}

// Counts matches that do not overlap, so "aa" is found twice in "aaaa". The searched text must not
// be empty, or the position would stop advancing.
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string_view::npos;
       p = text.find(what, p + what.size())) {
    ++n;
  }
  return n;
}

TEST(ServeTest, ResolvesPathThenHtmlThenBootPage) {
  TableBuilder b = app_fixture();
  const AssetTable& table = b.build();
  struct Case {
    std::string_view request;
    std::string_view entry;
    std::string_view body_part;
  };
  // "/about" has no entry of its own, so ".html" is added and "/about.html" answers. "/about/" is
  // not trimmed: neither it nor "/about/.html" exists, so the boot page answers, as it does for a
  // missing script.
  const Case cases[] = {
      {"/index.html", "/index.html", "paint()"},
      {"/assets/main-1a2b3c4d.js", "/assets/main-1a2b3c4d.js", "const p"},
      {"/notes", "/notes", "plain notes"},  // exact entry wins over "/notes.html"
      {"/about", "/about.html", "about</p>"},
      {"/about.html", "/about.html", "about</p>"},
      {"/assets/nope-12345678.js", "/index.html", "paint()"},
      {"/", "/index.html", "paint()"},
      {"/about/", "/index.html", "paint()"},
      {"", "/index.html", "paint()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto served = serve(table, c.request);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->path, c.entry);
    EXPECT_THAT(served->body, HasSubstr(std::string(c.body_part)));
  }
}

TEST(ServeTest, MissingBootPageIsNotFound) {
  TableBuilder b;
  b.file("/assets/main-1a2b3c4d.js", "x");
  auto served = serve(b.build(), "/settings");
  ASSERT_FALSE(served);
  // The error names the path that was requested, not the boot page that was tried last.
  EXPECT_EQ(served.error().text(), "asset not found: /settings");
}

TEST(ServeTest, CorruptEntriesFailToDecompress) {
  const std::string big(5000, 'a');
  std::vector<std::uint8_t> good = brotli(big);
  // Half of a valid stream ends before its end marker, while the next case adds one byte after a
  // complete stream. Both have to be refused, and so does an entry with no bytes at all.
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0x42);
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
      {"garbage", {0xff, 0xff, 0xff, 0xff, 0x00, 0x13, 0x37}},
      {"truncated", truncated},
      {"trailing bytes", trailing},
      {"empty", {}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    TableBuilder b;
    // The boot page is present and intact, so this also shows that a damaged entry is reported and
    // not replaced by the fallback.
    b.file("/index.html", "<p></p>").raw("/assets/broken-00000000.js", bytes);
    auto served = serve(b.build(), "/assets/broken-00000000.js");
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().text(), "asset decompression failed: /assets/broken-00000000.js");
  }
}

TEST(ServeTest, DecompressesFilesLargerThanOneOutputChunk) {
  // Poorly compressible content well past any single decode buffer.
  std::string big;
  // A xorshift generator with a fixed start value gives the same 716,800 bytes in every run. The
  // shifts rely on unsigned 32-bit arithmetic, which drops the bits that overflow.
  std::uint32_t x = 2463534242u;
  for (int i = 0; i < 700 * 1024; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    big.push_back(static_cast<char>(x & 0xff));
  }
  TableBuilder b;
  b.file("/index.html", "<p></p>").file("/assets/font-12345678.woff2", big);
  auto served = serve(b.build(), "/assets/font-12345678.woff2");
  ASSERT_TRUE(served) << served.error();
  // Compared with == inside EXPECT_TRUE, so that a failure does not print both large bodies.
  EXPECT_TRUE(served->body == big);
}

TEST(ServeTest, ContentTypeFollowsExtension) {
  // Only the last extension of the last path segment counts, in either case:
  // "index-1a2b3c4d.js.map" is JSON, "LOGO-1A2B3C4D.PNG" is a PNG, and the dot in
  // "/assets.v2/notes" belongs to a directory. A missing or unknown extension gives
  // application/octet-stream.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-1a2b3c4d.js", "text/javascript; charset=utf-8"},
      {"/assets/worker-1a2b3c4d.mjs", "text/javascript; charset=utf-8"},
      {"/assets/index-1a2b3c4d.css", "text/css; charset=utf-8"},
      {"/assets/index-1a2b3c4d.js.map", "application/json"},
      {"/manifest.json", "application/json"},
      {"/assets/icon-1a2b3c4d.svg", "image/svg+xml"},
      {"/assets/logo-1a2b3c4d.png", "image/png"},
      {"/assets/LOGO-1A2B3C4D.PNG", "image/png"},
      {"/assets/empty-1a2b3c4d.webp", "image/webp"},
      {"/assets/photo-1a2b3c4d.jpg", "image/jpeg"},
      {"/assets/photo-1a2b3c4d.jpeg", "image/jpeg"},
      {"/assets/spin-1a2b3c4d.gif", "image/gif"},
      {"/favicon.ico", "image/x-icon"},
      {"/assets/MiSans-1a2b3c4d.woff2", "font/woff2"},
      {"/assets/iconfont-1a2b3c4d.woff", "font/woff"},
      {"/assets/iconfont-1a2b3c4d.ttf", "font/ttf"},
      {"/assets/font-1a2b3c4d.otf", "font/otf"},
      {"/assets/webp-1a2b3c4d.wasm", "application/wasm"},
      {"/robots.txt", "text/plain; charset=utf-8"},
      {"/notes", "application/octet-stream"},
      {"/assets.v2/notes", "application/octet-stream"},
      {"/archive.xyz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    EXPECT_EQ(content_type_for(path), type) << path;
  }

  TableBuilder b = app_fixture();
  const AssetTable& table = b.build();
  auto css = serve(table, "/assets/index-0f0f0f0f.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->content_type, "text/css; charset=utf-8");
  // A fallback answers with the type of the entry that answered, not of the request.
  auto fallback = serve(table, "/assets/nope-12345678.js");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->content_type, "text/html; charset=utf-8");
}

TEST(ServeTest, BootPagePolicyListsItsScriptsAndStyleNonce) {
  TableBuilder b = app_fixture();
  const AssetTable& table = b.build();
  auto page = serve(table, "/index.html");
  ASSERT_TRUE(page) << page.error();

  std::vector<std::string> names;
  for (const auto& [name, sources] : parse_csp(page->csp)) names.push_back(name);
  // ElementsAre also fixes the order, so adding or moving a directive in the policy means updating
  // this list.
  EXPECT_THAT(names, ElementsAre("default-src", "connect-src", "font-src", "img-src", "script-src",
                                 "style-src"));
  // The sources come in a fixed order: the two keywords, the hash shared by all pages, then the
  // page's own hashes as the table lists them.
  EXPECT_THAT(directive(page->csp, "script-src"),
              ElementsAre("'self'", "'wasm-unsafe-eval'", std::string(kGlobalHash),
                          std::string(kBootHash), std::string(kPaintHash)));

  const std::string nonce = nonce_of(page->csp);
  ASSERT_FALSE(nonce.empty()) << page->csp;
  EXPECT_EQ(directive(page->csp, "style-src").back(), "'nonce-" + nonce + "'");
  EXPECT_THAT(directive(page->csp, "style-src"),
              ElementsAre("'self'", "'unsafe-inline'", "asset:", "http://asset.localhost",
                          "'nonce-" + nonce + "'"));
  // Every placeholder became the nonce the policy names, and nothing else changed.
  EXPECT_THAT(page->body, Not(HasSubstr(std::string(kStyleNoncePlaceholder))));
  EXPECT_THAT(page->body, HasSubstr("<style nonce=\"" + nonce + "\">"));
  // The nonce appears once for the style tag and once for the meta tag.
  EXPECT_EQ(count(page->body, nonce), 2u);
  std::string expected(kIndex);
  // Repeats the replacement independently of serve. The loop ends because the nonce consists of
  // digits and cannot bring a placeholder back.
  for (std::size_t p; (p = expected.find(kStyleNoncePlaceholder)) != std::string::npos;) {
    expected.replace(p, kStyleNoncePlaceholder.size(), nonce);
  }
  EXPECT_EQ(page->body, expected);
}

// Each nonce is a key in the map, so a single repeat among the eight responses would leave seven
// entries. Every round also checks that body and policy agree on the nonce.
TEST(ServeTest, EveryResponseGetsAFreshNonce) {
  TableBuilder b = app_fixture();
  const AssetTable& table = b.build();
  std::map<std::string, int> seen;
  for (int i = 0; i < 8; ++i) {
    auto page = serve(table, "/");
    ASSERT_TRUE(page);
    std::string nonce = nonce_of(page->csp);
    ASSERT_THAT(page->body, HasSubstr("nonce=\"" + nonce + "\""));
    ++seen[nonce];
  }
  EXPECT_EQ(seen.size(), 8u);
}

// The boot page's two hashes are in the same table, and this page must not inherit them. It still
// gets a nonce, which replaces the placeholder in its body.
TEST(ServeTest, OtherPagesGetOnlyTheirOwnHashes) {
  TableBuilder b = app_fixture();
  auto about = serve(b.build(), "/about");
  ASSERT_TRUE(about);
  EXPECT_THAT(directive(about->csp, "script-src"),
              ElementsAre("'self'", "'wasm-unsafe-eval'", std::string(kGlobalHash)));
  const std::string nonce = nonce_of(about->csp);
  EXPECT_EQ(about->body, "<p nonce=\"" + nonce + "\">about</p>");
}

TEST(ServeTest, NonHtmlHasNoPolicyAndIsServedVerbatim) {
  TableBuilder b = app_fixture();
  const AssetTable& table = b.build();
  // "/notes" has no extension and so is not treated as HTML, even though "/notes.html" exists
  // beside it.
  for (std::string_view path : {"/assets/main-1a2b3c4d.js", "/notes"}) {
    auto served = serve(table, path);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->csp, "") << path;
  }
  auto js = serve(table, "/assets/main-1a2b3c4d.js");
  ASSERT_TRUE(js);
  // The placeholder stays in the script, since replacement is for HTML only and there is no policy
  // here whose nonce it could match.
  EXPECT_EQ(js->body, "const p = '__TARNIX_STYLE_NONCE__';");
}

}  // namespace
}  // namespace tarnix::app::web_assets
