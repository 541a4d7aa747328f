// Every kind of journal plan, one line each. A new journaled operation adds
// its kind here (library/recovery/journal.h says what the kind's file holds).
#include "library/recovery/deploy_plan.h"
#include "library/recovery/detach_plan.h"
#include "library/recovery/entity_pull_plan.h"
#include "library/recovery/fork_plan.h"
#include "library/recovery/ingest_plan.h"
#include "library/recovery/overwrite_plan.h"
#include "library/recovery/plain_copy_plan.h"
#include "library/recovery/plan_kind.h"
#include "library/recovery/relocate_plan.h"
#include "library/recovery/removal_plan.h"
#include "library/recovery/replace_plan.h"
#include "library/recovery/retire_plan.h"
#include "library/recovery/target_swap_plan.h"
#include "library/recovery/uninstall_plan.h"

namespace tarnix::library::recovery {

std::span<const PlanKind* const> plan_kinds() {
  static constexpr const PlanKind* kKinds[] = {
      &kIngestPlanKind,      // "ingest"
      &kDeployPlanKind,      // "deploy"
      &kRelocatePlanKind,    // "space_relocate"
      &kForkPlanKind,        // "space_fork"
      &kRemovalPlanKind,     // "removal"
      &kEntityPullPlanKind,  // "entity_pull"
      &kRetirePlanKind,      // "space_retire"
      &kOverwritePlanKind,   // "entity_overwrite"
      &kReplacePlanKind,     // "replace"
      &kTargetSwapPlanKind,  // "target_swap"
      &kUninstallPlanKind,   // "uninstall"
      &kPlainCopyPlanKind,   // "plain_copy"
      &kDetachPlanKind,      // "detach"
  };
  return kKinds;
}

}  // namespace tarnix::library::recovery
