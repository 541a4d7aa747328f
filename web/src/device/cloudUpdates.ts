// The cloud side of the Device Skills page's updates: the versions its
// detail view lists, and moving a library skill to one of them (update,
// roll back, discarding local changes).

import { currentDeviceName } from "../state/cloudDevice";
import type { CloudWorkspaceType } from "../bridge/map/library";
import { exposeToTests } from "../chrome/e2eHooks";
import { signedInUserId } from "../cloud/signedInUser";
import { getCatalog, listVersions } from "../cloud/operations/skills";
import type { CloudSkillVersion } from "../model/deviceSkills";
import { detailVersionOf, type DetailVersion } from "../skills/detail/detailModel";
import { agentTarget, installCloudSkillRun, listingOf, type InstallTarget } from "../skills/install/cloudInstall";
import { updateCopy } from "../sync/copy/updateCopy";
import type { DeviceCloudOperations } from "./actions/cloud";
import { createInstallPrompt } from "../sync/uninstallReports";
import { useDetectedAgentsStore } from "../state/libraryStore";

export async function fetchDetailVersions(workspaceId: string, cloudSkillId: string): Promise<DetailVersion[]> {
  return (await listVersions(workspaceId, cloudSkillId)).map(detailVersionOf);
}

// The record's version as the page's actions take it; the full version is
// read again when it is installed.
export function recordVersionOf(version: DetailVersion, cloudSkillId: string): CloudSkillVersion {
  return { id: version.id, skillId: cloudSkillId, versionNo: version.versionNo, contentHash: "", manifest: null, createdAt: version.createdAt };
}

// The update and conflict operations of the page's actions for a signed-in
// account.
export function deviceCloudOperations(): DeviceCloudOperations {
  return { updateCopy };
}

// For the end-to-end suite, which times the install's phases: installs the
// latest version of the space's skill `slug` into the detected agents of
// the given tools, and answers each target's outcome.
exposeToTests("cloudInstall", () => ({
  async install(request: { workspaceId: string; workspaceType: CloudWorkspaceType; slug: string; toolTypes: string[] }) {
    const ownerUserId = signedInUserId();
    if (!ownerUserId) throw new Error("signed out");
    const item = (await getCatalog(request.workspaceId)).find((entry) => entry.skill.slug === request.slug);
    if (!item?.latestVersion) throw new Error(`no version of ${request.slug}`);
    const targets = useDetectedAgentsStore
      .getState()
      .detectedAgents.filter((agent) => request.toolTypes.includes(agent.toolType))
      .map(agentTarget)
      .filter((target): target is InstallTarget => target !== null);
    const started = performance.now();
    let downloaded = 0;
    const run = await installCloudSkillRun({
      ownerUserId,
      workspaceId: request.workspaceId,
      workspaceType: request.workspaceType,
      skill: item.skill,
      version: item.latestVersion,
      targets,
      deviceName: currentDeviceName(),
      listing: listingOf(item.skill, item.latestVersion),
      onProgress: (done, total) => {
        if (done === total) downloaded = performance.now() - started;
      },
    });
    const installed = performance.now() - started;
    await run.reported;
    const outcomes = run.outcomes.map((outcome) => ({ key: outcome.target.key, success: outcome.success, error: outcome.error?.message ?? null }));
    return Object.assign(outcomes, { phases: { downloaded, installed, reported: performance.now() - started } });
  },
  // Shares the install link of a cloud skill's version, as the space pages'
  // share does; answers how it ended.
  share: createInstallPrompt,
}));
