#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "records/model.h"
#include "support/temp_dir.h"

namespace tarnix::records {
namespace {

namespace fs = std::filesystem;

class AuthorIconAssignment : public ::testing::Test {
 protected:
  testing::TempDir temp_;
  fs::path skill() const { return temp_.path() / "skill"; }
  void file(const std::string& rel) {
    fs::create_directories((skill() / rel).parent_path());
    std::ofstream(skill() / rel) << "img";
  }
  // Several of these exist only to be refused. icon.gif, .png and a..b.png are on disk, so their
  // rows fail on the name and not because the file is missing.
  void SetUp() override {
    fs::create_directories(skill());
    file("assets/icon.PNG");
    file("icon.gif");
    file(".png");
    file("a..b.png");
    file("assets\\icon.png");  // one file whose name holds a backslash
    file("pic.webp");
    file("real.jpg");
    // Has the right ending but is a folder, so existence alone must not be enough.
    fs::create_directories(skill() / "dir.png");
    fs::create_symlink(skill() / "real.jpg", skill() / "link.jpeg");
    fs::create_symlink(skill() / "missing.png", skill() / "dangling.png");
    // Makes ../icon.png a real file, so its row fails for leaving the skill folder.
    std::ofstream(temp_.path() / "icon.png") << "outside";
  }
};

TEST_F(AuthorIconAssignment, Table) {
  struct Case {
    std::optional<std::string> declared;
    std::optional<std::string> icon;  // absent: no icon
  };
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"  https://example.com/i.png  ", "https://example.com/i.png"},
      {"http://x", "http://x"},
      {"HTTPS://example.com/i.png", std::nullopt},
      {"assets/icon.PNG", "assets/icon.PNG"},
      {" assets/icon.PNG\n", "assets/icon.PNG"},
      {"assets/other.png", std::nullopt},
      {"../icon.png", std::nullopt},
      {"/tmp/icon.png", std::nullopt},
      {"icon.gif", std::nullopt},
      {".png", std::nullopt},
      {"a..b.png", std::nullopt},
      {"assets\\icon.png", "assets/icon.png"},
      {"pic.webp", "pic.webp"},
      {"link.jpeg", "link.jpeg"},
      {"dangling.png", std::nullopt},
      {"dir.png", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = author_icon_assignment(skill(), c.declared);
    const std::string label = c.declared.value_or("<none>");
    if (!c.icon) {
      EXPECT_FALSE(got) << label << " -> " << (got ? got->first : "");
      continue;
    }
    ASSERT_TRUE(got) << label;
    EXPECT_EQ(got->first, *c.icon) << label;
    EXPECT_EQ(got->second, SkillIconSource::Author) << label;
  }
}

TEST_F(AuthorIconAssignment, UpperCaseSchemeIsAPath) {
  // With an upper-case scheme the text is a path; it only counts when such a
  // file exists (the URL's "//" collapses into one directory level).
  file("HTTPS:/example.com/i.png");
  const auto got = author_icon_assignment(skill(), std::string("HTTPS://example.com/i.png"));
  ASSERT_TRUE(got);
  // The value is returned as declared, with both slashes, not in the form found on disk.
  EXPECT_EQ(got->first, "HTTPS://example.com/i.png");
}

}  // namespace
}  // namespace tarnix::records
