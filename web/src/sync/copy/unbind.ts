// "解除绑定": the copy is untied from its cloud skill for the account. The
// backend keeps the choice beside the library, so that no later sync or
// reclaim pass ties it again until the account links it itself (an upload).

import { invoke } from "../../bridge/core";

export type UnbindOutcome = { kind: "unbound" } | { kind: "failed"; error: unknown };

export async function unbindCopy(ownerUserId: string, librarySkillId: string): Promise<UnbindOutcome> {
  try {
    await invoke("clear_library_skill_attribution", { ownerUserId, librarySkillId });
    return { kind: "unbound" };
  } catch (error) {
    return { kind: "failed", error };
  }
}
