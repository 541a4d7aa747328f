// An error as a test states what it expects of it: a coded error by its
// code's wire name and its details ("downloadFailed{status=403}"), since the
// interface words it from those; an error without a code by its text.
#pragma once

#include <string>

#include "util/result.h"

namespace tarnix::testing {

inline std::string failure(const Error& error) {
  if (error.code() == ErrorCode::None) return error.text();
  std::string out(error_code_info(error.code()).wire);
  if (error.details().empty()) return out;
  char sep = '{';
  for (const auto& [name, value] : error.details()) {
    out += sep;
    out += name + "=" + value;
    sep = ',';
  }
  return out + "}";
}

}  // namespace tarnix::testing
