// The boot page as the executable really serves it: its two inline scripts
// must be allowed by hash and its inline style by the per-response nonce.
#include <gtest/gtest.h>

#include <regex>

#include "app/web_assets/serve.h"
#include "platform/sha256.h"

namespace tarnix::app::web_assets {
namespace {

// Texts of the classic inline scripts (no src attribute), in document order.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::regex script(R"(<script(\s[^>]*)?>([\s\S]*?)</script>)", std::regex::icase);
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script);
       it != std::sregex_iterator(); ++it) {
    std::string attributes = (*it)[1].str();
    if (attributes.find("src=") != std::string::npos) continue;
    out.push_back((*it)[2].str());
  }
  return out;
}

std::string directive(const std::string& csp, const std::string& name) {
  std::size_t at = csp.find(name + " ");
  if (at == std::string::npos) return {};
  std::size_t end = csp.find(';', at);
  return csp.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(EmbeddedBootPage, PolicyAllowsExactlyItsInlineScriptsAndStyle) {
  auto page = serve(embedded_table(), "/index.html");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->content_type.rfind("text/html", 0), 0u);

  auto scripts = inline_scripts(page->body);
  ASSERT_EQ(scripts.size(), 2u);
  std::string script_src = directive(page->csp, "script-src");
  std::string expected = "script-src 'self' 'wasm-unsafe-eval'";
  for (const auto& text : scripts) {
    platform::sha256::Sha256 digest;
    digest.update(text);
    expected += " 'sha256-" + platform::sha256::base64(digest.finish_raw()) + "'";
  }
  EXPECT_EQ(script_src, expected);

  std::smatch nonce;
  ASSERT_TRUE(std::regex_search(page->body, nonce, std::regex(R"re(<style nonce="(\d+)")re")));
  EXPECT_NE(directive(page->csp, "style-src").find("'nonce-" + nonce[1].str() + "'"),
            std::string::npos);
  EXPECT_EQ(page->body.find(kStyleNoncePlaceholder), std::string::npos);

  // Unknown assets fall back to the boot page.
  auto fallback = serve(embedded_table(), "/assets/missing-00000000.js");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->path, "/index.html");
}

}  // namespace
}  // namespace tarnix::app::web_assets
