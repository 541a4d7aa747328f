/*
 * Checks the app's fixed settings and the environment variables that may change them. The resolve
 * functions take the raw value and a flag for whether overrides are allowed, so both kinds of
 * build are tested without touching the environment; two tests also set a real variable and run
 * the start-up function that reads it. The rest covers the security policies as exact text, the
 * window settings and the pixels of the default icon.
 */
#include "app/app_config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "library/capture/state.h"
#include "library/import/net_config.h"
#include "support/env_guard.h"

namespace tarnix::app::config {
namespace {

// Compares the whole header text, so the order of directives and of the sources inside each one
// counts. Development adds the localhost:1423 origin to default-src, connect-src and script-src,
// and the port 8787 addresses to connect-src alone.
TEST(AppConfigTest, PoliciesSerialiseInTheirFixedOrder) {
  EXPECT_EQ(serialize_policy(production_policy()),
            "default-src 'self' asset:; "
            "connect-src 'self' ipc: http://ipc.localhost https://api.brevandor.app "
            "https://brevandor.app https://dl.brevandor.app; "
            "font-src 'self' asset: http://asset.localhost data:; "
            "img-src 'self' asset: http://asset.localhost data: blob: https://api.brevandor.app; "
            "script-src 'self' 'wasm-unsafe-eval'; "
            "style-src 'self' 'unsafe-inline' asset: http://asset.localhost");
  EXPECT_EQ(
      serialize_policy(development_policy()),
      "default-src 'self' asset: http://localhost:1423; "
      "connect-src 'self' ipc: http://ipc.localhost http://localhost:1423 ws://localhost:1423 "
      "http://127.0.0.1:8787 http://localhost:8787 http://0.0.0.0:8787 "
      "http://[::1]:8787 https://api.brevandor.app https://brevandor.app "
      "https://dl.brevandor.app; "
      "font-src 'self' asset: http://asset.localhost data:; "
      "img-src 'self' asset: http://asset.localhost data: blob: https://api.brevandor.app; "
      "script-src 'self' 'wasm-unsafe-eval' http://localhost:1423; "
      "style-src 'self' 'unsafe-inline' asset: http://asset.localhost");
}

// The value is a comma-separated list. Blanks and trailing slashes are trimmed and repeats
// dropped, so the second case's three items give two addresses. A bad item is skipped without
// spoiling the others. The third case is refused item by item: https, another host, no port, port
// 0, port 65536, a path, a user name, other loopback forms, and a port with a letter.
TEST(AppConfigTest, CloudBaseUrlsTakeOnlyLoopbackAddresses) {
  using List = std::vector<std::string>;
  const struct {
    const char* value;
    List urls;
  } cases[] = {
      {"http://127.0.0.1:8787", {"http://127.0.0.1:8787"}},
      {" http://127.0.0.1:9001/ ,http://localhost:9002//, http://127.0.0.1:9001",
       {"http://127.0.0.1:9001", "http://localhost:9002"}},
      {"https://127.0.0.1:9001,http://example.com:80,http://127.0.0.1,http://127.0.0.1:0,"
       "http://127.0.0.1:65536,http://127.0.0.1:80/v1,http://user@127.0.0.1:80,"
       "http://127.0.0.2:80,http://[::1]:80,http://127.0.0.1:8x,,",
       {}},
      {"http://evil.example,http://localhost:4000", {"http://localhost:4000"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_loopback_base_urls(c.value), c.urls) << c.value;
}

// A missing variable and one with no acceptable address both fall back to the production list, so
// the result is not empty in either case.
TEST(AppConfigTest, OnlyATestBuildPointsTheCloudAtTheVariable) {
  using List = std::vector<std::string>;
  const List production{"https://api.brevandor.app"};
  EXPECT_EQ(resolve_cloud_base_urls("http://127.0.0.1:4100", true), List{"http://127.0.0.1:4100"});
  EXPECT_EQ(resolve_cloud_base_urls(nullptr, true), production);
  EXPECT_EQ(resolve_cloud_base_urls("https://cloud.example", true), production);
  // A release build ignores the variable whatever it holds.
  EXPECT_EQ(resolve_cloud_base_urls("http://127.0.0.1:4100", false), production);
  // The tests run on a test build.
  EXPECT_TRUE(cloud_address_override_built());
}

// Imports need exactly one origin. The same address given twice counts as one, but two different
// ones give no override instead of picking the first. Here "no override" is nullopt, not a
// production address.
TEST(AppConfigTest, OnlyATestBuildPointsImportsAtOneLoopbackOrigin) {
  using Origin = std::optional<std::string>;
  const struct {
    const char* value;
    bool override_allowed;
    Origin origin;
  } cases[] = {
      {"http://127.0.0.1:4100", true, "http://127.0.0.1:4100"},
      {" http://localhost:4101/ ", true, "http://localhost:4101"},
      {"http://127.0.0.1:4100,http://127.0.0.1:4100", true, "http://127.0.0.1:4100"},
      {nullptr, true, std::nullopt},
      {"", true, std::nullopt},
      {"https://codeload.github.com", true, std::nullopt},
      {"http://10.0.0.1:80", true, std::nullopt},
      {"http://127.0.0.1:4100/zip", true, std::nullopt},
      {"http://127.0.0.1:4100,http://localhost:4101", true, std::nullopt},
      // A release build ignores the variable whatever it holds.
      {"http://127.0.0.1:4100", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // The value may be null, and streaming a null char pointer is not allowed, hence the "(unset)"
    // text.
    EXPECT_EQ(resolve_import_base_url(c.value, c.override_allowed), c.origin)
        << (c.value ? c.value : "(unset)") << " " << c.override_allowed;
  }
}

// Accepts whole milliseconds from 1 to 600000 and nothing else. The twenty-digit value does not
// fit in 64 bits and must be refused, not wrapped into range. A leading blank is refused too,
// unlike in the address lists.
TEST(AppConfigTest, OnlyATestBuildChangesTheDeliveryAcknowledgementWait) {
  using Wait = std::optional<std::chrono::milliseconds>;
  const struct {
    const char* value;
    bool override_allowed;
    Wait wait;
  } cases[] = {
      {"60000", true, std::chrono::milliseconds(60000)},
      {"1", true, std::chrono::milliseconds(1)},
      {"600000", true, std::chrono::milliseconds(600000)},
      {nullptr, true, std::nullopt},
      {"", true, std::nullopt},
      {"0", true, std::nullopt},
      {"600001", true, std::nullopt},
      {"99999999999999999999", true, std::nullopt},
      {"-5", true, std::nullopt},
      {"2s", true, std::nullopt},
      {" 500", true, std::nullopt},
      // A release build ignores the variable whatever it holds.
      {"60000", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_delivery_ack_timeout(c.value, c.override_allowed), c.wait)
        << (c.value ? c.value : "(unset)") << " " << c.override_allowed;
  }

  // Start-up hands the named wait to the quick-capture state.
  library::capture::CaptureState state;
  // Shows the default first, so that the later 60000 can only come from the variable.
  EXPECT_EQ(state.ack_timeout, library::capture::kAckTimeout);
  {
    testing::EnvGuard env;
    env.set(std::string(kDeliveryAckTimeoutVariable), "60000");
    // Reads the variable now and stores the result in state, so the check after the block no
    // longer depends on the environment.
    use_delivery_ack_timeout_from_environment(state);
  }
  EXPECT_EQ(state.ack_timeout, std::chrono::milliseconds(60000));
}

// The same scheme in whole seconds: 3600 is the last value taken, while 0, 3601 and a unit suffix
// give no override.
TEST(AppConfigTest, OnlyATestBuildChangesTheStartupWatchdogTime) {
  const struct {
    const char* value;
    bool override_allowed;
    std::optional<unsigned> seconds;
  } cases[] = {
      {"30", true, 30u},
      {"3600", true, 3600u},
      {nullptr, true, std::nullopt},
      {"0", true, std::nullopt},
      {"3601", true, std::nullopt},
      {"10s", true, std::nullopt},
      // A release build ignores the variable whatever it holds.
      {"30", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_startup_watchdog_seconds(c.value, c.override_allowed), c.seconds)
        << (c.value ? c.value : "(unset)") << " " << c.override_allowed;
  }
}

TEST(AppConfigTest, TheImportVariableRedirectsDownloadsOnly) {
  using library::import::import_net_config;
  // A copy of the shared import settings, used both to put them back and to compare against.
  const auto saved = import_net_config();
  ::setenv(std::string(kImportBaseUrlVariable).c_str(), "http://127.0.0.1:4100/", 1);
  use_import_base_url_from_environment();
  const auto config = import_net_config();
  // Settings and variable are put back before any check runs, so a failing check cannot leave the
  // redirect on for later tests.
  library::import::set_import_net_config(saved);
  ::unsetenv(std::string(kImportBaseUrlVariable).c_str());
  // The trailing slash of the variable is gone, as in the list parser.
  EXPECT_EQ(config.github_archive_base, "http://127.0.0.1:4100");
  EXPECT_EQ(config.skillhub_api_base, "http://127.0.0.1:4100");
  EXPECT_TRUE(config.allow_loopback_http);
  // The addresses shown to the user stay the public ones.
  EXPECT_EQ(config.github_web_base, saved.github_web_base);
  EXPECT_EQ(config.skillhub_web_base, saved.skillhub_web_base);
  // Confirms that plain http was off beforehand, so the call above is what turned it on.
  EXPECT_FALSE(saved.allow_loopback_http);
}

// The given origins take the place of the api origin in connect-src and img-src, in the order
// given. The other two app origins in connect-src stay, and the remaining directives do not
// change.
TEST(AppConfigTest, PolicyAllowsExactlyTheCloudOriginsItIsGiven) {
  const std::vector<std::string> loopback{"http://127.0.0.1:4100", "http://localhost:4101"};
  EXPECT_EQ(
      serialize_policy(production_policy(loopback)),
      "default-src 'self' asset:; "
      "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:4100 http://localhost:4101 "
      "https://brevandor.app https://dl.brevandor.app; "
      "font-src 'self' asset: http://asset.localhost data:; "
      "img-src 'self' asset: http://asset.localhost data: blob: "
      "http://127.0.0.1:4100 http://localhost:4101; "
      "script-src 'self' 'wasm-unsafe-eval'; "
      "style-src 'self' 'unsafe-inline' asset: http://asset.localhost");
  // The release list gives the release policy.
  EXPECT_EQ(
      serialize_policy(production_policy(resolve_cloud_base_urls("http://127.0.0.1:4100", false))),
      serialize_policy(production_policy()));
}

TEST(AppConfigTest, PolicyCopiesAreIndependent) {
  SecurityPolicy a = production_policy();
  // find_directive returns a pointer into the policy it is given, so this push changes `a` itself.
  // An unknown name gives nullptr.
  find_directive(a, "script-src")->sources.push_back("'sha256-x'");
  EXPECT_EQ(find_directive(a, "nope"), nullptr);
  SecurityPolicy b = production_policy();
  // The added source must not show up in a policy made afterwards, which would happen if
  // production_policy handed out shared state.
  EXPECT_EQ(find_directive(b, "script-src")->sources,
            (std::vector<std::string>{"'self'", "'wasm-unsafe-eval'"}));
}

TEST(AppConfigTest, WindowsAreFoundByLabelAndStartHidden) {
  ASSERT_EQ(windows().size(), 2u);
  // Compares addresses, not contents: the lookup must return the same object that main_window()
  // refers to, not a copy.
  EXPECT_EQ(window_by_label("main"), &main_window());
  EXPECT_EQ(window_by_label("quick-import"), &quick_import_window());
  EXPECT_EQ(window_by_label("settings"), nullptr);
  for (const WindowConfig& w : windows()) {
    // Adds the window's label to a failure message, since the loop runs the same checks for both
    // windows.
    SCOPED_TRACE(w.label);
    EXPECT_FALSE(w.visible);
    EXPECT_TRUE(w.transparent);
    EXPECT_EQ(w.page, "index.html");
  }
  const WindowConfig& q = quick_import_window();
  EXPECT_EQ(q.title, "采集技能");
  EXPECT_FALSE(q.resizable);
  EXPECT_FALSE(q.decorations);
  EXPECT_TRUE(q.always_on_top);
  EXPECT_TRUE(q.centered);
  const WindowConfig& m = main_window();
  EXPECT_EQ(m.title, "Brevandor");
  EXPECT_EQ(m.size.width, 1160);
  EXPECT_EQ(m.min_size.height, 500);
  EXPECT_TRUE(m.resizable);
  EXPECT_TRUE(m.decorations);
}

TEST(AppConfigTest, WindowIconIsAnOpaqueRoundedSquare) {
  const WindowIconPixels& px = default_window_icon();
  // Pixels are stored row by row, 32 to a row, four bytes each with alpha last. alpha(16, 16)
  // reads byte (16 * 32 + 16) * 4 + 3 = 2115, and alpha(31, 31) reads 4095, the last byte of 4096.
  auto alpha = [&](int x, int y) { return px[static_cast<std::size_t>((y * 32 + x) * 4 + 3)]; };
  EXPECT_EQ(px.size(), 4096u);
  EXPECT_EQ(alpha(0, 0), 0);  // rounded corners are transparent
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 0), 255);  // edges and centre are painted
  EXPECT_EQ(alpha(16, 16), 255);
}

}  // namespace
}  // namespace tarnix::app::config
