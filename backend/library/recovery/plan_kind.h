// The registry of journal plan kinds (library/recovery/journal.h): what a
// plan kind gives the start-up recovery, and the list of every kind.
//
// A kind's file defines its PlanKind with settle_as (and, when a committed
// operation of the kind can leave entries aside for the next start,
// left_as), and plan_kinds.cpp lists it. The recovery reads a pending row's
// "kind", finds the kind of that name and hands it the plan.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/db.h"
#include "library/recovery/journal.h"
#include "library/recovery/steps.h"
#include "util/fs_seam.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::recovery {

// One pending journal row being settled: its database, its id and the file
// steps taken for it.
struct Settling {
  db::Connection& conn;
  const std::string& row_id;
  fs_seam::FileSystem& fs;
  Steps& steps;

  // Closes the row once every file step succeeded: "completed" when its
  // operation had committed, else "failed" with kRolledBackText. Answers
  // false, the row kept pending for the next start, when a step failed.
  db::DbResult<bool> close(bool committed) const;
  db::DbResult<void> close_completed() const;
  db::DbResult<void> close_failed(std::string_view text) const;
};

struct PlanKind {
  // The plan's "kind" text.
  std::string_view name;
  // Settles the row; answers whether it was closed, or none when the plan
  // does not read as one of this kind.
  std::optional<db::DbResult<bool>> (*settle)(Settling& settling, const json::Json& plan) = nullptr;
  // Whether the operation committed while what it moved aside still stands
  // (left_for_next_start); null for a kind that never leaves anything.
  db::DbResult<bool> (*left_for_next_start)(db::Connection& conn, const json::Json& plan,
                                            fs_seam::FileSystem& fs) = nullptr;
};

// Every plan kind.
std::span<const PlanKind* const> plan_kinds();

// The PlanKind::settle of a plan read by `Read` and settled by `Settle`.
template <class Plan, Result<Plan> (*Read)(const json::Json&),
          db::DbResult<bool> (*Settle)(Settling&, const Plan&)>
std::optional<db::DbResult<bool>> settle_as(Settling& settling, const json::Json& plan) {
  auto read = Read(plan);
  if (!read) return std::nullopt;
  return Settle(settling, *read);
}

// The PlanKind::left_for_next_start of a plan read by `Read`; false for a
// plan that does not read.
template <class Plan, Result<Plan> (*Read)(const json::Json&),
          db::DbResult<bool> (*Left)(db::Connection&, const Plan&, fs_seam::FileSystem&)>
db::DbResult<bool> left_as(db::Connection& conn, const json::Json& plan, fs_seam::FileSystem& fs) {
  auto read = Read(plan);
  if (!read) return false;
  return Left(conn, *read, fs);
}

}  // namespace tarnix::library::recovery
