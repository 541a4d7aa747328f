// The import dialog of a page: its own import flow, the page's handlers
// (confirm into the chosen space, view that space) and the dialog itself.

import { useCallback, useEffect, useRef, type ReactNode } from "react";

import { useCurrentUser } from "../../state/authStore";
import { useNavigationStore } from "../../chrome/navigation";
import { useTranslation } from "../../i18n";
import { useWorkspaceStore } from "../../state/workspaces";
import { useFailureToast } from "../../ui/useFailureToast";
import type { ImportFlow } from "../flow";
import type { ImportSourceRef } from "../sources";
import { useSkillImportFlow } from "../useSkillImportFlow";
import { SkillImportDialog } from "./SkillImportDialog";

export interface SkillImportDialogOptions {
  // "personal" or a workspace id.
  defaultSpaceKey: string;
  // The page's list refresh after an upload.
  refresh: () => unknown;
  // The flow a target that no longer resolves is reported under.
  failureFlow: "personal-import-target" | "team-import-target";
}

export interface SkillImportDialogHandle {
  open(): void;
  dialog: ReactNode;
}

// The dialog's handlers that go straight to the flow.
export function flowHandlers(flow: ImportFlow) {
  return {
    onTab: flow.setTab,
    onRecognizeImages: (files: File[]) => void flow.recognizeImages(files),
    onImportFolders: (paths: string[]) => void flow.importFolders(paths),
    onToggleRow: flow.toggleRow,
    onKeepCredential: flow.keepCredential,
    onSelectAll: flow.selectAll,
    onSpaceChange: flow.setSpaceKey,
    onRetrySource: (source: ImportSourceRef) => void flow.retrySource(source),
    onRetryCandidate: (index: number, text: string) => void flow.retryCandidate(index, text),
    onReset: flow.reset,
    onBack: flow.back,
    onClose: flow.close,
  };
}

export function useSkillImportDialog({
  defaultSpaceKey,
  refresh,
  failureFlow,
}: SkillImportDialogOptions): SkillImportDialogHandle {
  const { t } = useTranslation();
  const { flow, state, rows, spaceOptions, resolveTarget } = useSkillImportFlow({
    defaultSpaceKey,
    loginMessage: t("deviceSkills.loginToImport"),
    refresh,
    followWorkspaces: true,
  });
  const reportFailure = useFailureToast();
  const user = useCurrentUser();
  const navigate = useNavigationStore((store) => store.navigate);
  const open = useCallback(() => flow.openDialog(), [flow]);
  // The dialog goes with its page (a sign-out takes the page away): the task
  // ends there, so nothing staged stays behind and a recognition still
  // running sends nothing afterwards.
  useEffect(() => () => flow.close(), [flow]);

  // The name of the space imported into, kept for telling its loss.
  const targetName = useRef("");
  const confirm = () => {
    targetName.current = spaceOptions.find((option) => option.key === state.spaceKey)?.label ?? "";
    const target = resolveTarget(state.spaceKey);
    if (!target) {
      reportFailure(undefined, "skills.workspaceUnavailable", failureFlow);
      return;
    }
    void flow.confirm(target);
  };
  const viewSpace = () => {
    const key = state.spaceKey;
    if (key !== "personal" && user) {
      const store = useWorkspaceStore.getState();
      // A space the list no longer holds is told on its page, not replaced by another.
      if (store.workspaces.some((space) => space.id === key)) store.selectTeamWorkspace(user.id, key);
      else store.reportLostTeamWorkspace(user.id, { id: key, name: spaceOptions.find((option) => option.key === key)?.label ?? targetName.current });
    }
    flow.close();
    navigate({ page: key === "personal" ? "personal-skills" : "team-skills" });
  };

  const dialog = (
    <SkillImportDialog
      state={state}
      rows={rows}
      spaceOptions={spaceOptions}
      {...flowHandlers(flow)}
      onViewSpace={viewSpace}
      onConfirm={confirm}
    />
  );
  return { open, dialog };
}
