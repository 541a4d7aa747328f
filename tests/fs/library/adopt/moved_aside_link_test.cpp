// Settling links that a dead link replacement left under their moved-aside
// names: real directories and links in a temporary agent skills directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "library/adopt/adopt.h"
#include "support/temp_dir.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
using library::adopt::MovedAsideLink;
using library::adopt::settle_moved_aside_link;

// A moved-aside name consists of the prefix, a UUID and the original entry name, here pdf.
constexpr const char* kAside = ".tarnix-deploy-old-0f1fc2be-34c2-4904-a4fc-1499ac4e79f2-pdf";

// A link under such a name is dropped when the original place is filled and moved back when it is
// empty. A real directory is left alone, and so is any other name.
TEST(SettleMovedAsideLink, SettlesOnlyLinksUnderMovedAsideNames) {
  struct Case {
    std::string name;
    bool aside_is_link;    // else a real directory stands under the name
    bool original_stands;  // an entry stands at "pdf"
    MovedAsideLink settled;
    std::vector<std::string> after;  // the agent directory afterwards
  };
  // The two targets tell the links apart: /store/pdf marks the moved-aside one and /lib/pdf the
  // one at the original name. The fourth name has the prefix but no valid UUID.
  const std::vector<Case> cases = {
      {kAside, true, true, MovedAsideLink::Discarded, {"pdf link->/lib/pdf"}},
      {kAside, true, false, MovedAsideLink::PutBack, {"pdf link->/store/pdf"}},
      {kAside,
       false,
       true,
       MovedAsideLink::Left,
       {std::string(kAside) + " dir", "pdf link->/lib/pdf"}},
      {".tarnix-deploy-old-not-a-uuid-pdf",
       true,
       false,
       MovedAsideLink::NotWorkingEntry,
       {".tarnix-deploy-old-not-a-uuid-pdf link->/store/pdf"}},
      {"notes",
       true,
       true,
       MovedAsideLink::NotWorkingEntry,
       {"notes link->/store/pdf", "pdf link->/lib/pdf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.aside_is_link ? " link" : " dir"));
    TempDir tmp;
    const fs::path agent = tmp.path() / "skills";
    fs::create_directories(agent);
    if (c.aside_is_link) {
      // The test creates neither target, so settling has to look at the link itself; following it
      // could make the entry seem absent.
      fs::create_directory_symlink("/store/pdf", agent / c.name);
    } else {
      fs::create_directories(agent / c.name);
    }
    if (c.original_stands) fs::create_directory_symlink("/lib/pdf", agent / "pdf");

    EXPECT_EQ(settle_moved_aside_link(agent / c.name), c.settled);
    std::vector<std::string> after;
    // The full listing is compared, so a leftover or an extra entry fails the case as well.
    for (const auto& entry : fs::directory_iterator(agent)) {
      const std::string name = entry.path().filename().string();
      after.push_back(entry.is_symlink()
                          ? name + " link->" + fs::read_symlink(entry.path()).string()
                          : name + " dir");
    }
    // Directory iteration has no defined order, and the expected lists are written in sorted
    // order.
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, c.after);
  }
}

}  // namespace
}  // namespace tarnix::testing
