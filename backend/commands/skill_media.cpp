/*
 * Connects the interface's skill media commands to library::skill_media. Each handler reads its
 * arguments, then the injected database state, calls one library function and wraps the answer as
 * JSON. The first step that fails ends the handler with its error, so the library is not reached
 * with incomplete input. The handlers hold no state of their own.
 */
#include "commands/skill_media.h"

#include <string>
#include <utility>

#include "db/db.h"
#include "library/skill_media.h"

namespace tarnix::commands::skill_media {

namespace {

using ipc::Invocation;
using ipc::Mode;
using json::Json;

}  // namespace

void register_skill_media_commands(ipc::Dispatcher& d) {
  // Captures nothing, so the one lambda can be registered under both names below; a change to it
  // changes icon and cover alike.
  const auto save = [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto bytes, inv.arg<ipc::Bytes>("bytes"));
    TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
    TARNIX_TRY(auto reference, library::skill_media::save_staged_skill_icon(bytes, *state));
    return Json(std::move(reference));
  };
  d.add("save_staged_skill_icon", Mode::Sync, save);
  d.add("save_staged_skill_cover", Mode::Sync, save);

  d.add("read_staged_skill_icon", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto reference, inv.arg<std::string>("reference"));
    TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
    TARNIX_TRY(auto bytes, library::skill_media::read_staged_skill_icon(reference, *state));
    return Json(std::move(bytes));
  });

  d.add("set_library_skill_display_style_record", Mode::Async,
        [](const Invocation& inv) -> Result<Json> {
          TARNIX_TRY(auto id, inv.arg<std::string>("librarySkillId"));
          TARNIX_TRY(auto style, inv.arg<std::string>("displayStyle"));
          TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
          // There is no value to hand back, so a failure is passed on and success answers null.
          TARNIX_CHECK(
              library::skill_media::set_library_skill_display_style_record(*state, id, style));
          return Json(nullptr);
        });

  d.add("set_library_skill_cover_record", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto id, inv.arg<std::string>("librarySkillId"));
    // Optional, unlike the icon below: a missing cover reaches the library as an empty optional
    // instead of failing the command.
    TARNIX_TRY(auto cover, inv.opt<std::string>("coverBlobRef"));
    TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
    TARNIX_CHECK(library::skill_media::set_library_skill_cover_record(*state, id, cover));
    return Json(nullptr);
  });

  d.add("set_library_skill_icon_record", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto id, inv.arg<std::string>("librarySkillId"));
    TARNIX_TRY(auto icon, inv.arg<std::string>("icon"));
    TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
    TARNIX_CHECK(library::skill_media::set_library_skill_icon_record(*state, id, icon));
    return Json(nullptr);
  });
}

}  // namespace tarnix::commands::skill_media
