// Publishing a personal-space skill into team spaces or skill circles: what
// each target ends in. The service copies the skill itself: one request per
// target space, no content upload. Every target's index is read right
// before sending; a target already holding the slug with other content is
// not sent to unless the user chose to overwrite, and the service's own
// refusal of a conflicting target is told the same way. Only what the
// service answered as published (or taken for review) is reported so.

import { isApiError } from "../../errors/cloudErrors";
import { getSyncIndex, publishFromPersonal } from "../../cloud/operations/skills";
import type { CloudSkill, CloudWorkspace } from "../../cloud/records";
import { mapWithConcurrency } from "../concurrency";

export type PublishTarget = Pick<CloudWorkspace, "id" | "name" | "workspaceType" | "avatarUrl">;

export interface PublishableSkill {
  id: string;
  name: string;
  description: string | null;
  slug: string | null;
  // The latest version's content hash, or null.
  contentHash: string | null;
}

export interface PublishConflict {
  workspaceId: string;
  workspaceName: string;
  slug: string;
  // The name of the skill already in that space.
  name: string;
}

export type TargetOutcome<T extends PublishTarget = PublishTarget> =
  | { kind: "published"; target: T; skill: CloudSkill }
  | { kind: "pending-review"; target: T; skillId: string; versionId: string; retryAfterSeconds?: number }
  | { kind: "conflict"; target: T; conflict: PublishConflict }
  | { kind: "failed"; target: T; error: unknown };

const PUBLISH_TARGET_CONFLICT = "PUBLISH_TARGET_CONFLICT";

// The targets already holding the skill's slug with other content. Every
// index is read at once; one that cannot be read counts as no conflict.
export async function findPublishConflicts<T extends PublishTarget>(
  targets: readonly T[],
  skill: PublishableSkill,
): Promise<PublishConflict[]> {
  const slug = skill.slug;
  if (!slug) return [];
  const found = await Promise.all(
    targets.map(async (target): Promise<PublishConflict | null> => {
      const index = await getSyncIndex(target.id).catch(() => []);
      const entry = index.find((item) => item.slug === slug && (skill.contentHash === null || item.latestContentHash !== skill.contentHash));
      return entry ? { workspaceId: target.id, workspaceName: target.name, slug, name: entry.name } : null;
    }),
  );
  return found.filter((conflict): conflict is PublishConflict => conflict !== null);
}

// Sends to one target; never fails.
async function sendToTarget<T extends PublishTarget>(target: T, skill: PublishableSkill, overwrite: boolean): Promise<TargetOutcome<T>> {
  try {
    const answer = await publishFromPersonal(target.id, skill.id, overwrite);
    if (answer.kind === "published") return { kind: "published", target, skill: answer.skill };
    return {
      kind: "pending-review",
      target,
      skillId: answer.skillId,
      versionId: answer.versionId,
      ...(answer.retryAfterSeconds !== undefined && { retryAfterSeconds: answer.retryAfterSeconds }),
    };
  } catch (error) {
    if (!overwrite && isApiError(error) && error.code === PUBLISH_TARGET_CONFLICT) {
      const conflict = { workspaceId: target.id, workspaceName: target.name, slug: skill.slug ?? "", name: skill.name };
      return { kind: "conflict", target, conflict };
    }
    return { kind: "failed", target, error };
  }
}

// One publish to every target, `limit` requests at once; the outcomes in
// the targets' order.
export async function publishToTargets<T extends PublishTarget>(
  targets: readonly T[],
  skill: PublishableSkill,
  overwrite: boolean,
  limit: number,
): Promise<TargetOutcome<T>[]> {
  const found = overwrite ? [] : await findPublishConflicts(targets, skill);
  const held = new Map(found.map((conflict) => [conflict.workspaceId, conflict]));
  const sent = targets.filter((target) => !held.has(target.id));
  const answered = await mapWithConcurrency(sent, limit, (target) => sendToTarget(target, skill, overwrite));
  const byTarget = new Map(answered.map((outcome) => [outcome.target.id, outcome]));
  return targets.map((target): TargetOutcome<T> => byTarget.get(target.id) ?? { kind: "conflict", target, conflict: held.get(target.id)! });
}
