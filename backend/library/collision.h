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

}  // namespace tarnix::library
