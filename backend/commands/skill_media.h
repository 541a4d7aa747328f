// The commands of a library skill's custom icon and cover: staging images
// and setting the record's display columns (library/skill_media.h does the
// work).
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::commands::skill_media {

// Registers:
//   save_staged_skill_icon   sync   bytes: number[]; state -> string
//   save_staged_skill_cover  sync   bytes: number[]; state -> string
//                                   (the same operation as the icon)
//   read_staged_skill_icon   sync   reference: string; state -> number[]
//   set_library_skill_display_style_record  async  librarySkillId: string;
//                                   displayStyle: string; state -> null
//   set_library_skill_cover_record  async  librarySkillId: string;
//                                   coverBlobRef: string?; state -> null
//   set_library_skill_icon_record   async  librarySkillId: string;
//                                   icon: string; state -> null
void register_skill_media_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::skill_media
