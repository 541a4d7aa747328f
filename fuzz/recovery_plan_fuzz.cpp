// libFuzzer target: any text as the plan a journal row holds when the
// application starts after a crash. Reading it never fails or throws, and a
// plan that reads as a kind writes out and reads back as the same plan
// (paths of any bytes included).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "library/recovery/deploy_plan.h"
#include "library/recovery/detach_plan.h"
#include "library/recovery/entity_pull_plan.h"
#include "library/recovery/fork_plan.h"
#include "library/recovery/ingest_plan.h"
#include "library/recovery/overwrite_plan.h"
#include "library/recovery/plain_copy_plan.h"
#include "library/recovery/plan_json.h"
#include "library/recovery/plan_kind.h"
#include "library/recovery/relocate_plan.h"
#include "library/recovery/removal_plan.h"
#include "library/recovery/replace_plan.h"
#include "library/recovery/retire_plan.h"
#include "library/recovery/target_swap_plan.h"
#include "library/recovery/uninstall_plan.h"

namespace {

using namespace tarnix;
using namespace tarnix::library::recovery;

void require(bool holds) {
  if (!holds) std::abort();
}

// Reads `plan` as a Plan; when it reads, its stored text reads back as the
// same plan.
template <class Plan, Result<Plan> (*Read)(const json::Json&)>
void round_trip(const json::Json& plan) {
  const auto read = Read(plan);
  if (!read) return;
  const auto again = Read(plan_json::parse(to_json_text(*read)));
  require(again.has_value() && *again == *read);
}

struct Reader {
  std::string_view kind;
  void (*round_trip)(const json::Json& plan);
};

constexpr Reader kReaders[] = {
    {"ingest", round_trip<IngestPlan, read_ingest_plan>},
    {"deploy", round_trip<DeployPlan, read_deploy_plan>},
    {"space_relocate", round_trip<RelocatePlan, read_relocate_plan>},
    {"space_fork", round_trip<ForkPlan, read_fork_plan>},
    {"removal", round_trip<RemovalPlan, read_removal_plan>},
    {"entity_pull", round_trip<EntityPullPlan, read_entity_pull_plan>},
    {"space_retire", round_trip<RetirePlan, read_retire_plan>},
    {"entity_overwrite", round_trip<OverwritePlan, read_overwrite_plan>},
    {"replace", round_trip<ReplacePlan, read_replace_plan>},
    {"target_swap", round_trip<TargetSwapPlan, read_target_swap_plan>},
    {"uninstall", round_trip<UninstallPlan, read_uninstall_plan>},
    {"plain_copy", round_trip<PlainCopyPlan, read_plain_copy_plan>},
    {"detach", round_trip<DetachPlan, read_detach_plan>},
};

}  // namespace

// Every kind the recovery knows has its reader here.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const PlanKind* kind : plan_kinds()) {
    bool found = false;
    for (const Reader& reader : kReaders) found = found || reader.kind == kind->name;
    if (!found) {
      std::fprintf(stderr, "recovery_plan_fuzz: no reader for the plan kind `%.*s`\n",
                   static_cast<int>(kind->name.size()), kind->name.data());
      std::abort();
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const json::Json plan = plan_json::parse(text);
  (void)plan_json::kind_of(plan);
  // The readers do not look at the kind: each one reads every plan.
  for (const Reader& reader : kReaders) reader.round_trip(plan);
  return 0;
}
