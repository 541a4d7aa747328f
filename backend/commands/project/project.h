// The project tie and the checks of a project root are engine work
// (library/project/project.h). The command families that tie or check a
// project call them under these names.
#pragma once

#include "library/project/project.h"

namespace tarnix::commands::project {

using ::tarnix::library::project::check_project_outside_library;
using ::tarnix::library::project::check_project_root;
using ::tarnix::library::project::link_project_skill_to_library_inner;
using ::tarnix::library::project::ProjectLinkResult;

}  // namespace tarnix::commands::project
