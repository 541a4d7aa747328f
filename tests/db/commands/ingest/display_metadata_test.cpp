// The display metadata command through the dispatcher on a real database
// file: what is stored, what is kept, the error texts, and that a failed tag
// write leaves the display values as they were.
#include "commands/view/display_metadata.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "db/db.h"
#include "db/local_management.h"
#include "support/failure.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"

namespace tarnix::testing {
namespace {

using json::Json;

// Drives the display metadata command through a dispatcher and compares the whole resulting row
// with an expected string. The fixture opens a new database with one library skill and sets it to
// the values in this constant; call() sends the arguments and hands back the reply, and stored()
// then renders the row in the same format. The tests cover normalised and omitted values, refused
// arguments, and a trigger that aborts the tag insert. The helpers share one database state and
// take its lock one after another, so a test must not hold a guard while it calls them.
const char* const kStored = "e1|Old|Old text|1.0.0|development,code-review";

// A real database holding library skill "e1" with display values and two tags.
class DisplayMetadataTest : public ::testing::Test {
 protected:
  // Uses EXPECT here because gtest's ASSERT macros return from the function, which a constructor
  // does not allow.
  DisplayMetadataTest() {
    auto opened = db::init_database(dir_.path() / db::kDatabaseFileName);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
    state_ = std::make_shared<db::DbState>(std::move(*opened));
    records::LibrarySkillRecord record;
    record.id = "e1";
    record.rel_path = record.slug = record.title = "demo";
    record.content_hash = "h";
    record.manifest_json = "{}";
    record.created_at = record.updated_at = "2025-03-01T08:15:00+00:00";
    {
      // The block ends the guard's life before store_old_values(), whose exec() takes the same
      // lock.
      auto guard = state_->lock();
      EXPECT_TRUE(guard);
      EXPECT_TRUE(db::local_management::insert_library_skill(**guard, record));
    }
    store_old_values();
  }

  // The display values and tags of kStored.
  void store_old_values() {
    exec(
        "UPDATE library_skills SET display_name = 'Old', display_description = 'Old text', "
        "display_version = '1.0.0' WHERE id = 'e1'");
    // Deleting first keeps repeated calls from adding to older tags. Slots 1 and 2 put development
    // before code-review, the reverse of alphabetical order, so a lost ORDER BY slot can show up
    // in stored().
    exec(
        "DELETE FROM library_skill_tags; INSERT INTO library_skill_tags(library_skill_id, "
        "tag_slug, slot) VALUES ('e1', 'development', 1), ('e1', 'code-review', 2)");
  }

  Result<Json> call(const Json& args) {
    ipc::StateRegistry states;
    states.manage(state_);
    app::HeadlessApp app;
    // The task runner runs each task at once on the calling thread, so the reply has arrived when
    // dispatch() returns and the callback's reference to the local answer is still valid.
    ipc::Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
    commands::view::register_display_metadata_commands(dispatcher);
    std::optional<Result<Json>> answer;
    EXPECT_TRUE(dispatcher.dispatch("set_library_skill_display_metadata", args, "main",
                                    [&](Result<Json> reply) { answer = std::move(reply); }));
    EXPECT_TRUE(answer.has_value());
    return answer ? std::move(*answer) : Result<Json>(Err("no answer"));
  }

  // "id|name|description|version|tags in slot order" of every library skill.
  std::vector<std::string> stored() {
    auto guard = state_->lock();
    EXPECT_TRUE(guard);
    if (!guard) return {};
    // IFNULL keeps an SQL NULL apart from an empty text. For the tags it does the opposite:
    // group_concat over no rows gives NULL, shown as nothing, so a skill without tags ends in a
    // bare bar, as in "e1|Old|Old text|1.0.0|".
    return query_rows(**guard,
                      "SELECT s.id, IFNULL(s.display_name, 'NULL'), "
                      "IFNULL(s.display_description, 'NULL'), IFNULL(s.display_version, 'NULL'), "
                      "IFNULL((SELECT group_concat(tag_slug) FROM (SELECT tag_slug FROM "
                      "library_skill_tags t WHERE t.library_skill_id = s.id ORDER BY slot)), '') "
                      "FROM library_skills s ORDER BY s.id");
  }

  // A failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
  void exec(const std::string& sql) {
    auto guard = state_->lock();
    ASSERT_TRUE(guard);
    auto done = (*guard)->exec(sql);
    ASSERT_TRUE(done) << done.error().message;
  }

  // Declared before state_, because members are destroyed in reverse order: the database state is
  // released before the directory object that holds its file.
  TempDir dir_;
  std::shared_ptr<db::DbState> state_;
};

TEST_F(DisplayMetadataTest, StoresNormalisedValuesAndKeepsWhatIsNotGiven) {
  struct Case {
    Json args;
    std::string after;
  };
  // In the first case the blanks around the name go, " V2.0.10 " loses its blanks and its V, and
  // development moves ahead of code-review although it is given third. In the third case a blank
  // name, an empty description, a version of "v" alone and null tags all count as not given. An
  // empty tag array is different: it clears the tags and keeps the display values.
  const std::vector<Case> cases = {
      {{{"librarySkillId", "e1"},
        {"displayName", "  New name "},
        {"displayDescription", "New text"},
        {"displayVersion", " V2.0.10 "},
        {"tags", {"code-review", "bug-fix", "development", "git-assistant"}}},
       "e1|New name|New text|2.0.10|development,code-review,bug-fix,git-assistant"},
      {{{"librarySkillId", "e1"}}, kStored},
      {{{"librarySkillId", "e1"},
        {"displayName", "   "},
        {"displayDescription", ""},
        {"displayVersion", "v"},
        {"tags", nullptr}},
       kStored},
      {{{"librarySkillId", "e1"}, {"tags", Json::array()}}, "e1|Old|Old text|1.0.0|"},
      // An id without a library skill changes nothing and is no error.
      {{{"librarySkillId", "nobody"}, {"displayName", "X"}}, kStored},
  };
  for (const auto& c : cases) {
    // Each case starts from the old values again, since the first one and the one with the empty
    // tag array change the row.
    exec(
        "UPDATE library_skills SET display_name = 'Old', display_description = 'Old text', "
        "display_version = '1.0.0' WHERE id = 'e1'");
    exec(
        "DELETE FROM library_skill_tags; INSERT INTO library_skill_tags(library_skill_id, "
        "tag_slug, slot) VALUES ('e1', 'development', 1), ('e1', 'code-review', 2)");
    auto answer = call(c.args);
    ASSERT_TRUE(answer) << c.args.dump() << ": " << answer.error();
    EXPECT_TRUE(answer->is_null());
    // The vector has one element, so the comparison also proves that no second library skill
    // appeared, for instance for the id "nobody".
    EXPECT_EQ(stored(), std::vector<std::string>{c.after}) << c.args.dump();
  }
}

// The cases run without a reset between them, so a value written by one refused call would also
// fail the cases after it.
TEST_F(DisplayMetadataTest, RefusalsAnswerTheFirstFailingFieldAndWriteNothing) {
  // One character over the limit of 120 that the expected message names; the description of 2001
  // characters stands one over its limit of 2000 in the same way.
  const std::string long_name(121, 'a');
  struct Case {
    Json args;
    std::string error;  // the failure (support/failure.h)
  };
  // The second and fourth cases also carry code-review without development, which alone is refused
  // in the last case. That the name or version error is answered shows that these are checked
  // before the tags.
  const std::vector<Case> cases = {
      {{{"displayName", "x"}},
       "invalidArgs{command=set_library_skill_display_metadata,key=librarySkillId,reason=command "
       "set_library_skill_display_metadata missing required key librarySkillId}"},
      {{{"librarySkillId", "e1"}, {"displayName", long_name}, {"tags", {"code-review"}}},
       "显示名称最长 120 个字符"},
      {{{"librarySkillId", "e1"}, {"displayDescription", std::string(2001, 'd')}},
       "技能简介最长 2000 个字符"},
      {{{"librarySkillId", "e1"}, {"displayVersion", "1.0"}, {"tags", {"code-review"}}},
       "版本号格式错误，请使用 semver 格式（如 1.0.0）：1.0"},
      {{{"librarySkillId", "e1"}, {"displayName", "ok"}, {"tags", {"code-review"}}},
       "选择二级标签前必须先选择其一级分类"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.args);
    ASSERT_FALSE(answer) << c.args.dump();
    EXPECT_EQ(failure(answer.error()), c.error);
    // The last case matters most here: its name "ok" is valid, yet it must not be stored when the
    // tags are refused.
    EXPECT_EQ(stored(), std::vector<std::string>{kStored}) << c.args.dump();
  }
  // Tags for an id without a library skill update nothing, as its name does.
  auto orphan = call({{"librarySkillId", "nobody"}, {"tags", {"development"}}});
  ASSERT_TRUE(orphan) << orphan.error();
  EXPECT_EQ(stored(), std::vector<std::string>{kStored});
}

TEST_F(DisplayMetadataTest, AFailedTagWriteKeepsTheDisplayValuesAndTheOldTags) {
  // The fixture has stored its two tags by now, so the trigger stops only the command's own
  // insert. RAISE(ABORT) undoes just the failing statement; undoing earlier statements takes a
  // rollback of the transaction around them.
  exec(
      "CREATE TRIGGER refuse_tags BEFORE INSERT ON library_skill_tags "
      "BEGIN SELECT RAISE(ABORT, 'tags refused'); END");
  auto answer = call({{"librarySkillId", "e1"},
                      {"displayName", "New name"},
                      {"displayVersion", "2.0.0"},
                      {"tags", {"education"}}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), ErrorCode::DatabaseFailed) << answer.error();
  // Had the display values been committed apart from the tags, the row would now start with
  // "e1|New name|Old text|2.0.0". The old tags must be there too, even if they were deleted before
  // the insert failed.
  EXPECT_EQ(stored(), std::vector<std::string>{kStored});
}

}  // namespace
}  // namespace tarnix::testing
