// "恢复" of an update snapshot: the backend keeps the copy's current content
// as a new snapshot first, then puts the chosen snapshot's content back.

import { invoke } from "../../bridge/core";

export type SnapshotRestoreOutcome = { kind: "restored" } | { kind: "failed"; error: unknown };

export async function restoreSnapshot(ownerUserId: string | null, librarySkillId: string, snapshotId: string): Promise<SnapshotRestoreOutcome> {
  try {
    await invoke("restore_update_snapshot", { ownerUserId: ownerUserId ?? "", librarySkillId, snapshotId });
    return { kind: "restored" };
  } catch (error) {
    return { kind: "failed", error };
  }
}
