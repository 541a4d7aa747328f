// The import upload: skills the import flow found go straight from their
// directories into a chosen space (the library is not touched), with one
// summary toast, and their reviews watched until decided.

import { useCallback } from "react";

import { sanitizeFailureMessage } from "../bridge/sanitize";
import { moderationLabelsSuffix, useTranslation } from "../i18n";
import { spaceLabel } from "../state/workspaces";
import { useErrorToast } from "../ui/useErrorToast";
import { useToast } from "../ui/Toast";
import { pollReviewStatus } from "./review";
import { followReviewOwner } from "./reviewOwner";
import {
  uploadImportedSkills,
  type ImportedFailure,
  type ImportedSkill,
  type ImportItemResult,
  type ImportedUpload,
} from "./uploadEngine";

export interface ImportUploadOptions {
  ownerUserId: string | null;
  deviceName: string;
  refresh: () => unknown;
  loginRequiredMessage: string;
}

export interface ImportUploadCall {
  target: { workspaceId: string };
  skills: readonly ImportedSkill[];
  onItemResult?: (item: ImportItemResult) => void;
}

export interface ImportUploadSummary {
  items: ImportItemResult[];
  successCount: number;
  failedCount: number;
  pendingCount: number;
  successKeys: string[];
  failedKeys: string[];
}

const FLOW = { flow: "skill-import", stage: "upload" } as const;

function summaryOf(items: ImportItemResult[], pendingCount: number): ImportUploadSummary {
  const failed = items.filter((item) => item.status === "failed" || item.status === "rejected");
  const succeeded = items.filter((item) => item.status === "imported" || item.status === "pending");
  return {
    items,
    successCount: succeeded.length,
    failedCount: failed.length,
    pendingCount,
    successKeys: succeeded.map((item) => item.key),
    failedKeys: failed.map((item) => item.key),
  };
}

export function useImportUpload(options: ImportUploadOptions): (call: ImportUploadCall) => Promise<ImportUploadSummary> {
  const { ownerUserId, deviceName, refresh, loginRequiredMessage } = options;
  const { showToast } = useToast();
  const showError = useErrorToast();
  const { t, locale } = useTranslation();

  return useCallback(
    async ({ target, skills, onItemResult }: ImportUploadCall): Promise<ImportUploadSummary> => {
      const report = (item: ImportItemResult) => onItemResult?.(item);
      const refreshQuietly = () => {
        try {
          void Promise.resolve(refresh()).catch(() => undefined);
        } catch {
          // a failed refresh changes nothing here
        }
      };
      const fallback = t("deviceSkills.importUploadFailed");

      if (!ownerUserId) {
        showToast(loginRequiredMessage, "info");
        const items = skills.map((skill): ImportItemResult => ({ key: skill.key, status: "failed", message: loginRequiredMessage }));
        items.forEach(report);
        return summaryOf(items, 0);
      }

      let uploaded: ImportedUpload[];
      let failed: ImportedFailure[];
      try {
        ({ uploaded, failed } = await uploadImportedSkills({
          workspaceId: target.workspaceId,
          ownerUserId,
          deviceName,
          skills,
          onItemResult: ({ key, status, error }) =>
            report(status === "failed" ? { key, status, message: sanitizeFailureMessage(error, fallback, t) } : { key, status }),
        }));
      } catch (error) {
        const message = sanitizeFailureMessage(error, fallback, t);
        const items = skills.map((skill): ImportItemResult => ({ key: skill.key, status: "failed", message }));
        items.forEach(report);
        showError(error, fallback, FLOW);
        return summaryOf(items, 0);
      }

      if (uploaded.length > 0) refreshQuietly();
      if (failed.length === 0) showToast(t("deviceSkills.importUploadSuccess", { count: uploaded.length }), "success");
      else if (uploaded.length > 0) {
        showToast(t("deviceSkills.importUploadPartial", { success: uploaded.length, failed: failed.length }), "warning");
      } else showError(failed[0].error, fallback, FLOW);

      const pending = uploaded.filter((entry) => entry.pendingReview);
      if (pending.length > 0) {
        followReviewOwner();
        showToast(t("teamSkills.reviewPendingBatch", { count: pending.length }), "info");
        const team = spaceLabel(target.workspaceId, { personal: t("nav.personalSkills"), unknown: t("nav.teamSkills") });
        for (const entry of pending) {
          pollReviewStatus({
            workspaceId: target.workspaceId,
            skillId: entry.cloudSkill.id,
            versionId: entry.cloudVersionId,
            onApproved: () => {
              report({ key: entry.key, status: "imported" });
              showToast(t("teamSkills.reviewApproved", { name: entry.name, team }), "success");
              refreshQuietly();
            },
            onRejected: (labels) => {
              const message = t("teamSkills.reviewRejected", { name: entry.name, team }) + moderationLabelsSuffix(locale, labels);
              report({ key: entry.key, status: "rejected", message });
              showToast(message, "error");
            },
            // Still under review: it stays pending and is told once decided.
            onExhausted: () => showToast(t("teamSkills.reviewStillPending", { name: entry.name, team }), "info"),
          });
        }
      }

      const items: ImportItemResult[] = [
        ...uploaded.map((entry): ImportItemResult => ({ key: entry.key, status: entry.pendingReview ? "pending" : "imported" })),
        ...failed.map((entry): ImportItemResult => ({ key: entry.key, status: "failed", message: sanitizeFailureMessage(entry.error, fallback, t) })),
      ];
      return summaryOf(items, pending.length);
    },
    [ownerUserId, deviceName, refresh, loginRequiredMessage, showToast, showError, t, locale],
  );
}
