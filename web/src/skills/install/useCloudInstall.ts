// The two ways a page installs a cloud skill: the one-click install of the
// add-skill dialog (one target at once, several through the target dialog)
// and the install dialog of the space pages (installed targets cannot be
// chosen; a collision asks before overwriting).

import { useCallback, useRef, useState } from "react";

import { listLibrarySkills } from "../../bridge/commands";
import type { CloudWorkspaceType } from "../../bridge/map/library";
import type { SkillCatalogItem } from "../../cloud/records";
import { installCloudSkill, isInstallCollision, isLibraryCopyCollision, listingOf, type InstallTarget, type TargetInstallOutcome } from "./cloudInstall";

export type InstallOutcome =
  // `targets`: where the one-click install put it.
  | { kind: "success"; successCount: number; failedCount: 0; record: SkillCatalogItem; targets?: readonly InstallTarget[] }
  | { kind: "partial"; successCount: number; failedCount: number; record: SkillCatalogItem }
  | { kind: "error"; error: Error; record: SkillCatalogItem }
  | { kind: "no-targets"; record: SkillCatalogItem }
  | { kind: "cancelled"; record: SkillCatalogItem };

const asError = (error: unknown): Error => (error instanceof Error ? error : new Error(String(error)));

// An install's download, cancellable while it runs: start() gives the
// signal of a new run, cancel() aborts the current one.
function useCancellableRun() {
  const controller = useRef<AbortController | null>(null);
  const start = useCallback(() => {
    controller.current = new AbortController();
    return controller.current.signal;
  }, []);
  const cancel = useCallback(() => controller.current?.abort(), []);
  const finish = useCallback(() => {
    controller.current = null;
  }, []);
  return { start, cancel, finish };
}

interface Counted {
  successes: number;
  failures: number;
  firstError: Error | undefined;
}

function count(outcomes: readonly TargetInstallOutcome[]): Counted {
  const failed = outcomes.filter((outcome) => !outcome.success);
  return { successes: outcomes.length - failed.length, failures: failed.length, firstError: failed[0]?.error };
}

export interface OneClickChoice {
  item: SkillCatalogItem;
  workspaceId: string;
  workspaceType: CloudWorkspaceType;
  targets: readonly InstallTarget[];
}

export interface OneClickInstallOptions {
  ownerUserId: string | null;
  deviceName: string;
  workspaceUnavailableMessage: string;
  rescan(): Promise<unknown>;
  refresh(): Promise<unknown> | void;
  onOutcome(outcome: InstallOutcome): void;
}

export function useOneClickInstall(options: OneClickInstallOptions) {
  const [installingId, setInstallingId] = useState<string | null>(null);
  const [pendingChoice, setPendingChoice] = useState<OneClickChoice | null>(null);
  const [selectedTargetKeys, setSelected] = useState<string[]>([]);
  const running = useRef(false);
  const pending = useRef<OneClickChoice | null>(null);
  const latest = useRef(options);
  latest.current = options;
  const run = useCancellableRun();

  const install = useCallback(async (choice: OneClickChoice, targets: readonly InstallTarget[]) => {
    const { item } = choice;
    const version = item.latestVersion;
    if (!version || running.current) return;
    const { ownerUserId, deviceName, workspaceUnavailableMessage, rescan, refresh, onOutcome } = latest.current;
    if (!ownerUserId) {
      onOutcome({ kind: "error", error: new Error(workspaceUnavailableMessage), record: item });
      return;
    }
    running.current = true;
    setInstallingId(item.skill.id);
    const signal = run.start();
    try {
      const outcomes = await installCloudSkill({
        ownerUserId,
        workspaceId: choice.workspaceId,
        workspaceType: choice.workspaceType,
        skill: item.skill,
        version,
        targets,
        deviceName,
        listing: listingOf(item.skill, version),
        signal,
      });
      const { successes, failures, firstError } = count(outcomes);
      if (successes > 0) {
        await rescan();
        await refresh();
      }
      if (successes > 0 && failures === 0) onOutcome({ kind: "success", successCount: successes, failedCount: 0, record: item, targets });
      else if (successes > 0) onOutcome({ kind: "partial", successCount: successes, failedCount: failures, record: item });
      else onOutcome({ kind: "error", error: firstError ?? new Error(""), record: item });
    } catch (error) {
      if (signal.aborted) onOutcome({ kind: "cancelled", record: item });
      else onOutcome({ kind: "error", error: asError(error), record: item });
    } finally {
      run.finish();
      running.current = false;
      setInstallingId(null);
    }
  }, [run]);

  const requestAdd = useCallback(
    (choice: OneClickChoice) => {
      if (running.current || pending.current) return;
      if (choice.targets.length === 0) {
        latest.current.onOutcome({ kind: "no-targets", record: choice.item });
        return;
      }
      if (choice.targets.length === 1) {
        void install(choice, choice.targets);
        return;
      }
      pending.current = choice;
      setPendingChoice(choice);
      setSelected([choice.targets[0].key]);
    },
    [install],
  );

  const toggleTarget = useCallback((key: string, selected: boolean) => {
    setSelected((keys) => (selected ? (keys.includes(key) ? keys : [...keys, key]) : keys.filter((k) => k !== key)));
  }, []);

  const cancelChoice = useCallback(() => {
    if (running.current) return;
    pending.current = null;
    setPendingChoice(null);
    setSelected([]);
  }, []);

  const selectedRef = useRef(selectedTargetKeys);
  selectedRef.current = selectedTargetKeys;
  const confirmChoice = useCallback(() => {
    const choice = pending.current;
    if (!choice) return;
    const targets = choice.targets.filter((target) => selectedRef.current.includes(target.key));
    if (targets.length === 0) return;
    pending.current = null;
    setPendingChoice(null);
    setSelected([]);
    void install(choice, targets);
  }, [install]);

  return { installingId, pendingChoice, selectedTargetKeys, requestAdd, toggleTarget, cancelChoice, confirmChoice, cancelInstall: run.cancel };
}

export interface SpaceSkillInstallOptions {
  ownerUserId: string | null;
  workspaceId: string | null;
  workspaceType: CloudWorkspaceType;
  targets: readonly InstallTarget[];
  deviceName: string;
  workspaceUnavailableMessage: string;
  rescan(): Promise<unknown>;
  refresh(): Promise<unknown> | void;
  onOutcome(outcome: InstallOutcome): void;
  // The workspaces whose attributions the installed-target lookup reads.
  visibleWorkspaceIds?: string[];
}

// The targets where the library already deploys the item's cloud skill.
async function installedTargetKeys(
  item: SkillCatalogItem,
  targets: readonly InstallTarget[],
  ownerUserId: string,
  visibleWorkspaceIds: string[] | undefined,
): Promise<string[]> {
  const views = await listLibrarySkills(ownerUserId, visibleWorkspaceIds, false);
  const view = views.find((candidate) => candidate.attribution?.cloudSkillId === item.skill.id);
  if (!view) return [];
  const instances = new Set(view.deployments.map((deployment) => deployment.agentInstanceId).filter(Boolean));
  const roots = new Set(view.deployments.map((deployment) => deployment.projectRoot).filter(Boolean));
  return targets
    .filter((target) => (target.kind === "agent" ? instances.has(target.agent.instanceId) : roots.has(target.projectRoot)))
    .map((target) => target.key);
}

export function useSpaceSkillInstall(options: SpaceSkillInstallOptions) {
  const [pendingInstall, setPendingInstall] = useState<SkillCatalogItem | null>(null);
  const [selectedTargetKeys, setSelected] = useState<string[]>([]);
  const [installedTargetKeysState, setInstalled] = useState<string[]>([]);
  const [installingId, setInstallingId] = useState<string | null>(null);
  // The install under way writes its files: its download is done.
  const [writing, setWriting] = useState(false);
  const [pendingConflict, setConflict] = useState(false);
  // Whether the clash is with a library copy in the space (else with a skill
  // in a tool's or project's slot).
  const [conflictWithLibraryCopy, setConflictWithLibraryCopy] = useState(false);
  const running = useRef(false);
  const request = useRef(0);
  const latest = useRef(options);
  latest.current = options;
  const run = useCancellableRun();
  const state = useRef({ pendingInstall, selectedTargetKeys, installed: installedTargetKeysState });
  state.current = { pendingInstall, selectedTargetKeys, installed: installedTargetKeysState };

  const reset = useCallback(() => {
    request.current += 1;
    setPendingInstall(null);
    setSelected([]);
    setInstalled([]);
    setConflict(false);
  }, []);

  const open = useCallback((item: SkillCatalogItem) => {
    const current = ++request.current;
    setPendingInstall(item);
    setSelected([]);
    setInstalled([]);
    setConflict(false);
    const { ownerUserId, targets, visibleWorkspaceIds } = latest.current;
    if (!ownerUserId) return;
    installedTargetKeys(item, targets, ownerUserId, visibleWorkspaceIds).then(
      (keys) => current === request.current && setInstalled(keys),
      () => undefined,
    );
  }, []);

  const toggleTarget = useCallback((key: string, selected: boolean) => {
    if (selected && state.current.installed.includes(key)) return;
    setSelected((keys) => (selected ? (keys.includes(key) ? keys : [...keys, key]) : keys.filter((k) => k !== key)));
  }, []);

  const close = useCallback(() => {
    if (!running.current) reset();
  }, [reset]);

  const dismissConflict = useCallback(() => {
    if (!running.current) setConflict(false);
  }, []);

  const confirm = useCallback(
    async (confirmOverwrite = false) => {
      const { pendingInstall: item, selectedTargetKeys: keys, installed } = state.current;
      const { ownerUserId, workspaceId, workspaceType, targets, deviceName, workspaceUnavailableMessage, rescan, refresh, onOutcome } = latest.current;
      const version = item?.latestVersion;
      const chosen = targets.filter((target) => keys.includes(target.key) && !installed.includes(target.key));
      if (!item || !version || !workspaceId || chosen.length === 0 || running.current) return;
      if (!ownerUserId) {
        onOutcome({ kind: "error", error: new Error(workspaceUnavailableMessage), record: item });
        return;
      }
      running.current = true;
      setInstallingId(item.skill.id);
      setWriting(false);
      const signal = run.start();
      try {
        const outcomes = await installCloudSkill({
          ownerUserId,
          workspaceId,
          workspaceType,
          skill: item.skill,
          version,
          targets: chosen,
          deviceName,
          confirmOverwrite,
          listing: listingOf(item.skill, version),
          signal,
          onWriting: () => setWriting(true),
        });
        if (!confirmOverwrite && outcomes.some((outcome) => isInstallCollision(outcome.error))) {
          setConflictWithLibraryCopy(outcomes.some((outcome) => isLibraryCopyCollision(outcome.error)));
          setConflict(true);
          return;
        }
        const { successes, failures, firstError } = count(outcomes);
        if (successes > 0) {
          await rescan();
          await refresh();
        }
        if (failures === 0 || successes > 0) {
          setConflict(false);
          onOutcome(
            failures === 0
              ? { kind: "success", successCount: successes, failedCount: 0, record: item }
              : { kind: "partial", successCount: successes, failedCount: failures, record: item },
          );
          running.current = false;
          reset();
        } else {
          onOutcome({ kind: "error", error: firstError ?? new Error(""), record: item });
        }
      } catch (error) {
        // A cancelled download leaves the dialog as it was before the confirm.
        if (signal.aborted) return;
        if (!confirmOverwrite && isInstallCollision(error)) {
          setConflictWithLibraryCopy(isLibraryCopyCollision(error));
          setConflict(true);
        }
        else onOutcome({ kind: "error", error: asError(error), record: item });
      } finally {
        run.finish();
        running.current = false;
        setInstallingId(null);
      }
    },
    [reset, run],
  );

  return {
    pendingInstall,
    selectedTargetKeys,
    installedTargetKeys: installedTargetKeysState,
    installingId,
    pendingConflict,
    conflictWithLibraryCopy,
    open,
    toggleTarget,
    close,
    reset,
    confirm,
    dismissConflict,
    // Cancels the download of the install under way; none once the install
    // writes the files, which nothing stops.
    cancelInstall: installingId !== null && writing ? undefined : run.cancel,
  };
}
