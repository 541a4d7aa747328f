// The cloud side of the Device Skills page's updates: the versions its
// detail view lists, and moving a library skill to one of them (update,
// roll back, discarding local changes).

import { listVersions } from "../cloud/operations/skills";
import type { CloudSkillVersion as CloudVersion } from "../cloud/records";
import type { CloudSkillVersion, DeviceSkillRecord } from "../model/deviceSkills";
import type { DetailVersion } from "../skills/detail/detailModel";
import { updateCloudSkill } from "../skills/install/cloudInstall";
import type { CloudUpdateRequest, DeviceCloudOperations } from "./actions/cloud";

export function detailVersionOf(version: CloudVersion): DetailVersion {
  return {
    id: version.id,
    versionNo: version.versionNo ?? "",
    releaseNotes: version.releaseNotes,
    createdAt: version.createdAt ?? "",
    createdByDisplayName: version.createdByDisplayName,
    manifest: version.manifest,
  };
}

export async function fetchDetailVersions(workspaceId: string, cloudSkillId: string): Promise<DetailVersion[]> {
  return (await listVersions(workspaceId, cloudSkillId)).map(detailVersionOf);
}

// The record's version as the page's actions take it; the full version is
// read again when it is installed.
export function recordVersionOf(version: DetailVersion, cloudSkillId: string): CloudSkillVersion {
  return { id: version.id, skillId: cloudSkillId, versionNo: version.versionNo, contentHash: "", manifest: null, createdAt: version.createdAt };
}

// The installations an update reports: the skill's agent deployments.
export function agentInstallationsOf(record: DeviceSkillRecord): { instanceId: string; localPath: string }[] {
  return (record.library?.deployments ?? [])
    .filter((deployment) => deployment.scope === "agent_global" && deployment.agentInstanceId)
    .map((deployment) => ({ instanceId: deployment.agentInstanceId!, localPath: deployment.targetPath }));
}

// The update operation of the page's actions for a signed-in account.
export function deviceCloudOperations(ownerUserId: string): DeviceCloudOperations {
  return {
    async updateFromCloud({ record, version, force }: CloudUpdateRequest) {
      const library = record.library;
      const cloudSkillId = library?.cloudSkillId;
      const workspaceId = library?.workspaceId;
      if (!library || !cloudSkillId || !workspaceId) throw new Error("只有本地库托管技能支持更新");
      const full = (await listVersions(workspaceId, cloudSkillId)).find((candidate) => candidate.id === version.id);
      if (!full) throw new Error("该技能暂无可用版本");
      await updateCloudSkill({
        ownerUserId,
        librarySkillId: library.librarySkillId,
        version: full,
        force,
        workspaceId,
        cloudSkillId,
        installations: agentInstallationsOf(record),
      });
    },
  };
}
