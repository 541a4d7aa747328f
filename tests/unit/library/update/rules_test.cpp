// The update rules that need no network: trusted sources, version texts,
// version precedence, publication dates and the progress rule.
#include <gtest/gtest.h>

#include "library/update/package.h"
#include "library/update/sources.h"
#include "library/update/updater.h"

namespace tarnix::library::update {
namespace {

// The trusted hosts are one comma-separated text. No public key is set here, so tests that build
// an updater add their own.
UpdateConfig with_hosts() {
  UpdateConfig config;
  config.trusted_hosts = "brevandor.app,dl.brevandor.app";
  return config;
}

// Folds the three outcomes into one text for the tables: "unparsed" when the address cannot be
// read, "ok", or the refusal message, which starts with the label and ends with the file name.
std::string endpoint_check(const std::string& text, const char* file = "latest.json",
                           const char* label = "更新清单") {
  const auto url = parse_url(text);
  if (!url) return "unparsed";
  const auto checked = validate_download_endpoint(*url, file, label, with_hosts());
  return checked ? "ok" : std::string(checked.error().text());
}

TEST(UpdateSources, TrustsOnlyHttpsManifestsOnTheTwoHosts) {
  const std::string refused = "更新清单必须是受信任更新源的 HTTPS latest.json";
  // Scheme and host ignore case, but the file name does not. A port, query or fragment does not
  // matter, and "a/../" is resolved before the path is judged. The host must equal a listed one:
  // neither a subdomain nor the bare ending "app" is enough. User information and a percent escape
  // in the path are refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://dl.brevandor.app/latest.json", "ok"},
      {"https://brevandor.app/releases/1.4.0/latest.json", "ok"},
      {"HTTPS://DL.Brevandor.APP/latest.json", "ok"},
      {"https://dl.brevandor.app:8443/latest.json?x=1#top", "ok"},
      {"https://dl.brevandor.app/a/../latest.json", "ok"},
      {"https://dl.brevandor.app/latest.json/", refused},
      {"https://dl.brevandor.app/mylatest.json", refused},
      {"https://dl.brevandor.app/Latest.json", refused},
      {"https://dl.brevandor.app/a%20b/latest.json", refused},
      {"http://dl.brevandor.app/latest.json", refused},
      {"https://cdn.dl.brevandor.app/latest.json", refused},
      {"https://app/latest.json", refused},
      {"https://evil.example/latest.json", refused},
      {"https://user@dl.brevandor.app/latest.json", refused},
      {"https://:secret@dl.brevandor.app/latest.json", refused},
      {"https://dl.brevandor.app/release.json", refused},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(endpoint_check(url), expected) << url;
  EXPECT_EQ(endpoint_check("https://dl.brevandor.app/latest.json", "release.json", "更新信息"),
            "更新信息必须是受信任更新源的 HTTPS release.json");
  EXPECT_EQ(endpoint_check("not a url"), "unparsed");
}

TEST(UpdateSources, TellTheInterfaceOnlyATestReleaseSource) {
  UpdateConfig config = with_hosts();
  // With the two usual hosts the interface gets null. Other hosts give an object, with the
  // comma-separated text split into an array.
  EXPECT_TRUE(interface_update_source(config).is_null());
  config.trusted_hosts = "127.0.0.1";
  config.release_endpoint = "https://127.0.0.1:4443/releases/release.json";
  EXPECT_EQ(interface_update_source(config),
            json::Json({{"releaseEndpoint", "https://127.0.0.1:4443/releases/release.json"},
                        {"trustedHosts", json::Json::array({"127.0.0.1"})}}));
  config.trusted_hosts = "a.example,b.example";
  EXPECT_EQ(interface_update_source(config)["trustedHosts"],
            json::Json::array({"a.example", "b.example"}));
}

TEST(UpdateSources, VersionComponentsNameOnlySafeDirectories) {
  // Three dots pass because only "." and ".." have a special meaning as directory names. Letters
  // outside ASCII are refused, unlike in library path segments.
  for (const char* ok : {"1.2.3", "1.2.3-beta.1+build_7", "..."})
    EXPECT_TRUE(validate_version_component(ok)) << ok;
  for (const char* bad : {"", ".", "..", "1.2/3", "1.2\\3", "1.2 3", "1.2.3é", "../1"}) {
    const auto checked = validate_version_component(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().text(), "更新版本号包含非法字符");
  }
}

TEST(UpdateSources, BuildUpdaterNeedsAKeyBeforeAnything) {
  UpdateConfig config = with_hosts();
  // A key of blanks only counts as missing. Both addresses below, one unreadable and one valid,
  // give the key message, so the key is checked first.
  config.public_key = "  \n";
  for (const char* endpoint : {"not a url", "https://dl.brevandor.app/latest.json"}) {
    const auto built = build_updater(endpoint, config);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().text(), "当前构建未配置 updater 签名公钥");
  }
  // Any text that is not blank gets past the first check, which lets the two address errors show:
  // first unreadable, then not trusted.
  config.public_key = "x";
  EXPECT_EQ(build_updater("not a url", config).error().text(), "更新清单地址无效");
  EXPECT_EQ(build_updater("http://dl.brevandor.app/latest.json", config).error().text(),
            "更新清单必须是受信任更新源的 HTTPS latest.json");
}

TEST(Updater, ComparesVersionsBySemanticPrecedence) {
  // Numeric parts compare as numbers, so rc.2 comes before rc.10, and a number ranks below a word.
  // A release ranks above its pre-releases, a longer pre-release above its own prefix, and build
  // metadata after "+" is ignored.
  const std::vector<std::tuple<const char*, const char*, int>> cases = {
      {"1.4.0", "1.3.9", 1},          {"v1.4.0", "1.4.0", 0},
      {"1.4.0", "1.4.0-rc.1", 1},     {"1.4.0-rc.2", "1.4.0-rc.10", -1},
      {"1.4.0-1", "1.4.0-alpha", -1}, {"1.4.0-alpha", "1.4.0-alpha.1", -1},
      {"1.10.0", "1.9.0", 1},         {"1.4.0+b2", "1.4.0+b1", 0},
  };
  for (const auto& [a, b, expected] : cases) EXPECT_EQ(compare_versions(a, b), expected) << a << b;
  // Malformed versions give no order at all instead of counting as older or equal.
  for (const char* bad : {"1.4", "01.4.0", "1.4.0-", "1.4.0-01", "one"})
    EXPECT_EQ(compare_versions(bad, "1.0.0"), std::nullopt) << bad;
}

TEST(Updater, WritesPublicationDatesWithTheirOffset) {
  // The time stays in its own offset and is not converted to UTC. The hour loses its leading zero,
  // and the fraction loses trailing zeros but keeps at least one digit: ".120" becomes ".12" and
  // no fraction becomes ".0".
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"2025-05-01T08:30:00Z", "2025-05-01 8:30:00.0 +00:00:00"},
      {"2025-05-01T18:30:05.120+08:00", "2025-05-01 18:30:05.12 +08:00:00"},
      {"2024-02-29T00:00:00.000000001-05:30", "2024-02-29 0:00:00.000000001 -05:30:00"},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-05-01 08:30:00Z", std::nullopt},
      {"2025-05-01T08:30:00", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(format_publication_date(text), expected) << text;
}

// Feeds chunks and answers the `downloaded` of each event.
std::vector<std::uint64_t> events(std::uint64_t chunk, std::size_t count, std::uint64_t last,
                                  std::optional<std::uint64_t> total) {
  // One object has to serve the whole run, since it carries the bytes counted so far from chunk to
  // chunk.
  DownloadProgress progress;
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < count; ++i)
    if (auto event = progress.add(i + 1 == count ? last : chunk, total)) {
      EXPECT_EQ((*event)["total"], total ? json::Json(*total) : json::Json(nullptr));
      out.push_back((*event)["downloaded"].get<std::uint64_t>());
    }
  return out;
}

TEST(DownloadProgress, OneEventPerPercentOrPerQuarterMebibyte) {
  // 200 chunks of 5 bytes make 1,000, where one percent is 10 bytes. Every second chunk therefore
  // gives an event, 100 in all.
  const auto with_total = events(5, 200, 5, 1'000);
  ASSERT_EQ(with_total.size(), 100u);
  EXPECT_EQ(with_total.front(), 10u);
  EXPECT_EQ(with_total.back(), 1'000u);
  // A quarter mebibyte is 262,144 bytes, first passed at 300,000 and again at 600,000. The final
  // 50,000 bytes do not reach another step, so the end of the download gives no event of its own.
  EXPECT_EQ(events(100'000, 7, 50'000, std::nullopt),
            (std::vector<std::uint64_t>{300'000, 600'000}));
  // A total of zero has no percentages and follows the same steps as an unknown total.
  EXPECT_EQ(events(100'000, 7, 50'000, 0), (std::vector<std::uint64_t>{300'000, 600'000}));
}

}  // namespace
}  // namespace tarnix::library::update
