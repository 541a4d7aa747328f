// Everything the Device Skills page does to a skill from a card or the
// detail view: each action's checks, dialog, backend calls and messages.
// The page renders `dialogs` once and calls `run`.

import { useCallback, useMemo, useRef, useState, type ReactNode } from "react";

import { failureWithReason } from "../../bridge/sanitize";
import { useTranslation } from "../../i18n";
import { useToast } from "../../ui/Toast";

import "./actions.css";

import type { CloudSkillVersion, DeviceSkillRecord } from "../../model/deviceSkills";
import { useCloudActions, type DeviceCloudOperations, type RowOperation } from "./cloud";
import { openLocalPath } from "./commands";
import { useActionToasts, type ActionContext } from "./context";
import { useDeployActions } from "./deploy";
import type { DeployFocus, DeviceSkillView } from "./plan";
import { useRemovalActions } from "./removal";
import { useRepairActions } from "./repair";

export interface DeviceSkillActionsOptions {
  records: readonly DeviceSkillRecord[];
  view: DeviceSkillView;
  // Reloads the device records.
  refresh(): unknown;
  // A silent scan queued after the current one.
  rescan(): Promise<unknown>;
  // The signed-in account, null when signed out.
  ownerUserId?: string | null;
  // Clears the page's selected skill.
  clearSelection?(): void;
  // Asks the skill cards to reload their icons.
  markIconFilesChanged?(): void;
  // Reloads the cloud catalogue (the latest versions of the cloud skills).
  refreshCloudSkills?(): unknown;
  cloud?: DeviceCloudOperations;
}

export interface DeviceSkillActionRunners {
  deploy(record: DeviceSkillRecord, focus: DeployFocus): void;
  uninstall(record: DeviceSkillRecord): void;
  removeProjectDeployment(record: DeviceSkillRecord): void;
  resolveLinkReplaced(record: DeviceSkillRecord): void;
  pushProject(record: DeviceSkillRecord): Promise<void>;
  addHeldBackFiles(record: DeviceSkillRecord): void;
  pullProject(record: DeviceSkillRecord): Promise<boolean>;
  submitProject(record: DeviceSkillRecord): Promise<void>;
  resolveProjectDivergence(record: DeviceSkillRecord): void;
  update(record: DeviceSkillRecord, force?: boolean): void;
  cloudConflict(record: DeviceSkillRecord): void;
  share(record: DeviceSkillRecord): Promise<void>;
  openDirectory(path: string): Promise<void>;
  unbind(record: DeviceSkillRecord): void;
  reset(record: DeviceSkillRecord, versions: readonly CloudSkillVersion[]): void;
  rollbackVersion(record: DeviceSkillRecord, version: CloudSkillVersion): void;
}

export interface DeviceSkillActions {
  // Skill id -> the operation running on that record.
  rowOperations: Record<string, RowOperation>;
  setRowOperation(skillId: string, operation: RowOperation | null): void;
  run: DeviceSkillActionRunners;
  dialogs: ReactNode;
}

const NO_CLOUD: DeviceCloudOperations = {};

export function useDeviceSkillActions(options: DeviceSkillActionsOptions): DeviceSkillActions {
  const { refresh, rescan, clearSelection } = options;
  const toasts = useActionToasts();
  const { showToast } = useToast();
  const { locale, t } = useTranslation();
  const [rowOperations, setRowOperations] = useState<Record<string, RowOperation>>({});

  const setRowOperation = useCallback((skillId: string, operation: RowOperation | null) => {
    setRowOperations((current) => {
      if (operation === null) {
        if (!(skillId in current)) return current;
        const next = { ...current };
        delete next[skillId];
        return next;
      }
      return current[skillId] === operation ? current : { ...current, [skillId]: operation };
    });
  }, []);

  const context: ActionContext = useMemo(
    () => ({
      records: options.records,
      view: options.view,
      ownerUserId: options.ownerUserId ?? null,
      toasts,
      refresh: () => {
        Promise.resolve()
          .then(refresh)
          .catch(() => undefined);
      },
      rescan: () =>
        Promise.resolve()
          .then(rescan)
          .then(
            () => undefined,
            () => undefined,
          ),
      clearSelection: () => clearSelection?.(),
    }),
    [options.records, options.view, options.ownerUserId, toasts, refresh, rescan, clearSelection],
  );

  const deploy = useDeployActions(context);
  const removal = useRemovalActions(context);
  const repair = useRepairActions(context, options.cloud?.submitNewVersion);
  const cloud = useCloudActions(context, {
    cloud: options.cloud ?? NO_CLOUD,
    setRowOperation,
    markIconFilesChanged: options.markIconFilesChanged,
    refreshCloudSkills: options.refreshCloudSkills,
  });

  const openDirectory = async (path: string) => {
    try {
      await openLocalPath(path);
    } catch (error) {
      // A folder that has gone reads as the fixed text; anything else (no
      // file manager at all) names its reason.
      showToast(failureWithReason(error, t("deviceSkills.openDirectoryFailed"), locale), "error", {
        telemetry: { flow: "device-open-directory" },
      });
    }
  };

  const runners: DeviceSkillActionRunners = {
    deploy: deploy.deploy,
    uninstall: removal.uninstall,
    removeProjectDeployment: removal.removeProjectDeployment,
    resolveLinkReplaced: repair.resolveLinkReplaced,
    pushProject: repair.pushProject,
    addHeldBackFiles: repair.addHeldBackFiles,
    pullProject: repair.pullProject,
    submitProject: repair.submitProject,
    resolveProjectDivergence: repair.resolveProjectDivergence,
    update: cloud.update,
    cloudConflict: cloud.cloudConflict,
    share: cloud.share,
    openDirectory,
    unbind: cloud.unbind,
    reset: cloud.reset,
    rollbackVersion: cloud.rollbackVersion,
  };
  // The runners keep their identity across renders (cards memoised on their
  // handlers stay untouched) and always act on the latest records and view.
  const latest = useRef(runners);
  latest.current = runners;
  const run = useMemo(() => {
    const stable: Record<string, (...args: never[]) => unknown> = {};
    for (const name of Object.keys(latest.current) as (keyof DeviceSkillActionRunners)[]) {
      stable[name] = (...args: never[]) => (latest.current[name] as (...args: never[]) => unknown)(...args);
    }
    return stable as unknown as DeviceSkillActionRunners;
  }, []);

  return {
    rowOperations,
    setRowOperation,
    run,
    dialogs: (
      <>
        {deploy.dialogs}
        {removal.dialogs}
        {repair.dialogs}
        {cloud.dialogs}
      </>
    ),
  };
}
