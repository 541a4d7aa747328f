// Removing skills from a cloud space, for the Personal Skills page and the
// team space pages: the question, its busy state and the page's refresh;
// what is removed where is decided by sync/copy/removeFromSpace.

import { useCallback, useRef, useState } from "react";

import { useLibraryStore } from "../state/libraryStore";
import { removeFromSpace, type SpaceRemovalAction } from "../sync/copy/removeFromSpace";
import type { SpaceDeploymentEntry } from "./deploymentsByCloudSkill";

export type { SpaceDeploymentEntry, SpaceDeploymentTarget } from "./deploymentsByCloudSkill";
export type { SpaceRemovalAction } from "../sync/copy/removeFromSpace";

// `keptLocal` counts the detached skills that no deployment kept a copy of:
// they stay in the library as local skills, and the page says so.
export type SpaceRemovalOutcome =
  | { kind: "success"; count: number; keptLocal: number }
  | { kind: "error"; count: number; error: unknown; keptLocal: number };

export interface SpaceSkillRemovalOptions {
  workspaceId: string | null;
  ownerUserId: string | null;
  // By cloud skill id.
  deployments: ReadonlyMap<string, SpaceDeploymentEntry> | Readonly<Record<string, SpaceDeploymentEntry>>;
  // The page's records.
  refresh(): Promise<unknown> | void;
  onOutcome(outcome: SpaceRemovalOutcome): void;
  onCloudRemoved?(skillIds: string[]): void;
  onLocalChanged?(): void;
}

export interface SpaceSkillRemoval {
  pendingIds: string[];
  pendingAction: SpaceRemovalAction | null;
  busy: boolean;
  open(skillId: string): void;
  close(): void;
  // True when the space and the device both took the removal.
  resolve(action: SpaceRemovalAction): Promise<boolean>;
}

function entryOf(deployments: SpaceSkillRemovalOptions["deployments"], skillId: string): SpaceDeploymentEntry | undefined {
  if (deployments instanceof Map) return deployments.get(skillId);
  const record = deployments as Readonly<Record<string, SpaceDeploymentEntry>>;
  return Object.prototype.hasOwnProperty.call(record, skillId) ? record[skillId] : undefined;
}

export function useSpaceSkillRemoval(options: SpaceSkillRemovalOptions): SpaceSkillRemoval {
  const [pendingIds, setPendingIds] = useState<string[]>([]);
  const [pendingAction, setPendingAction] = useState<SpaceRemovalAction | null>(null);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const pending = useRef<string[]>([]);
  const latest = useRef(options);
  latest.current = options;

  const setPending = (ids: string[]) => {
    pending.current = ids;
    setPendingIds(ids);
  };

  const open = useCallback((skillId: string) => {
    if (running.current) return;
    setPending([skillId]);
  }, []);

  const close = useCallback(() => {
    if (running.current) return;
    setPending([]);
  }, []);

  const resolve = useCallback(async (action: SpaceRemovalAction): Promise<boolean> => {
    const ids = pending.current;
    const { workspaceId } = latest.current;
    if (ids.length === 0 || running.current || !workspaceId) return false;
    running.current = true;
    setBusy(true);
    setPendingAction(action);
    try {
      const { ownerUserId } = latest.current;
      const result = await removeFromSpace({
        workspaceId,
        ownerUserId,
        skillIds: ids,
        action,
        librarySkillIdOf: (id) => entryOf(latest.current.deployments, id)?.librarySkillId,
      });
      if (result.kind === "refused") {
        latest.current.onOutcome({ kind: "error", count: ids.length, error: result.error, keptLocal: 0 });
        return false;
      }
      const { localFailure: failure, keptLocal } = result;

      setPending([]);
      try {
        latest.current.onCloudRemoved?.(ids);
      } catch (error) {
        console.error("[tarnix] cloud removal callback failed:", error);
      }

      await useLibraryStore.getState().refreshLibraryViews(ownerUserId);
      await latest.current.refresh();

      latest.current.onOutcome(
        failure
          ? { kind: "error", count: ids.length, error: failure.error, keptLocal }
          : { kind: "success", count: ids.length, keptLocal },
      );
      latest.current.onLocalChanged?.();
      return failure === null;
    } finally {
      running.current = false;
      setBusy(false);
      setPendingAction(null);
    }
  }, []);

  return { pendingIds, pendingAction, busy, open, close, resolve };
}
