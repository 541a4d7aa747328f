// The end-to-end suite's handle on the upload engine: uploads a directory
// on this device the way an import does (its manifest from the backend, the
// skill's name as the manifest's root), reading the files through the real
// bridge. Only present when the suite turned the test hooks on.

import { invoke } from "../bridge/core";
import { exposeToTests } from "../chrome/testHooks";
import { uploadSkill } from "./uploadEngine";

export interface DirectoryUpload {
  path: string;
  name: string;
  workspaceId: string;
  versionNo: string;
  cloudSkillId?: string | null;
}

export function exposeUploadHooks(): void {
  exposeToTests("upload", () => ({
    async uploadDirectory(request: DirectoryUpload) {
      const started = performance.now();
      const inspected = await invoke("inspect_skill_manifest", { path: request.path });
      const manifestMs = performance.now() - started;
      const result = await uploadSkill({
        workspaceId: request.workspaceId,
        name: request.name,
        description: null,
        skillPath: request.path,
        manifest: { ...inspected, declaredIcon: inspected.declaredIcon ?? null, rootPath: request.name },
        deviceName: "当前设备",
        versionNo: request.versionNo,
        iconReference: null,
        iconSource: null,
        ...(request.cloudSkillId ? { identityTarget: { kind: "cloud_skill" as const, cloudSkillId: request.cloudSkillId } } : {}),
      });
      return {
        ms: performance.now() - started,
        manifestMs,
        cloudSkillId: result.cloudSkillId,
        cloudVersionId: result.cloudVersionId,
        reviewStatus: result.reviewStatus,
        files: result.manifest.files.length,
      };
    },
  }));
}
