// Staged icons and covers and the library media record commands, through the
// dispatcher on a real database file.
#include "commands/skill_media.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "db/db.h"
#include "db/local_management.h"
#include "platform/sha256.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"

namespace tarnix::testing {
namespace {

using json::Json;

// Holds a zero in the middle and bytes above 127, so a store that took the image for text would
// cut it short after four bytes or alter it, and the comparisons below would fail.
const std::vector<std::uint8_t> kImage = {0x89, 'P', 'N', 'G', 0, 1, 2, 255};

// Builds the string from the iterator pair rather than from a C string, so the zero inside kImage
// is hashed too: eight bytes, not four.
std::string digest(const std::vector<std::uint8_t>& bytes) {
  return platform::sha256::sha256_hex(std::string(bytes.begin(), bytes.end()));
}

// Casts to unsigned char first, since std::toupper is undefined for negative char values. Digits
// pass through unchanged.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A real database holding library skill "e1".
class SkillMediaTest : public ::testing::Test {
 protected:
  // Checks with EXPECT because gtest's ASSERT macros return from the function, which a constructor
  // does not allow. The guard ends with the constructor, so the lock is free again when a test
  // starts.
  SkillMediaTest() {
    auto opened = db::init_database(dir_.path() / db::kDatabaseFileName);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
    state_ = std::make_shared<db::DbState>(std::move(*opened));
    records::LibrarySkillRecord record;
    record.id = "e1";
    record.rel_path = record.slug = record.title = "demo";
    record.content_hash = "h";
    record.manifest_json = "{}";
    record.created_at = record.updated_at = "2025-03-01T08:15:00+00:00";
    auto guard = state_->lock();
    EXPECT_TRUE(guard);
    EXPECT_TRUE(db::local_management::insert_library_skill(**guard, record));
  }

  // Sends one command through a new registry, app and dispatcher, so nothing but the database in
  // state_ carries over from one call to the next. The reply is caught in a local variable by
  // reference.
  Result<Json> call(const std::string& name, const Json& args) {
    ipc::StateRegistry states;
    states.manage(state_);
    app::HeadlessApp app;
    // Runs a task at once on the calling thread, so the reply has been stored by the time dispatch
    // returns and can be checked without waiting.
    ipc::Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
    commands::skill_media::register_skill_media_commands(dispatcher);
    std::optional<Result<Json>> answer;
    EXPECT_TRUE(dispatcher.dispatch(name, args, "main",
                                    [&](Result<Json> reply) { answer = std::move(reply); }));
    EXPECT_TRUE(answer.has_value());
    // A command that never replied becomes an ordinary error, which the callers' checks report,
    // instead of a read from an empty optional.
    return answer ? std::move(*answer) : Result<Json>(Err("no answer"));
  }

  // Gives one string per row with the columns joined by "|", as in "hash|2001-01-01 00:00:00". A
  // failed lock yields an empty list.
  std::vector<std::string> rows(const std::string& sql) {
    auto guard = state_->lock();
    EXPECT_TRUE(guard);
    if (!guard) return {};
    return query_rows(**guard, sql);
  }

  // Takes the lock itself and gives it back on return. The ASSERTs leave this helper alone, so
  // after a failure the calling test still runs on.
  void exec(const std::string& sql) {
    auto guard = state_->lock();
    ASSERT_TRUE(guard);
    auto done = (*guard)->exec(sql);
    ASSERT_TRUE(done) << done.error().message;
  }

  // Declared before state_, so it is destroyed after it: the fixture lets go of the database
  // before the directory object goes.
  TempDir dir_;
  std::shared_ptr<db::DbState> state_;
};

TEST_F(SkillMediaTest, SameBytesStageOneRowUnderOneReferenceAndReadBack) {
  const std::string reference = "local:" + digest(kImage);
  auto first = call("save_staged_skill_icon", {{"bytes", kImage}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, Json(reference));
  // Backdates the row, so that a second save which replaced it or renewed its time would show up
  // in the comparison below.
  exec("UPDATE skill_icon_staging SET created_at = '2001-01-01 00:00:00'");

  // Uses the cover command on purpose: icons and covers share one staging table, and the reference
  // depends on the bytes alone.
  auto second = call("save_staged_skill_cover", {{"bytes", kImage}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, Json(reference));
  EXPECT_EQ(rows("SELECT hash, created_at FROM skill_icon_staging"),
            std::vector<std::string>{digest(kImage) + "|2001-01-01 00:00:00"});

  auto read = call("read_staged_skill_icon", {{"reference", reference}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, Json(kImage));

  const std::vector<std::uint8_t> one_byte = {7};
  auto small = call("save_staged_skill_icon", {{"bytes", one_byte}});
  ASSERT_TRUE(small) << small.error();
  // An error turns into a null Json here, which differs from the expected array, so a failed read
  // fails the comparison.
  EXPECT_EQ(call("read_staged_skill_icon", {{"reference", *small}}).value_or(Json()),
            Json(one_byte));
}

TEST_F(SkillMediaTest, RefusalsNameTheReferenceAsPassed) {
  ASSERT_TRUE(call("save_staged_skill_icon", {{"bytes", kImage}}));
  const std::string digits = digest(kImage);
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // A reference must be exactly "local:" and 64 hex digits; no case folding or trimming is done on
  // the prefix, and 63 digits, 65 digits or a "g" are refused. Upper-case digits pass this form
  // check but match no stored hash, so they get the "not found" message, as 64 zeros do.
  const std::vector<Case> cases = {
      {"save_staged_skill_icon", {{"bytes", Json::array()}}, "图标字节为空"},
      {"save_staged_skill_cover", {{"bytes", Json::array()}}, "图标字节为空"},
      {"read_staged_skill_icon",
       {{"reference", "LOCAL:" + digits}},
       "非法的暂存图标引用: LOCAL:" + digits},
      {"read_staged_skill_icon",
       {{"reference", " local:" + digits}},
       "非法的暂存图标引用:  local:" + digits},
      {"read_staged_skill_icon",
       {{"reference", "local:" + digits.substr(1)}},
       "非法的暂存图标引用: local:" + digits.substr(1)},
      {"read_staged_skill_icon",
       {{"reference", "local:" + digits + "0"}},
       "非法的暂存图标引用: local:" + digits + "0"},
      {"read_staged_skill_icon",
       {{"reference", "local:g" + digits.substr(1)}},
       "非法的暂存图标引用: local:g" + digits.substr(1)},
      {"read_staged_skill_icon",
       {{"reference", "local:" + upper(digits)}},
       "暂存图标不存在: local:" + upper(digits)},
      {"read_staged_skill_icon",
       {{"reference", "local:" + std::string(64, '0')}},
       "暂存图标不存在: local:" + std::string(64, '0')},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer) << c.args.dump();
    EXPECT_EQ(answer.error().text(), c.error);
  }
  // The one row is the image saved at the start: the refused empty saves added none.
  EXPECT_EQ(rows("SELECT count(*) FROM skill_icon_staging"), std::vector<std::string>{"1"});
}

TEST_F(SkillMediaTest, AlteredStoredBytesAreRefusedUntilTheImageIsSavedAgain) {
  const std::string reference = "local:" + digest(kImage);
  ASSERT_TRUE(call("save_staged_skill_icon", {{"bytes", kImage}}));
  // Changes the bytes but not the hash they are filed under, so the row is still found and the
  // mismatch has to be noticed on reading.
  exec("UPDATE skill_icon_staging SET bytes = X'00', created_at = '2001-01-01 00:00:00'");

  auto damaged = call("read_staged_skill_icon", {{"reference", reference}});
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().text(), "暂存图标已损坏: " + reference);

  ASSERT_TRUE(call("save_staged_skill_cover", {{"bytes", kImage}}));
  EXPECT_EQ(call("read_staged_skill_icon", {{"reference", reference}}).value_or(Json()),
            Json(kImage));
  // The second save repaired the bytes in the existing row and left its creation time alone.
  EXPECT_EQ(rows("SELECT created_at FROM skill_icon_staging"),
            std::vector<std::string>{"2001-01-01 00:00:00"});
}

TEST_F(SkillMediaTest, RecordCommandsWriteOneColumnAndTheTime) {
  // IFNULL keeps a NULL apart from an empty string: a cleared cover reads "icon|NULL|...", an
  // empty one "icon||...". The time is reduced to 1 or 0, so the result does not depend on the
  // clock.
  const std::string select =
      "SELECT display_style, IFNULL(cover_blob_ref, 'NULL'), IFNULL(icon, 'NULL'), "
      "IFNULL(icon_source, 'NULL'), updated_at != '2000' FROM library_skills";
  const std::string initial = "icon|NULL|NULL|NULL";
  struct Case {
    std::string command;
    Json args;
    std::optional<std::string> error;
    std::string after;  // the row; "|1" when updated_at was refreshed, "|0" when kept
  };
  // Styles must match exactly, without trimming or case folding. A cover is stored as passed,
  // spaces and empty string included, while an icon is trimmed and sets icon_source to "custom".
  // An unknown id succeeds and leaves the row of "e1" as it was.
  const std::vector<Case> cases = {
      {"set_library_skill_display_style_record",
       {{"librarySkillId", "e1"}, {"displayStyle", "cover"}},
       std::nullopt,
       "cover|NULL|NULL|NULL|1"},
      {"set_library_skill_display_style_record",
       {{"librarySkillId", "e1"}, {"displayStyle", "Cover"}},
       "未知展示样式: Cover",
       initial + "|0"},
      {"set_library_skill_display_style_record",
       {{"librarySkillId", "e1"}, {"displayStyle", "ICON"}},
       "未知展示样式: ICON",
       initial + "|0"},
      {"set_library_skill_display_style_record",
       {{"librarySkillId", "e1"}, {"displayStyle", " icon"}},
       "未知展示样式:  icon",
       initial + "|0"},
      {"set_library_skill_cover_record",
       {{"librarySkillId", "e1"}, {"coverBlobRef", " blob:x "}},
       std::nullopt,
       "icon| blob:x |NULL|NULL|1"},
      {"set_library_skill_cover_record",
       {{"librarySkillId", "e1"}, {"coverBlobRef", ""}},
       std::nullopt,
       "icon||NULL|NULL|1"},
      {"set_library_skill_icon_record",
       {{"librarySkillId", "e1"}, {"icon", "  local:abc \t"}},
       std::nullopt,
       "icon|NULL|local:abc|custom|1"},
      {"set_library_skill_cover_record",
       {{"librarySkillId", "nobody"}, {"coverBlobRef", "blob:x"}},
       std::nullopt,
       initial + "|0"},
  };
  for (const auto& c : cases) {
    // Puts the row back before each case, so no case sees what the one before it wrote; '2000' is
    // the marker the select compares the time with.
    exec(
        "UPDATE library_skills SET display_style = 'icon', cover_blob_ref = NULL, icon = NULL, "
        "icon_source = NULL, updated_at = '2000'");
    auto answer = call(c.command, c.args);
    if (c.error) {
      ASSERT_FALSE(answer) << c.args.dump();
      EXPECT_EQ(answer.error().text(), *c.error);
    } else {
      ASSERT_TRUE(answer) << c.args.dump() << answer.error();
      EXPECT_EQ(*answer, Json(nullptr));
    }
    EXPECT_EQ(rows(select), std::vector<std::string>{c.after}) << c.args.dump();
  }

  // Clearing: a null cover and a blank icon store NULL.
  exec(
      "UPDATE library_skills SET cover_blob_ref = 'blob:x', icon = 'x', icon_source = 'custom', "
      "updated_at = '2000'");
  ASSERT_TRUE(call("set_library_skill_cover_record",
                   {{"librarySkillId", "e1"}, {"coverBlobRef", nullptr}}));
  // Trimming leaves nothing of the three spaces, and icon_source returns to NULL along with the
  // icon.
  ASSERT_TRUE(call("set_library_skill_icon_record", {{"librarySkillId", "e1"}, {"icon", "   "}}));
  EXPECT_EQ(rows(select), std::vector<std::string>{initial + "|1"});
}

TEST_F(SkillMediaTest, ArgumentChecksComeBeforeThePoisonedLock) {
  {
    auto guard = state_->lock();
    ASSERT_TRUE(guard);
    // The mark outlives this guard. The block then ends and frees the lock, so the calls below can
    // reach it and find it poisoned.
    guard->poison();
  }
  const std::string poisoned = "poisoned lock: another task failed inside";
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // A bad argument answers with its own message, while valid arguments get as far as the lock. The
  // cover case without coverBlobRef also reaches the lock, so that key may be left out, just as it
  // may be null.
  const std::vector<Case> cases = {
      {"save_staged_skill_icon", {{"bytes", Json::array()}}, "图标字节为空"},
      {"save_staged_skill_icon", {{"bytes", kImage}}, poisoned},
      {"read_staged_skill_icon", {{"reference", "local:"}}, "非法的暂存图标引用: local:"},
      {"read_staged_skill_icon", {{"reference", "local:" + digest(kImage)}}, poisoned},
      {"set_library_skill_display_style_record",
       {{"librarySkillId", "e1"}, {"displayStyle", "x"}},
       "未知展示样式: x"},
      {"set_library_skill_display_style_record",
       {{"librarySkillId", "e1"}, {"displayStyle", "icon"}},
       poisoned},
      {"set_library_skill_cover_record", {{"librarySkillId", "e1"}}, poisoned},
      {"set_library_skill_icon_record", {{"librarySkillId", "e1"}, {"icon", "x"}}, poisoned},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(answer.error().text(), c.error) << c.command;
  }
}

}  // namespace
}  // namespace tarnix::testing
