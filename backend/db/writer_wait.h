// How long the users of a DbState have waited for its writer: a long change
// that can break between its steps (DbState::yield_writer) breaks early for a
// user who has waited long enough, so that a short change made meanwhile
// answers at once rather than at the long change's next step.
#pragma once

#include <chrono>

namespace tarnix::db {

class DbState;

// How long a user may wait for the writer while a long change runs before
// that change should hand it on.
inline constexpr std::chrono::milliseconds kWriterPatience{20};

// True when a user of this process has waited for the writer of `state`
// (DbState::lock, or lock(Access::Change)) for kWriterPatience or longer at
// this moment. Callable from any thread, holding the writer or not.
bool writer_overdue(const DbState& state);

}  // namespace tarnix::db
