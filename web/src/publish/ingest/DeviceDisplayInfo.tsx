// The Device Skills page's "编辑展示信息": the edit form for a library skill
// and the toasts of its outcome.

import { useCallback, useMemo, type ReactNode } from "react";

import type { DeviceSkillRecord } from "../../model/deviceSkills";
import { useTranslation } from "../../i18n";
import { useToast } from "../../ui/Toast";
import { useErrorToast } from "../../ui/useErrorToast";
import { SkillIngestDialog } from "./SkillIngestDialog";
import { saveRecordIcon, useDisplayInfoEditor, type DisplayInfoOutcome } from "./useDisplayInfoEditor";

export interface DeviceDisplayInfoOptions {
  ownerUserId: string | null;
  personalWorkspaceId: string | null;
  refreshDeviceSkills(): Promise<unknown> | void;
  // The icon files changed: the page reads its icons again.
  markIconFilesChanged(): void;
}

export function useDeviceDisplayInfo(options: DeviceDisplayInfoOptions): { open(record: DeviceSkillRecord): void; dialog: ReactNode } {
  const { ownerUserId, personalWorkspaceId, refreshDeviceSkills, markIconFilesChanged } = options;
  const { t } = useTranslation();
  const { showToast } = useToast();
  const showError = useErrorToast();
  const editor = useDisplayInfoEditor({
    ownerUserId,
    defaultWorkspaceId: personalWorkspaceId,
    saveIcon: useCallback(
      (record: DeviceSkillRecord, reference: string) =>
        saveRecordIcon({ ownerUserId, defaultWorkspaceId: personalWorkspaceId, onIconFilesChanged: markIconFilesChanged }, record, reference),
      [ownerUserId, personalWorkspaceId, markIconFilesChanged],
    ),
    refreshDeviceSkills,
    onOutcome: useCallback(
      (outcome: DisplayInfoOutcome) => {
        if (outcome.kind === "saved") showToast(t("deviceSkills.editInfoSaved", { name: outcome.name }), "success");
        else showError(outcome.error, t("deviceSkills.editInfoFailed"), { flow: "device-edit-info" });
      },
      [showToast, showError, t],
    ),
  });
  const dialog = useMemo(() => <SkillIngestDialog {...editor.ingestDialog} />, [editor.ingestDialog]);
  return { open: editor.open, dialog };
}
