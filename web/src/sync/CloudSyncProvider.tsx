// Wraps the main window's layout and keeps the library in step with the
// signed-in account's cloud spaces (see engine.ts). What it changes reaches
// the pages through the library store; it draws only the reclaim dialog.

import { useEffect, useMemo, useRef, type ReactNode } from "react";

import { useAuthStore } from "../state/authStore";
import { exposeToTests } from "../chrome/e2eHooks";
import { getCatalog } from "../cloud/operations/skills";
import { errorPromptQueue, featureUsageQueue } from "../cloud/telemetry";
import { useLibraryStore } from "../state/libraryStore";
import { setWorkspaceCatalogFetcher } from "../state/workspaceCatalog";
import { followReviewOwner } from "../publish/reviewOwner";
import { exposeUploadHooks } from "../publish/uploadHooks";
import { useWorkspaceStore } from "../state/workspaces";
import { catalogItemsOf } from "../state/cloudRecords";
import { CloudSyncEngine, type SyncEngineOptions } from "./engine";
import { CloudReclaimDialog } from "./reclaim/CloudReclaimDialog";
import { useCloudReclaim } from "./reclaim/useCloudReclaim";

// The pages' catalogues come from the cloud service from the first render
// on (a page's first fetch may run before any effect of the window).
setWorkspaceCatalogFetcher((_owner, workspaceId) => getCatalog(workspaceId).then(catalogItemsOf));

let flushesStarted = false;

// The telemetry queues are sent every minute from the first mount on.
function startTelemetryFlushes(): void {
  if (flushesStarted) return;
  flushesStarted = true;
  featureUsageQueue.startAutoFlush();
  errorPromptQueue.startAutoFlush();
}

// The account's space ids while the workspace store holds that account's
// list; otherwise none.
function useAccountWorkspaceIds(ownerUserId: string | null): string {
  return useWorkspaceStore((state) =>
    ownerUserId !== null && state.ownerUserId === ownerUserId
      ? state.workspaces
          .map((space) => space.id)
          .sort()
          .join("\u0000")
      : "",
  );
}

export function CloudSyncProvider({ children, options }: { children?: ReactNode; options?: SyncEngineOptions }) {
  const ownerUserId = useAuthStore((state) => state.session?.user.id ?? null);
  const reclaim = useCloudReclaim(ownerUserId);
  const engineRef = useRef<CloudSyncEngine | null>(null);
  engineRef.current ??= new CloudSyncEngine({ reclaim: reclaim.request, ...options });
  const engine = engineRef.current;
  const idsKey = useAccountWorkspaceIds(ownerUserId);
  const workspaceIds = useMemo(() => (idsKey === "" ? [] : idsKey.split("\u0000")), [idsKey]);

  useEffect(() => {
    startTelemetryFlushes();
    followReviewOwner();
    exposeUploadHooks();
    exposeToTests("cloudSync", () => ({
      pass: () => engine.runPass(),
      passesSettled: () => engine.passesSettled(),
      index: () => {
        const index = engine.syncIndex();
        return { ready: index.ready, loaded: [...index.loadedWorkspaceIds], items: index.items.length };
      },
    }));
  }, [engine]);

  useEffect(() => {
    void engine.setScope(ownerUserId, workspaceIds);
  }, [engine, ownerUserId, workspaceIds]);

  useEffect(() => {
    let views = useLibraryStore.getState().libraryViews;
    return useLibraryStore.subscribe((state) => {
      if (state.libraryViews === views) return;
      views = state.libraryViews;
      void engine.observe();
    });
  }, [engine]);

  useEffect(() => {
    const current = engine;
    return () => current.dispose();
  }, [engine]);

  return (
    <>
      {children}
      <CloudReclaimDialog
        candidates={reclaim.candidates}
        conflictCount={reclaim.conflictCount}
        errorCount={reclaim.errorCount}
        busy={reclaim.busy}
        workspaceLabels={reclaim.workspaceLabels}
        onConfirm={reclaim.confirmSelected}
        onCancel={reclaim.dismiss}
      />
    </>
  );
}
