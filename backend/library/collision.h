// The refusal of an install or deployment whose target another library
// skill holds.
#pragma once

#include <string>

#include "util/result.h"

namespace tarnix::library {

// Code InstallCollision, naming the library skill that holds the target.
inline Error install_collision(std::string occupant_id) {
  std::string text = "目标位置已被技能库中的另一个技能占用：" + occupant_id;
  return Error(ErrorCode::InstallCollision, {{"id", std::move(occupant_id)}}, std::move(text));
}

// Code LibraryCopyCollision: a cloud install meets a library copy of the
// same slug or content in the space it installs to, named by its id.
inline Error library_copy_collision(std::string copy_id) {
  std::string text = "该空间的技能库中已有同名或内容相同的技能副本：" + copy_id;
  return Error(ErrorCode::LibraryCopyCollision, {{"id", copy_id}}, std::move(text));
}

}  // namespace tarnix::library
