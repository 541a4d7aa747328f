// The refusals of a call that names a library record or a deployment the
// library does not have (any more): the interface knows each by its code.
#pragma once

#include "util/result.h"

namespace tarnix::library {

// Code LibraryRecordMissing: no library record of the id or path asked for.
inline Error record_missing() {
  return Error(ErrorCode::LibraryRecordMissing, {}, "库记录不存在");
}

// Code DeploymentRecordMissing: the record has no deployment of the id
// asked for.
inline Error deployment_missing() {
  return Error(ErrorCode::DeploymentRecordMissing, {}, "部署记录不存在");
}

}  // namespace tarnix::library
