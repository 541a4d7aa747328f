// Compiled by the test result_is_nodiscard, which passes only when the
// compiler warns that each result below is dropped, in this order.
#include "db/db.h"
#include "db/sqlite.h"
#include "util/result.h"

tarnix::Result<int> answer();
tarnix::db::DbResult<int> row();
tarnix::db::SqlResult<int> step();
tarnix::SysResult<int> call();

// An error's kind is part of the error type every Result carries.
static_assert(std::is_same_v<tarnix::Result<int>::error_type, tarnix::Error>);

void drop() {
  answer();
  row();
  step();
  call();
}
