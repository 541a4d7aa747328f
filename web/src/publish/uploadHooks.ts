// The end-to-end suite's handle on the upload engine: uploads a directory
// on this device the way an import does (its manifest from the backend, the
// skill's name as the manifest's root), the backend sending the files.
// Only present when the suite turned the test hooks on.

import { currentDeviceName } from "../state/cloudDevice";
import { invoke } from "../bridge/core";
import { exposeToTests } from "../chrome/e2eHooks";
import { BLOBS_ENDED_MARK, BLOBS_STARTED_MARK, uploadSkill } from "./uploadEngine";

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
      performance.clearMarks(BLOBS_STARTED_MARK);
      performance.clearMarks(BLOBS_ENDED_MARK);
      const started = performance.now();
      const inspected = await invoke("inspect_skill_manifest", { path: request.path });
      const manifestMs = performance.now() - started;
      const result = await uploadSkill({
        workspaceId: request.workspaceId,
        name: request.name,
        description: null,
        skillPath: request.path,
        manifest: { ...inspected, declaredIcon: inspected.declaredIcon ?? null, rootPath: request.name },
        deviceName: currentDeviceName(),
        versionNo: request.versionNo,
        iconReference: null,
        iconSource: null,
        ...(request.cloudSkillId ? { identityTarget: { kind: "cloud_skill" as const, cloudSkillId: request.cloudSkillId } } : {}),
      });
      const ended = performance.now();
      const putsStart = performance.getEntriesByName(BLOBS_STARTED_MARK).at(-1)?.startTime ?? null;
      const putsEnd = putsStart === null ? null : (performance.getEntriesByName(BLOBS_ENDED_MARK).at(-1)?.startTime ?? null);
      return {
        ms: ended - started,
        manifestMs,
        // The blob transfer, from its start to its end.
        putsMs: putsStart === null || putsEnd === null ? 0 : putsEnd - putsStart,
        // From the blob transfer's end to the published version.
        afterPutsMs: putsEnd === null ? 0 : ended - putsEnd,
        cloudSkillId: result.cloudSkillId,
        cloudVersionId: result.cloudVersionId,
        reviewStatus: result.reviewStatus,
        files: result.manifest.files.length,
      };
    },
  }));
}
