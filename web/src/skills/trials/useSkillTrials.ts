// Trials of a space's cloud skills: a trial link from the service, wrapped in
// a short instruction that names the skill, copied for the user to paste into
// an agent's chat. One trial per skill at a time.

import { useCallback, useRef, useState } from "react";

import { copyTextToClipboard } from "../../shared/clipboard";
import { createSkillTrial } from "../../cloud/operations/installations";
import type { CloudSkillVersion } from "../../cloud/records";
import { useTranslation } from "../../i18n";
import { useToast } from "../../ui/Toast";
import { useErrorToast } from "../../ui/useErrorToast";
import { cleanSkillNameForShare, trialAvailability, trialDisabledReasonKey } from "./availability";

export interface SkillTrials {
  busy: ReadonlySet<string>;
  runTrial(skillId: string, skillName: string): Promise<void>;
  disabledReason(lifecycleStatus: string | null | undefined, latest: CloudSkillVersion | null | undefined): string | null;
}

export interface SkillTrialsOptions {
  // Writes the instruction (the shell's clipboard by default).
  copyText?: (text: string) => Promise<void>;
}

export function useSkillTrials(workspaceId: string | null | undefined, options: SkillTrialsOptions = {}): SkillTrials {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const showError = useErrorToast();
  // The marks a click checks at once (state lags a render behind).
  const marks = useRef(new Set<string>());
  const [busy, setBusy] = useState<ReadonlySet<string>>(() => new Set());
  const copy = options.copyText ?? copyTextToClipboard;

  const runTrial = useCallback(
    async (skillId: string, skillName: string) => {
      if (!workspaceId || marks.current.has(skillId)) return;
      marks.current.add(skillId);
      setBusy(new Set(marks.current));
      let stage: "create" | "copy" = "create";
      try {
        const url = await createSkillTrial(workspaceId, [skillId]);
        stage = "copy";
        await copy(t("deviceSkills.trialText", { name: cleanSkillNameForShare(skillName), url }));
        showToast(t("deviceSkills.trialCopied"), "success");
      } catch (error) {
        if (stage === "create") {
          // A refused request shows the service's message.
          const fallback = t("deviceSkills.trialCreateFailed");
          showError(error, fallback, { flow: "trial", stage, context: { flow: "trial", stage } });
        } else {
          // The clipboard's failure carries no text for the user.
          const fallback = t("deviceSkills.trialCopyFailed");
          showError(fallback, fallback, { flow: "trial", stage, code: "clipboard-write-failed", context: { flow: "trial", stage } });
        }
      } finally {
        // Whatever the outcome, the skill can be tried again.
        marks.current.delete(skillId);
        setBusy(new Set(marks.current));
      }
    },
    [workspaceId, copy, t, showToast, showError],
  );

  const disabledReason = useCallback(
    (lifecycleStatus: string | null | undefined, latest: CloudSkillVersion | null | undefined) => {
      const key = trialDisabledReasonKey(trialAvailability(lifecycleStatus, latest));
      return key ? t(key) : null;
    },
    [t],
  );

  return { busy, runTrial, disabledReason };
}
