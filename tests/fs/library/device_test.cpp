#include "library/device.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/failing_fs.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace tarnix::library::device {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::tree_snapshot;
using testing::write_text;

// 32 hex digits without hyphens. The identity read from it is grouped 8-4-4-4-12 and prefixed:
// linux:4b3c2d1e-0f9a-48b7-a6c5-d4e3f2a1b0c9.
constexpr const char* kMachineId = "4b3c2d1e0f9a48b7a6c5d4e3f2a1b0c9";

class DeviceKeyFs : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app());
    write_text(machine_id(), std::string(kMachineId) + "\n");
  }
  fs::path app() const { return temp_.path() / "data"; }
  fs::path machine_id() const { return temp_.path() / "etc" / "machine-id"; }
  fs::path dbus_id() const { return temp_.path() / "dbus" / "machine-id"; }
  // The order counts: the second is used when the first is missing or invalid. Only the first is
  // written by SetUp.
  std::vector<fs::path> sources() const { return {machine_id(), dbus_id()}; }
  fs::path device_file() const { return app() / ".tarnix-device"; }

  testing::TempDir temp_;
};

TEST_F(DeviceKeyFs, FirstStartCreatesTheFileAndLaterStartsReadIt) {
  const auto first = resolve_device_key(app(), sources());
  ASSERT_TRUE(first) << first.error();
  // Three characters for "v2:" and 64 for the rest.
  ASSERT_EQ(first->size(), 67u);
  EXPECT_TRUE(first->starts_with("v2:"));

  const std::string text = read_text(device_file());
  // 36 characters of UUID and the newline checked next.
  ASSERT_EQ(text.size(), 37u);
  EXPECT_EQ(text.back(), '\n');
  const std::string install = text.substr(0, 36);
  EXPECT_EQ(parse_uuid(install), install);  // canonical form
  // Index 14 is the first digit of the third group: 8 digits, a hyphen, 4 digits and another
  // hyphen come before it.
  EXPECT_EQ(install[14], '4');              // version 4
  EXPECT_EQ(*first, derive_device_key(install, "linux:4b3c2d1e-0f9a-48b7-a6c5-d4e3f2a1b0c9"));

  // The id was made up on the first call, so an equal key shows that the file was read and not
  // created anew.
  EXPECT_EQ(resolve_device_key(app(), sources()), first);
  EXPECT_EQ(read_text(device_file()), text);
  // Only the key file: no temporary sibling left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(app()), fs::directory_iterator()), 1);
}

TEST_F(DeviceKeyFs, AnyTextFormOfTheSameIdentitiesGivesTheSameKey) {
  const std::string install = "0f8e3c2a-9b1d-4e6f-8a7b-1c2d3e4f5a6b";
  write_text(device_file(), install + "\n");
  const auto canonical = resolve_device_key(app(), sources());
  ASSERT_TRUE(canonical) << canonical.error();
  // Upper case, no hyphens, braces and surrounding blank space must all be reduced to the same id
  // before the key is derived.
  for (const std::string& form :
       {std::string("0F8E3C2A-9B1D-4E6F-8A7B-1C2D3E4F5A6B"),
        std::string("0f8e3c2a9b1d4e6f8a7b1c2d3e4f5a6b"),
        std::string("{0f8e3c2a-9b1d-4e6f-8a7b-1c2d3e4f5a6b}"), "\n\n" + install + "  \n\n"}) {
    write_text(device_file(), form);
    EXPECT_EQ(resolve_device_key(app(), sources()), canonical) << form;
    EXPECT_EQ(read_text(device_file()), form);  // never rewritten
  }
  write_text(machine_id(), "4B3C2D1E0F9A48B7A6C5D4E3F2A1B0C9");
  EXPECT_EQ(resolve_device_key(app(), sources()), canonical);
  // Only the last digit differs, c9 becoming ca: the same install id on another machine must give
  // another key.
  write_text(machine_id(), "4b3c2d1e0f9a48b7a6c5d4e3f2a1b0ca");
  EXPECT_NE(resolve_device_key(app(), sources()), canonical);
}

TEST_F(DeviceKeyFs, InvalidOrUnreadableFileIsAnErrorAndStaysUntouched) {
  write_text(device_file(), "not a uuid\n");
  const auto invalid = resolve_device_key(app(), sources());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text(), "设备标识文件无效");
  EXPECT_EQ(read_text(device_file()), "not a uuid\n");

  // These bytes can never occur in UTF-8. That counts as a failure to read, while readable text
  // that is no UUID is reported as an invalid file.
  write_text(device_file(), "\xff\xfe");
  const auto not_utf8 = resolve_device_key(app(), sources());
  ASSERT_FALSE(not_utf8);
  EXPECT_TRUE(not_utf8.error().text().starts_with("无法读取设备标识: ")) << not_utf8.error();

  fs::remove(device_file());
  // A directory at the path must not be taken for a missing file, which would start the creation
  // of a new id.
  fs::create_directory(device_file());
  const auto a_directory = resolve_device_key(app(), sources());
  ASSERT_FALSE(a_directory);
  EXPECT_TRUE(a_directory.error().text().starts_with("无法读取设备标识: ")) << a_directory.error();
}

TEST_F(DeviceKeyFs, OnlyARegularFileIsReadAndNothingElseIsTouched) {
  // A file of a valid identity elsewhere, which a link must not lend.
  const fs::path elsewhere = temp_.path() / "elsewhere";
  write_text(elsewhere, "0f8e3c2a-9b1d-4e6f-8a7b-1c2d3e4f5a6b\n");
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"link to a valid file", [&] { fs::create_symlink(elsewhere, device_file()); },
       "无法读取设备标识: it is a symbolic link"},
      {"dangling link", [&] { fs::create_symlink(temp_.path() / "none", device_file()); },
       "无法读取设备标识: it is a symbolic link"},
      // Opening a FIFO for reading would wait for a writer for ever.
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(device_file().c_str(), 0600), 0); },
       "无法读取设备标识: it is not a regular file"},
      {"oversized file",
       [&] {
         // Blank space around an id is accepted in a small file, so it is the size that gets this
         // one refused although a valid id follows the 8192 spaces.
         write_text(device_file(), std::string(8192, ' ') + "0f8e3c2a-9b1d-4e6f-8a7b-1c2d3e4f5a6b");
       },
       "设备标识文件无效"},
  };
  for (const auto& c : cases) {
    // Removes a planted link itself and not the file it points to, which the later cases'
    // snapshots still include.
    fs::remove_all(device_file());
    c.plant();
    // Covers the whole temporary folder, so it would also show a change to the file behind the
    // link.
    const std::string before = tree_snapshot(temp_.path());
    const auto key = resolve_device_key(app(), sources());
    ASSERT_FALSE(key) << c.name;
    EXPECT_EQ(key.error().text(), c.error) << c.name;
    EXPECT_EQ(tree_snapshot(temp_.path()), before) << c.name;
  }
}

TEST_F(DeviceKeyFs, MachineIdentityFallsBackAndIsNeededBeforeTheFile) {
  // The second source serves when the first is missing or invalid.
  fs::remove(machine_id());
  write_text(dbus_id(), std::string(kMachineId) + "\n");
  const auto from_dbus = read_machine_identity(sources());
  EXPECT_EQ(from_dbus, "linux:4b3c2d1e-0f9a-48b7-a6c5-d4e3f2a1b0c9");
  // Present but not an id, so the second source must be tried just as if the first were missing.
  write_text(machine_id(), "uninitialized\n");
  EXPECT_EQ(read_machine_identity(sources()), from_dbus);

  // Neither: no key, and no file is created.
  fs::remove(dbus_id());
  const auto none = resolve_device_key(app(), sources());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "机器身份缺失或无效");
  // The identity has to be settled before the install id is written; otherwise a failed start
  // would leave a key file behind.
  EXPECT_FALSE(fs::exists(device_file()));

  // A source that exists but cannot be read is reported as such.
  fs::remove(machine_id());
  // The second source is absent too, yet the answer is the read error and not the general message
  // for a missing or invalid identity.
  fs::create_directories(machine_id());
  const auto unreadable = read_machine_identity(sources());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text(), "无法读取机器身份: Is a directory (os error 21)");
}

TEST_F(DeviceKeyFs, FailedWriteLeavesNoFile) {
  const std::string before = tree_snapshot(app());
  // Round n fails the n-th file change, until a round has fewer changes than n and creates the
  // file. No reset is needed in between, because a failed round must leave the folder without a
  // key file and the next is a first start again.
  for (std::size_t n = 1;; ++n) {
    fs_seam::FailingFs failing(fs_seam::real_fs());
    failing.fail_at(n);
    const auto key = resolve_device_key(app(), sources(), failing);
    if (!failing.injected()) {
      ASSERT_TRUE(key) << key.error();
      break;
    }
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().text(), "无法写入设备标识: injected failure");
    EXPECT_EQ(tree_snapshot(app()), before) << n;
  }
}

}  // namespace
}  // namespace tarnix::library::device
