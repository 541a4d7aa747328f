// The bridge script as the executable really embeds it: the source file
// web/src/bridge/injected.js, unchanged, with each placeholder the shell
// fills in exactly once.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/web_assets/serve.h"
#include "support/test_dirs.h"

namespace tarnix::app::web_assets {
namespace {

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(EmbeddedBridgeScript, IsTheSourceFileWithEachPlaceholderOnce) {
  std::ifstream in(tarnix::testing::test_source_dir() + "/web/src/bridge/injected.js",
                   std::ios::binary);
  ASSERT_TRUE(in) << "the bridge script's source is missing";
  std::ostringstream source;
  source << in.rdbuf();

  EXPECT_EQ(bridge_script(), source.str());
  EXPECT_EQ(count(bridge_script(), "@SECRET@"), 1u);
  EXPECT_EQ(count(bridge_script(), "\"@LABEL@\""), 1u);
  EXPECT_EQ(count(bridge_script(), "\"@TRANSPARENT@\""), 1u);
  EXPECT_EQ(count(bridge_script(), "\"@CLOUD_BASE_URLS@\""), 1u);
  EXPECT_EQ(count(bridge_script(), "\"@UPDATE_SOURCE@\""), 1u);
}

}  // namespace
}  // namespace tarnix::app::web_assets
