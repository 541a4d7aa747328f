// Compiled by the test result_is_nodiscard, which passes only when the
// compiler warns that the Result of the call below is dropped.
#include "util/result.h"

tarnix::Result<int> answer();

void drop() {
  answer();
}
