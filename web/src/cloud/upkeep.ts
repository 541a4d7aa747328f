// The cloud work of this window that waits for the service: revokes of
// signed-out sessions and the clean-up of skills a cut upload left empty.
// Both go once at start and again after any answer of the service.

import { cloud } from "./index";
import { deleteSkill, listVersions } from "./operations/skills";
import { revokeRefreshToken } from "./operations/auth";
import { desktopRevokeStore } from "./platform";
import { RevokeQueue } from "./revokeQueue";
import { signedInUserId } from "./signedInUser";
import { localCleanupStore, SkillCleanupQueue } from "./skillCleanup";

let revokes: RevokeQueue | null = null;
let cleanups: SkillCleanupQueue | null = null;

export function revokeQueue(): RevokeQueue {
  revokes ??= new RevokeQueue({ store: () => desktopRevokeStore, revoke: revokeRefreshToken });
  return revokes;
}

export function skillCleanups(): SkillCleanupQueue {
  cleanups ??= new SkillCleanupQueue({
    store: () => localCleanupStore,
    userId: signedInUserId,
    versionCount: async (workspaceId, skillId) => (await listVersions(workspaceId, skillId)).length,
    deleteSkill,
  });
  return cleanups;
}

// Starts the upkeep; answers its stop.
export function installCloudUpkeep(): () => void {
  const run = () => {
    void revokeQueue().flush();
    void skillCleanups().flush();
  };
  const stop = cloud().onReachable(run);
  run();
  return stop;
}
