// The header lines every blob upload and download carries: the token and
// the language as they are, and nothing that could end a header line early
// or carry bytes outside ASCII into one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "library/cloud/blob_upload.h"

namespace tarnix::library::cloud {
namespace {

TEST(BlobRequestHeaders, SendsTheTokenAndTheLanguageAndRefusesWhatWouldBreakALine) {
  struct Case {
    std::optional<std::string> token;
    std::string language;
    std::vector<std::string> want;  // when `refusal` is empty
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"tok-1.2_3~", "zh-CN", {"Authorization: Bearer tok-1.2_3~", "Accept-Language: zh-CN"}},
      {std::nullopt, "", {}},
      {"tok", "", {"Authorization: Bearer tok"}},
      {std::nullopt, "en-US, zh;q=0.8", {"Accept-Language: en-US, zh;q=0.8"}},
      {"with space", "", {}, "无效的访问令牌"},
      {"t\r\nX-Injected: 1", "", {}, "无效的访问令牌"},
      {"t\x7f", "", {}, "无效的访问令牌"},
      {"t\xc3\xa9", "", {}, "无效的访问令牌"},
      {std::nullopt, "en\r\nX-Injected: 1", {}, "无效的语言标记"},
      {std::nullopt, "en\t", {}, "无效的语言标记"},
      {std::nullopt, "\xe4\xb8\xad\xe6\x96\x87", {}, "无效的语言标记"},
      {"bad token", "bad\nlanguage", {}, "无效的访问令牌"},
  };
  for (const auto& c : cases) {
    const auto headers = blob_request_headers(c.token, c.language);
    if (c.refusal.empty()) {
      ASSERT_TRUE(headers) << c.language << ": " << headers.error();
      EXPECT_EQ(*headers, c.want);
    } else {
      ASSERT_FALSE(headers) << c.refusal;
      EXPECT_EQ(headers.error().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(headers.error().text(), c.refusal);
    }
  }
}

}  // namespace
}  // namespace tarnix::library::cloud
