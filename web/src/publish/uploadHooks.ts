// The end-to-end suite's handle on the upload engine: uploads a directory
// on this device the way an import does (its manifest from the backend, the
// skill's name as the manifest's root), reading the files through the real
// bridge. Only present when the suite turned the test hooks on.

import { invoke } from "../bridge/core";
import { exposeToTests } from "../chrome/testHooks";
import { setFileReadObserver } from "./skillFiles";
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
      const reads = timeFileReads();
      performance.setResourceTimingBufferSize?.(100_000);
      performance.clearResourceTimings?.();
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
      }).finally(() => reads.stop());
      const ended = performance.now();
      const puts = performance
        .getEntriesByType?.("resource")
        .filter((entry) => entry.name.includes("/v1/blobs/") && !entry.name.includes("/v1/blobs/sessions")) as PerformanceResourceTiming[] | undefined;
      const putsStart = puts?.length ? Math.min(...puts.map((entry) => entry.startTime)) : null;
      const putsEnd = puts?.length ? Math.max(...puts.map((entry) => entry.responseEnd)) : null;
      return {
        ms: ended - started,
        manifestMs,
        // Time with at least one batch read under way, and the calls made.
        readsMs: reads.busyMs(),
        readCalls: reads.calls(),
        // From the first blob request's start to the last one's end.
        putsMs: putsStart === null || putsEnd === null ? 0 : putsEnd - putsStart,
        // From the last blob request's end to the published version.
        afterPutsMs: putsEnd === null ? 0 : ended - putsEnd,
        cloudSkillId: result.cloudSkillId,
        cloudVersionId: result.cloudVersionId,
        reviewStatus: result.reviewStatus,
        files: result.manifest.files.length,
      };
    },
  }));
}

// Times the page's batch file reads while an upload runs.
function timeFileReads() {
  let running = 0;
  let since = 0;
  let busy = 0;
  let count = 0;
  setFileReadObserver({
    started() {
      count += 1;
      if (running++ === 0) since = performance.now();
    },
    ended() {
      if (--running === 0) busy += performance.now() - since;
    },
  });
  return {
    busyMs: () => busy,
    calls: () => count,
    stop: () => setFileReadObserver(null),
  };
}
