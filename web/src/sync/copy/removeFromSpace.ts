// Removing skills from a cloud space: the cloud deletions come first and run
// together; only when the service confirmed all of them are the local
// copies dealt with, one after another: "purge" removes the library skill
// with its deployments, "detach" keeps the files on this device and drops
// their tie to the space. A refused deletion changes nothing on the device.

import { invoke } from "../../bridge/core";
import { deleteSkill } from "../../cloud/operations/skills";

export type SpaceRemovalAction = "detach" | "purge";

export interface SpaceRemovalRequest {
  workspaceId: string;
  ownerUserId: string | null;
  skillIds: readonly string[];
  action: SpaceRemovalAction;
  // The library skill this device holds of a cloud skill, if any.
  librarySkillIdOf(cloudSkillId: string): string | undefined;
}

export type SpaceRemovalResult =
  // The service deleted every skill. `keptLocal` counts the detached copies
  // that stay in the library as local skills (no deployment kept a copy);
  // `localFailure` is the first local step that failed, if any.
  | { kind: "removed"; count: number; keptLocal: number; localFailure: { error: unknown } | null }
  // The service refused a deletion: nothing on the device was touched.
  | { kind: "refused"; count: number; error: unknown };

export async function removeFromSpace(request: SpaceRemovalRequest): Promise<SpaceRemovalResult> {
  const { workspaceId, ownerUserId, skillIds, action } = request;
  const deletions = await Promise.allSettled(skillIds.map((id) => deleteSkill(workspaceId, id)));
  const refused = deletions.find((deletion): deletion is PromiseRejectedResult => deletion.status === "rejected");
  if (refused) return { kind: "refused", count: skillIds.length, error: refused.reason };
  let localFailure: { error: unknown } | null = null;
  let keptLocal = 0;
  for (const id of skillIds) {
    const librarySkillId = request.librarySkillIdOf(id);
    if (!librarySkillId) continue;
    try {
      if (action === "purge") {
        await invoke("remove_from_library", { librarySkillId });
      } else if (ownerUserId) {
        const answer = await invoke("detach_space_skill_locally", { ownerUserId, librarySkillId });
        if (answer?.keptInLibrary) keptLocal += 1;
      }
    } catch (error) {
      localFailure = { error };
    }
  }
  return { kind: "removed", count: skillIds.length, keptLocal, localFailure };
}
