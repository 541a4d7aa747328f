// Editing a cloud skill's listing: name, description, tags, icon, cover and
// display style. The service is written first, then the display and the
// library follow; version numbers and change notes come from uploads only.

import { useCallback, useRef, useState } from "react";

import { updateSkill } from "../../cloud/operations/skills";
import type { SkillCatalogItem } from "../../cloud/records";
import { commitCloudSkillCover, commitCloudSkillIcon } from "../iconSaver";
import { useTranslation } from "../../i18n";
import { useToast } from "../../ui/Toast";
import { useErrorToast } from "../../ui/useErrorToast";
import type { SkillDisplayStyle } from "../SkillCoverField";

export interface CloudInfoSubmission {
  name: string;
  description: string;
  tags: string[];
  iconTouched: boolean;
  // The chosen icon, when there is one.
  icon?: string;
  coverTouched: boolean;
  coverBlobRef: string | null;
  displayStyle: SkillDisplayStyle;
}

export interface CloudInfoEditorCallbacks {
  onSaved?: (submission: CloudInfoSubmission) => void;
  onIconSaved?: (reference: string) => void;
  onCoverSaved?: (reference: string | null, displayStyle: SkillDisplayStyle | undefined) => void;
  refresh?: () => Promise<unknown> | void;
}

export interface CloudInfoEditor {
  target: SkillCatalogItem | null;
  saving: boolean;
  open(item: SkillCatalogItem): void;
  close(): void;
  submit(submission: CloudInfoSubmission): Promise<void>;
}

export function useCloudInfoEditor(
  workspaceId: string | null | undefined,
  ownerUserId: string | null | undefined,
  callbacks: CloudInfoEditorCallbacks = {},
): CloudInfoEditor {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const showError = useErrorToast();
  const [target, setTarget] = useState<SkillCatalogItem | null>(null);
  const [saving, setSaving] = useState(false);
  // Read by close() and submit() at once, whatever the last render saw.
  const savingNow = useRef(false);
  const latest = useRef(callbacks);
  latest.current = callbacks;

  const open = useCallback((item: SkillCatalogItem) => setTarget(item), []);
  const close = useCallback(() => {
    if (!savingNow.current) setTarget(null);
  }, []);

  const submit = useCallback(
    async (submission: CloudInfoSubmission) => {
      if (!target || !workspaceId || savingNow.current) return;
      const skillId = target.skill.id;
      const on = latest.current;
      savingNow.current = true;
      setSaving(true);
      try {
        await updateSkill(workspaceId, skillId, { name: submission.name, description: submission.description, tags: submission.tags });
        const commit = {
          ownerUserId: ownerUserId ?? null,
          workspaceId,
          skillId,
          onIconSaved: on.onIconSaved,
          onCoverSaved: on.onCoverSaved,
        };
        if (submission.iconTouched && submission.icon) await commitCloudSkillIcon(commit, submission.icon);
        if (submission.coverTouched) await commitCloudSkillCover(commit, submission.coverBlobRef, submission.displayStyle);
      } catch (error) {
        showError(error, t("deviceSkills.editCloudFailed"), { flow: "cloud-skill-info-edit" });
        savingNow.current = false;
        setSaving(false);
        return;
      }
      on.onSaved?.(submission);
      showToast(t("deviceSkills.editCloudSaved", { name: submission.name }), "success");
      setTarget(null);
      try {
        await on.refresh?.();
      } catch {
        // the next refresh shows it
      } finally {
        savingNow.current = false;
        setSaving(false);
      }
    },
    [target, workspaceId, ownerUserId, showError, showToast, t],
  );

  return { target, saving, open, close, submit };
}
