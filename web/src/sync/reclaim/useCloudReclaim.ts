import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";

import { exposeToTests } from "../../chrome/e2eHooks";
import { useLibraryStore } from "../../state/libraryStore";
import { useTranslation } from "../../i18n";
import { useWorkspaceStore } from "../../state/workspaces";
import { useErrorToast } from "../../ui/useErrorToast";
import { useToast } from "../../ui/Toast";
import type { ReclaimRequest } from "../engine";
import { CloudReclaim, type ReclaimDependencies, type ReclaimSnapshot } from "./cloudReclaim";

export interface CloudReclaimApi extends ReclaimSnapshot {
  workspaceLabels: ReadonlyMap<string, string>;
  // The sync engine's reclaim step.
  request(request: ReclaimRequest): void;
  confirmSelected(selected: ReadonlySet<string>): void;
  dismiss(): void;
  syncNow(): void;
}

const storeDependencies: ReclaimDependencies = {
  workspaces: (ownerUserId) => {
    const state = useWorkspaceStore.getState();
    return state.ownerUserId === ownerUserId ? state.workspaces : [];
  },
  refreshLibrary: (ownerUserId) => useLibraryStore.getState().refreshLibraryViews(ownerUserId),
  markLost: (ownerUserId, workspaceIds) => useWorkspaceStore.getState().addLostWorkspaceIds(ownerUserId, workspaceIds),
};

// The reclaim state of the signed-in account, its toasts, and the actions
// the reclaim dialog offers.
export function useCloudReclaim(ownerUserId: string | null, dependencies: ReclaimDependencies = storeDependencies): CloudReclaimApi {
  const controllerRef = useRef<CloudReclaim | null>(null);
  controllerRef.current ??= new CloudReclaim(dependencies);
  const controller = controllerRef.current;
  const snapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const { showToast } = useToast();
  const showError = useErrorToast();
  const { t } = useTranslation();

  useEffect(() => {
    controller.setNotices({
      claimed: (count) => showToast(t("deviceSkills.cloudReclaimSuccess", { count }), "success"),
      summary: (conflicts, errors) => showToast(t("deviceSkills.cloudReclaimSummary", { conflicts, errors }), "warning"),
      failed: (failure, flow) => void showError(failure, t("deviceSkills.cloudReclaimFailed"), { flow }),
    });
  }, [controller, showToast, showError, t]);

  useEffect(() => controller.setOwner(ownerUserId), [controller, ownerUserId]);

  useEffect(() => {
    exposeToTests("cloudReclaim", () => ({
      state: () => {
        const { candidates, conflictCount, errorCount, busy, scansFinished } = controller.getSnapshot();
        return { candidates: candidates.map((c) => c.relPath), conflictCount, errorCount, busy, scansFinished };
      },
    }));
    return () => controller.dispose();
  }, [controller]);

  const workspaces = useWorkspaceStore((state) => (state.ownerUserId === ownerUserId ? state.workspaces : null));
  // The personal space is named in the reader's language, as everywhere else;
  // the name the service keeps for it is its own.
  const workspaceLabels = useMemo(
    () =>
      new Map(
        (workspaces ?? []).map((space) => [space.id, space.workspaceType === "personal" ? t("nav.personalSkills") : space.name]),
      ),
    [workspaces, t],
  );

  return useMemo(
    () => ({
      ...snapshot,
      workspaceLabels,
      request: (request: ReclaimRequest) => controller.request(request),
      confirmSelected: (selected: ReadonlySet<string>) => void controller.confirmSelected(selected),
      dismiss: () => controller.dismiss(),
      syncNow: () => controller.syncNow(),
    }),
    [controller, snapshot, workspaceLabels],
  );
}
