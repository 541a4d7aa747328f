// A host's import flow (the Personal Skills page, a team's space page, the
// quick-import window): one flow per host, its messages in the host's
// language, its target spaces and cloud state following the signed-in
// account, and the import upload as its import callback.

import { currentDeviceName } from "../state/cloudDevice";
import { useCallback, useEffect, useMemo, useState } from "react";
import { useStore } from "zustand";

import { useCurrentUser } from "../state/authStore";
import { useTranslation } from "../i18n";
import { resolveUploadTarget, uploadTargetOptions, type ImportedSkill } from "../publish/uploadEngine";
import { useImportUpload } from "../publish/useImportUpload";
import { useWorkspaceList } from "../state/workspaces";
import { useToast } from "../ui/Toast";
import { createImportFlow, type ImportCallback, type ImportFlow, type ImportFlowState, type ImportItem, type ImportTarget } from "./flow";
import { keyedMessage, type ImportRow } from "./sources";

export interface ImportSpaceOption {
  key: string;
  label: string;
}

export interface SkillImportHostOptions {
  // "personal" or a workspace id.
  defaultSpaceKey: string;
  // The message every item fails with when no account is signed in.
  loginMessage: string;
  // The host's list refresh after an upload.
  refresh: () => unknown;
  // The main window keeps the account's workspace list loaded and fresh;
  // a host there only follows it. Elsewhere the host loads it itself.
  followWorkspaces?: boolean;
}

export interface SkillImportHost {
  flow: ImportFlow;
  state: ImportFlowState;
  rows: ImportRow[];
  spaceOptions: ImportSpaceOption[];
  resolveTarget: (spaceKey: string) => ImportTarget | null;
}

const uploadedSkill = (item: ImportItem): ImportedSkill => ({
  key: item.key,
  name: item.name,
  description: item.description,
  version: item.version,
  absPath: item.absPath,
  contentHash: item.contentHash,
  ...(item.source
    ? {
        source: {
          kind: item.source.kind,
          key: item.source.key,
          url: item.source.url ?? "",
          meta: item.source.meta,
          ...(item.source.channel ? { channel: item.source.channel } : {}),
        },
      }
    : {}),
  ...(item.cloudSkillId ? { cloudSkillId: item.cloudSkillId } : {}),
  keptCredentialFiles: item.keptCredentialFiles,
});

export function useSkillImportFlow(options: SkillImportHostOptions): SkillImportHost {
  const { defaultSpaceKey, loginMessage, refresh } = options;
  const { t } = useTranslation();
  const { showToast } = useToast();
  const user = useCurrentUser();
  const userId = user?.id ?? null;
  const { workspaces } = useWorkspaceList(userId, options.followWorkspaces ?? false);

  const upload = useImportUpload({
    ownerUserId: userId,
    deviceName: currentDeviceName(),
    refresh,
    loginRequiredMessage: loginMessage,
  });
  const importSkills = useCallback<ImportCallback>(
    async (items, target, onItemResult) => {
      if (target === null) {
        // Without an account there is no space to import into.
        showToast(loginMessage, "info");
        const failed = items.map((item) => ({ key: item.key, status: "failed" as const, message: loginMessage }));
        failed.forEach(onItemResult);
        const keys = items.map((item) => item.key);
        return { items: failed, successCount: 0, failedCount: keys.length, pendingCount: 0, successKeys: [], failedKeys: keys };
      }
      return upload({
        target: { workspaceId: target.workspaceId },
        skills: items.map(uploadedSkill),
        onItemResult: (item) => onItemResult(item),
      });
    },
    [upload, showToast, loginMessage],
  );
  const resolveTarget = useCallback((key: string) => resolveUploadTarget(key, workspaces), [workspaces]);
  const spaceOptions = useMemo(() => uploadTargetOptions(workspaces, t("nav.personalSkills")), [workspaces, t]);
  const cloudEnabled = userId !== null;

  const [flow] = useState<ImportFlow>(() =>
    createImportFlow({
      defaultSpaceKey,
      missingSourceMessage: t("deviceSkills.importNoSourceFound"),
      noImportableSkillMessage: t("deviceSkills.importNoImportableSkill"),
      spaceUnavailableMessage: t("skills.workspaceUnavailable"),
      ocrUsedNotice: keyedMessage("skillImport.ocrUsedNotice"),
      ocrFallbackNotice: keyedMessage("skillImport.ocrFallbackNotice"),
      folderWord: t("deviceSkills.importSourceFolder"),
      cloudEnabled,
      resolveTarget,
      importSkills,
    }),
  );
  useEffect(() => {
    flow.configure({ cloudEnabled, resolveTarget, importSkills });
  }, [flow, cloudEnabled, resolveTarget, importSkills]);

  const state = useStore(flow.store);
  // The flow recomputes its rows only when their inputs change.
  const rows = flow.rows();
  return { flow, state, rows, spaceOptions, resolveTarget };
}
