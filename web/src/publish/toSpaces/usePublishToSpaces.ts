// Publishing a personal-space skill into team spaces or skill circles. The
// service copies the skill itself: one request per target space, no content
// upload.
//
// A publish waits for every target and settles each on its own: published,
// waiting for review, in conflict (the space already holds the slug with other
// content) or failed. Only the conflicting targets are kept for the overwrite
// question, so confirming it re-sends to those and never again to a space that
// already took the skill.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { currentUserId } from "../../state/authStore";
import { getRuntimeConfig } from "../../cloud";
import type { CloudSkill, CloudWorkspace } from "../../cloud/records";
import { moderationLabelsSuffix, useTranslation, type TranslationKey } from "../../i18n";
import { useToast } from "../../ui/Toast";
import { useErrorToast } from "../../ui/useErrorToast";
import { pollReviewStatus } from "../review";
import { publishToTargets, type PublishableSkill, type PublishConflict, type PublishTarget, type TargetOutcome } from "./publishToSpaces";

export {
  findPublishConflicts,
  type PublishableSkill,
  type PublishConflict,
  type PublishTarget,
  type TargetOutcome,
} from "./publishToSpaces";

export type PublishTargetKind = "team" | "circle";

export interface PendingOverwrite<T extends PublishTarget = PublishTarget> {
  // Only the targets in conflict.
  targets: T[];
  skill: PublishableSkill;
  conflicts: PublishConflict[];
}

export interface PublishToSpacesOptions<R, T extends PublishTarget = PublishTarget> {
  targetKind: PublishTargetKind;
  publishableTargets: readonly T[];
  toPublishableSkill(record: R): PublishableSkill | null;
  onPublished?(skill: CloudSkill): void;
  onReviewResolved?(): void;
}

export interface PublishToSpaces<R, T extends PublishTarget = PublishTarget> {
  open(record: R): Promise<boolean>;
  confirm(targets: T[]): Promise<boolean>;
  close(): void;
  publish(targets: readonly T[], skill: PublishableSkill, overwrite: boolean): Promise<boolean>;
  // The record waiting for a space choice.
  pendingRecord: R | null;
  busy: boolean;
  pendingOverwrite: PendingOverwrite<T> | null;
  confirmingOverwrite: boolean;
  confirmOverwrite(): Promise<boolean>;
  closeOverwrite(): void;
}

const WRITER_ROLES = new Set(["owner", "admin", "member"]);

// The spaces of one kind the account may publish into.
export function publishTargetsOf<W extends CloudWorkspace>(workspaces: readonly W[], kind: PublishTargetKind): W[] {
  const type = kind === "team" ? "team" : "creator";
  return workspaces.filter((space) => space.workspaceType === type && WRITER_ROLES.has(space.role));
}

const TEXTS: Record<PublishTargetKind, Record<"success" | "pending" | "approved" | "rejected" | "failed", TranslationKey>> = {
  team: {
    success: "teamSkills.publishSuccess",
    pending: "teamSkills.reviewPending",
    approved: "teamSkills.reviewApproved",
    rejected: "teamSkills.reviewRejected",
    failed: "teamSkills.publishFailed",
  },
  circle: {
    success: "teamSkills.publishSuccessCircle",
    pending: "teamSkills.reviewPendingCircle",
    approved: "teamSkills.reviewApprovedCircle",
    rejected: "teamSkills.reviewRejectedCircle",
    failed: "teamSkills.publishFailedCircle",
  },
};

export function usePublishToSpaces<R, T extends PublishTarget = PublishTarget>(
  options: PublishToSpacesOptions<R, T>,
): PublishToSpaces<R, T> {
  const { t, locale } = useTranslation();
  const { showToast } = useToast();
  const reportError = useErrorToast();
  const [pendingRecord, setPendingRecord] = useState<R | null>(null);
  const [busy, setBusy] = useState(false);
  const [pendingOverwrite, setPendingOverwrite] = useState<PendingOverwrite<T> | null>(null);
  const [confirmingOverwrite, setConfirmingOverwrite] = useState(false);
  const running = useRef(false);
  const confirming = useRef(false);
  const latest = useRef({ options, t, locale, showToast, reportError, pendingRecord, pendingOverwrite });
  latest.current = { options, t, locale, showToast, reportError, pendingRecord, pendingOverwrite };
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Starts what one target's outcome calls for: the page's callback for a
  // published skill, the review watch for one taken for review.
  const follow = useCallback((outcome: TargetOutcome<T>, skill: PublishableSkill) => {
    const { options: current, t: tr, showToast: toast } = latest.current;
    const texts = TEXTS[current.targetKind];
    if (outcome.kind === "published") {
      current.onPublished?.(outcome.skill);
      return;
    }
    if (outcome.kind !== "pending-review") return;
    const team = outcome.target.name;
    toast(tr(texts.pending, { name: skill.name, team }), "info");
    pollReviewStatus({
      workspaceId: outcome.target.id,
      skillId: outcome.skillId,
      versionId: outcome.versionId,
      retryAfterSeconds: outcome.retryAfterSeconds,
      onApproved: () => {
        latest.current.showToast(latest.current.t(texts.approved, { name: skill.name, team }), "success");
        latest.current.options.onReviewResolved?.();
      },
      onRejected: (labels) =>
        latest.current.showToast(
          latest.current.t(texts.rejected, { name: skill.name, team }) + moderationLabelsSuffix(latest.current.locale, labels),
          "error",
        ),
      // Still undecided: the review stays watched and reports its decision later.
      onExhausted: () => latest.current.showToast(latest.current.t("teamSkills.reviewStillPending", { name: skill.name, team }), "info"),
    });
  }, []);

  // One publish to every target; null when refused.
  const run = useCallback(
    async (targets: readonly T[], skill: PublishableSkill, overwrite: boolean): Promise<TargetOutcome<T>[] | null> => {
      if (running.current || currentUserId() === null || targets.length === 0) return null;
      running.current = true;
      setBusy(true);
      try {
        const outcomes = await publishToTargets(targets, skill, overwrite, getRuntimeConfig().blobBatchConcurrency || 32);
        for (const outcome of outcomes) follow(outcome, skill);

        const { t: tr, showToast: toast, reportError: report, options: current } = latest.current;
        const texts = TEXTS[current.targetKind];
        if (outcomes.some((outcome) => outcome.kind === "published")) toast(tr(texts.success, { name: skill.name }), "success");
        const failed = outcomes.find((outcome) => outcome.kind === "failed");
        if (failed?.kind === "failed") report(failed.error, tr(texts.failed), { flow: "publish", stage: "publish" });
        const conflicts = outcomes.flatMap((outcome) => (outcome.kind === "conflict" ? [outcome] : []));
        if (conflicts.length > 0 && mounted.current) {
          setPendingOverwrite({
            targets: conflicts.map((outcome) => outcome.target),
            skill,
            conflicts: conflicts.map((outcome) => outcome.conflict),
          });
        }
        return outcomes;
      } finally {
        running.current = false;
        if (mounted.current) setBusy(false);
      }
    },
    [follow],
  );

  const publish = useCallback(
    async (targets: readonly T[], skill: PublishableSkill, overwrite: boolean) => {
      const outcomes = await run(targets, skill, overwrite);
      return outcomes !== null && outcomes.every((outcome) => outcome.kind === "published" || outcome.kind === "pending-review");
    },
    [run],
  );

  const open = useCallback(
    async (record: R) => {
      const { options: current } = latest.current;
      const targets = current.publishableTargets;
      const skill = current.toPublishableSkill(record);
      if (targets.length === 0 || !skill) return false;
      if (targets.length > 1) {
        setPendingRecord(record);
        return true;
      }
      return publish(targets, skill, false);
    },
    [publish],
  );

  const confirm = useCallback(
    async (targets: T[]) => {
      const record = latest.current.pendingRecord;
      const skill = record === null ? null : latest.current.options.toPublishableSkill(record);
      if (!skill) return false;
      const done = await publish(targets, skill, false);
      if (done && mounted.current) setPendingRecord(null);
      return done;
    },
    [publish],
  );

  const close = useCallback(() => {
    if (running.current) return;
    setPendingRecord(null);
  }, []);

  const confirmOverwrite = useCallback(async () => {
    const pending = latest.current.pendingOverwrite;
    if (!pending || confirming.current) return false;
    confirming.current = true;
    setConfirmingOverwrite(true);
    try {
      const outcomes = await run(pending.targets, pending.skill, true);
      if (outcomes === null || !mounted.current) return false;
      // What went through is done; only the targets that failed stay asked.
      const left = new Set(outcomes.filter((outcome) => outcome.kind === "failed").map((outcome) => outcome.target.id));
      if (left.size === 0) {
        setPendingOverwrite(null);
        setPendingRecord(null);
        return true;
      }
      setPendingOverwrite({
        targets: pending.targets.filter((target) => left.has(target.id)),
        skill: pending.skill,
        conflicts: pending.conflicts.filter((conflict) => left.has(conflict.workspaceId)),
      });
      return false;
    } finally {
      confirming.current = false;
      if (mounted.current) setConfirmingOverwrite(false);
    }
  }, [run]);

  const closeOverwrite = useCallback(() => {
    if (confirming.current) return;
    setPendingOverwrite(null);
  }, []);

  return useMemo(
    () => ({
      open,
      confirm,
      close,
      publish,
      pendingRecord,
      busy,
      pendingOverwrite,
      confirmingOverwrite,
      confirmOverwrite,
      closeOverwrite,
    }),
    [open, confirm, close, publish, pendingRecord, busy, pendingOverwrite, confirmingOverwrite, confirmOverwrite, closeOverwrite],
  );
}
