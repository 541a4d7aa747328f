// Unlinking a skill from the project shown, removing it from the library,
// and uninstalling skills found in agent tools. The installations of a cloud
// skill that a removal takes are reported to the cloud service in the
// background.

import type { ReactNode } from "react";

import type { DeploymentRecord } from "../../bridge/map";
import { useTranslation } from "../../i18n";
import { PromptDialog } from "../../ui/PromptDialog";
import type { DeviceSkillRecord } from "../../model/deviceSkills";
import { installationsOfDeployments, reportRemovedInstallations, uninstallAndReport } from "../../sync/uninstallReports";
import { removeDeployment, removeFromLibrary } from "./commands";
import { currentRecord, usePendingDialog, type ActionContext } from "./context";
import { hasLocalChanges, projectDeployment, uninstallPlan } from "./plan";

// Long enough to reach the toast's offer to remove the skill from the library.
const OFFER_TOAST_MS = 10_000;

interface UnlinkPending {
  record: DeviceSkillRecord;
  deployment: DeploymentRecord;
}

// Tells the cloud service, in the background, which installations of the
// record's cloud skill went with these deployments.
function reportRemoved(record: DeviceSkillRecord, deployments: readonly DeploymentRecord[]): void {
  const library = record.library;
  reportRemovedInstallations(library?.workspaceId, library?.cloudSkillId, installationsOfDeployments(deployments));
}

interface PathsPending {
  record: DeviceSkillRecord;
  paths: string[];
}

export function useRemovalActions(context: ActionContext): {
  removeProjectDeployment(record: DeviceSkillRecord): void;
  uninstall(record: DeviceSkillRecord): void;
  dialogs: ReactNode;
} {
  const { t } = useTranslation();
  const { toasts } = context;
  const unlink = usePendingDialog<UnlinkPending>();
  const removal = usePendingDialog<DeviceSkillRecord>();
  const uninstallPaths = usePendingDialog<PathsPending>();

  const afterChange = () => {
    context.refresh();
    void context.rescan();
  };

  const removeProjectDeployment = (record: DeviceSkillRecord) => {
    const deployment = projectDeployment(record, context.view.projectFilter);
    if (!deployment) {
      toasts.warning("deviceSkills.removeProjectDeploymentNoTarget");
      return;
    }
    unlink.open({ record, deployment });
  };

  const confirmUnlink = async () => {
    const pending = unlink.value;
    if (!pending?.record.library || unlink.busy) return;
    unlink.setBusy(true);
    try {
      await removeDeployment(pending.record.library.librarySkillId, pending.deployment.id);
    } catch (error) {
      unlink.setBusy(false);
      toasts.failure(error, "deviceSkills.deployRemoveFailed");
      return;
    }
    reportRemoved(pending.record, [pending.deployment]);
    afterChange();
    unlink.close();
    toasts.success("deviceSkills.deployRemoved", { name: pending.record.skill.name });
  };

  // Removal of a tool's installations in its view: no question asked, as
  // the library copy stays. When those were all of them, the toast offers
  // removing the entity too, which goes through the confirmation. Each
  // installation is reported as soon as it is removed.
  const removeFromTool = async (record: DeviceSkillRecord, deploymentIds: string[], offerLibraryRemoval: boolean) => {
    const library = record.library;
    if (!library) return;
    try {
      for (const id of deploymentIds) {
        await removeDeployment(library.librarySkillId, id);
        reportRemoved(record, library.deployments.filter((deployment) => deployment.id === id));
      }
    } catch (error) {
      toasts.failure(error, "deviceSkills.uninstallSkillFailed");
      return;
    }
    afterChange();
    const name = record.skill.name;
    if (offerLibraryRemoval) {
      toasts.success("deviceSkills.deployRemoved", { name }, {
        durationMs: OFFER_TOAST_MS,
        action: { label: t("deviceSkills.removeFromLibraryOffer"), onClick: () => removal.open(record) },
      });
    } else toasts.success("deviceSkills.deployRemoved", { name });
  };

  const uninstall = (record: DeviceSkillRecord) => {
    const plan = uninstallPlan(record, context.view);
    switch (plan.kind) {
      case "confirm-remove-from-library":
        removal.open(record);
        return;
      case "remove-deployments":
        void removeFromTool(record, plan.deploymentIds, plan.offerLibraryRemoval);
        return;
      case "confirm-uninstall-paths":
        uninstallPaths.open({ record, paths: plan.paths });
        return;
    }
  };

  const confirmRemoval = async () => {
    const record = removal.value ? currentRecord(context, removal.value) : null;
    if (!record?.library || removal.busy) return;
    removal.setBusy(true);
    try {
      await removeFromLibrary(record.library.librarySkillId);
    } catch (error) {
      removal.setBusy(false);
      toasts.failure(error, "deviceSkills.removeFromLibraryFailed");
      return;
    }
    reportRemoved(record, record.library.deployments);
    afterChange();
    removal.close();
    toasts.success("deviceSkills.removedFromLibrary", { name: record.skill.name });
  };

  const confirmUninstallPaths = async () => {
    const pending = uninstallPaths.value;
    if (!pending || uninstallPaths.busy) return;
    const name = pending.record.skill.name;
    uninstallPaths.setBusy(true);
    let removed: string[];
    try {
      removed = await uninstallAndReport({ paths: pending.paths });
    } catch (error) {
      uninstallPaths.setBusy(false);
      toasts.failure(error, "deviceSkills.uninstallFailed", "device-uninstall", { name });
      return;
    }
    uninstallPaths.close();
    if (removed.length === 0) return;
    void context.rescan();
    toasts.success("deviceSkills.uninstallSuccess", { name });
  };

  const removalRecord = removal.value ? currentRecord(context, removal.value) : null;
  const removalTargets: DeploymentRecord[] = removalRecord?.library?.deployments ?? [];

  const dialogs = (
    <>
      <PromptDialog
        open={unlink.value !== null}
        title={t("deviceSkills.removeProjectDeploymentConfirmTitle")}
        description={t("deviceSkills.removeProjectDeploymentConfirmMessage", { name: unlink.value?.record.skill.name ?? "" })}
        cancelLabel={t("deviceSkills.cancel")}
        confirmLabel={t("deviceSkills.confirmRemoveProjectDeployment")}
        confirmVariant="danger"
        busy={unlink.busy}
        onClose={unlink.requestClose}
        onConfirm={() => void confirmUnlink()}
      />
      <PromptDialog
        open={removal.value !== null}
        title={t("deviceSkills.uninstallConfirmTitle")}
        description={t("deviceSkills.removeFromLibraryConfirmMessage", { name: removalRecord?.skill.name ?? "" })}
        cancelLabel={t("deviceSkills.cancel")}
        confirmLabel={t("deviceSkills.uninstall")}
        confirmVariant="danger"
        busy={removal.busy}
        onClose={removal.requestClose}
        onConfirm={() => void confirmRemoval()}
      >
        {removalTargets.length > 0 && (
          <div className="device-skill-removal">
            <p className="device-skill-removal__intro">{t("deviceSkills.deleteTargetsIntro")}</p>
            <ul className="device-skill-removal__targets">
              {removalTargets.map((deployment) => (
                <li key={deployment.id} className="device-skill-removal__target">
                  <code className="device-skill-removal__path">{deployment.targetPath}</code>
                  {hasLocalChanges(deployment) && (
                    <span className="device-skill-removal__modified">{t("deviceSkills.deleteTargetModified")}</span>
                  )}
                </li>
              ))}
            </ul>
          </div>
        )}
      </PromptDialog>
      <PromptDialog
        open={uninstallPaths.value !== null}
        title={t("deviceSkills.uninstallConfirmTitle")}
        description={t("deviceSkills.uninstallConfirmMessage", { name: uninstallPaths.value?.record.skill.name ?? "" })}
        cancelLabel={t("deviceSkills.cancel")}
        confirmLabel={t("deviceSkills.uninstall")}
        confirmVariant="danger"
        busy={uninstallPaths.busy}
        onClose={uninstallPaths.requestClose}
        onConfirm={() => void confirmUninstallPaths()}
      />
    </>
  );

  return { removeProjectDeployment, uninstall, dialogs };
}
