// Settling a replaced link, and keeping a project copy in step with the
// library: push, pull, submit and the three-way choice of a divergence.

import { useState, type ReactNode } from "react";

import type { DeploymentResolution, LinkReplacedAction } from "../../bridge/map";
import { useTranslation, type TranslationKey } from "../../i18n";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { PromptDialog } from "../../ui/PromptDialog";
import type { DeviceSkillRecord } from "../../model/deviceSkills";
import {
  allowProjectCopyCredentials,
  pullProjectDeployment,
  pushProjectDeployment,
  resolveLibraryLinkReplaced,
  resolveProjectDivergence,
} from "./commands";
import { usePendingDialog, type ActionContext } from "./context";
import { projectDeployment } from "./plan";
import { heldBackFiles } from "../deviceView";
import type { CredentialFile } from "../../bridge/map";

interface LinkPending {
  record: DeviceSkillRecord;
  deploymentId: string;
  action: LinkReplacedAction;
  // The slot and, when another skills tool's link took it, the skill folder
  // that link leads to.
  targetPath: string;
  replacedBy: string | null;
}

interface HeldBackPending {
  record: DeviceSkillRecord;
  projectRoot: string;
  files: CredentialFile[];
}

interface DivergencePending {
  record: DeviceSkillRecord;
  projectRoot: string;
}

const LINK_CHOICES: [LinkReplacedAction, TranslationKey][] = [
  ["use_library", "deviceSkills.linkReplacedUseLibrary"],
  ["keep_target", "deviceSkills.linkReplacedKeepTarget"],
  ["keep_both", "deviceSkills.linkReplacedKeepBoth"],
];

// When another skills tool's link took the slot, its folder can also be
// taken into the library.
const FOREIGN_LINK_CHOICES: [LinkReplacedAction, TranslationKey][] = [
  LINK_CHOICES[0],
  ["adopt_target", "deviceSkills.linkReplacedAdoptTarget"],
  ...LINK_CHOICES.slice(1),
];

const LINK_OUTCOMES: Record<LinkReplacedAction, TranslationKey> = {
  keep_target: "deviceSkills.linkReplacedKeptTarget",
  keep_both: "deviceSkills.linkReplacedKeptBoth",
  use_library: "deviceSkills.linkReplacedUsedLibrary",
  adopt_target: "deviceSkills.linkReplacedAdoptedTarget",
};

export function useRepairActions(
  context: ActionContext,
  submitNewVersion?: (record: DeviceSkillRecord) => unknown,
): {
  resolveLinkReplaced(record: DeviceSkillRecord): void;
  pushProject(record: DeviceSkillRecord): Promise<void>;
  addHeldBackFiles(record: DeviceSkillRecord): void;
  pullProject(record: DeviceSkillRecord): Promise<boolean>;
  submitProject(record: DeviceSkillRecord): Promise<void>;
  resolveProjectDivergence(record: DeviceSkillRecord): void;
  dialogs: ReactNode;
} {
  const { t } = useTranslation();
  const { toasts } = context;
  const link = usePendingDialog<LinkPending>();
  const divergence = usePendingDialog<DivergencePending>();
  const heldBack = usePendingDialog<HeldBackPending>();
  const [divergenceAction, setDivergenceAction] = useState<DeploymentResolution | null>(null);

  const afterChange = () => {
    context.refresh();
    void context.rescan();
  };

  const resolveLinkReplaced = (record: DeviceSkillRecord) => {
    const deployment = record.library?.deployments.find((d) => d.healthStatus === "link_replaced");
    if (!deployment) return;
    link.open({
      record,
      deploymentId: deployment.id,
      action: "use_library",
      targetPath: deployment.targetPath,
      replacedBy: deployment.replacedBy ?? null,
    });
  };

  const confirmLink = async () => {
    const pending = link.value;
    if (!pending?.record.library || link.busy) return;
    link.setBusy(true);
    let answer;
    try {
      answer = await resolveLibraryLinkReplaced(pending.record.library.librarySkillId, pending.deploymentId, pending.action);
    } catch (error) {
      link.setBusy(false);
      toasts.failure(error, "deviceSkills.linkReplacedResolveFailed");
      return;
    }
    afterChange();
    link.close();
    // keep_both says where the user's content was kept, adopt_target where
    // the library now holds the skill, and use_library where in the Trash
    // what stood in the slot went.
    const outcome =
      answer.action === "use_library" && answer.preservedPath
        ? "deviceSkills.linkReplacedUsedLibraryTrashed"
        : (LINK_OUTCOMES[answer.action] ?? LINK_OUTCOMES[pending.action]);
    toasts.success(outcome, {
      name: pending.record.skill.name,
      path: answer.preservedPath ?? answer.targetPath,
    });
  };

  // The project copy of the project shown, or a warning when there is none.
  const projectRootOf = (record: DeviceSkillRecord): string | null => {
    const deployment = projectDeployment(record, context.view.projectFilter);
    if (!deployment?.projectRoot) {
      toasts.warning("deviceSkills.removeProjectDeploymentNoTarget");
      return null;
    }
    return deployment.projectRoot;
  };

  const pushProject = async (record: DeviceSkillRecord) => {
    const root = projectRootOf(record);
    if (!root || !record.library) return;
    try {
      await pushProjectDeployment(record.library.librarySkillId, root);
    } catch (error) {
      toasts.failure(error, "deviceSkills.projectPushFailed");
      return;
    }
    afterChange();
    toasts.success("deviceSkills.projectPushed", { name: record.skill.name });
  };

  // Asks before the credential files the project copy went without are
  // copied into it after all.
  const addHeldBackFiles = (record: DeviceSkillRecord) => {
    const root = projectRootOf(record);
    if (!root) return;
    const files = heldBackFiles(record, root);
    if (files.length > 0) heldBack.open({ record, projectRoot: root, files });
  };

  const confirmHeldBack = async () => {
    const pending = heldBack.value;
    if (!pending?.record.library || heldBack.busy) return;
    heldBack.setBusy(true);
    try {
      await allowProjectCopyCredentials(
        pending.record.library.librarySkillId,
        pending.projectRoot,
        pending.files.map((file) => file.path),
      );
    } catch (error) {
      heldBack.setBusy(false);
      toasts.failure(error, "deviceSkills.heldBackAddFailed");
      return;
    }
    afterChange();
    heldBack.close();
    toasts.success("deviceSkills.heldBackAdded", { name: pending.record.skill.name });
  };

  const pullProject = async (record: DeviceSkillRecord): Promise<boolean> => {
    const root = projectRootOf(record);
    if (!root || !record.library) return false;
    try {
      await pullProjectDeployment(record.library.librarySkillId, root);
    } catch (error) {
      toasts.failure(error, "deviceSkills.projectPullFailed");
      return false;
    }
    afterChange();
    toasts.success("deviceSkills.projectPulled", { name: record.skill.name });
    return true;
  };

  // Takes the project's changes into the library; a skill of a cloud space
  // then goes on to its new version when an account can submit it.
  const submitProject = async (record: DeviceSkillRecord) => {
    const pulled = await pullProject(record);
    if (pulled && context.ownerUserId && record.library?.cloudSkillId && submitNewVersion) submitNewVersion(record);
  };

  const resolveDivergence = (record: DeviceSkillRecord) => {
    const root = projectRootOf(record);
    if (!root) return;
    setDivergenceAction(null);
    divergence.open({ record, projectRoot: root });
  };

  const confirmDivergence = async (action: DeploymentResolution) => {
    const pending = divergence.value;
    if (!pending?.record.library || divergence.busy) return;
    divergence.setBusy(true);
    setDivergenceAction(action);
    try {
      await resolveProjectDivergence(pending.record.library.librarySkillId, pending.projectRoot, action);
    } catch (error) {
      divergence.setBusy(false);
      toasts.failure(error, "deviceSkills.projectConflictResolveFailed");
      return;
    }
    afterChange();
    divergence.close();
    toasts.success("deviceSkills.projectResolved", { name: pending.record.skill.name });
  };

  const divergenceButton = (action: DeploymentResolution, label: TranslationKey, variant: "secondary" | "primary") => (
    <Button
      variant={variant}
      busy={divergence.busy && divergenceAction === action}
      disabled={divergence.busy}
      onClick={() => void confirmDivergence(action)}
    >
      {t(label)}
    </Button>
  );

  const linkName = link.value?.record.skill.name ?? "";
  const replacedBy = link.value?.replacedBy ?? null;
  const dialogs = (
    <>
      <PromptDialog
        open={heldBack.value !== null}
        title={t("deviceSkills.heldBackTitle")}
        description={t("deviceSkills.heldBackDescription", { name: heldBack.value?.record.skill.name ?? "" })}
        cancelLabel={t("deviceSkills.cancel")}
        confirmLabel={t("deviceSkills.heldBackConfirm")}
        busy={heldBack.busy}
        onClose={heldBack.requestClose}
        onConfirm={() => void confirmHeldBack()}
      >
        <ul className="held-back-files">
          {(heldBack.value?.files ?? []).map((file) => (
            <li key={file.path} className="held-back-files__item">
              <span className="held-back-files__path">{file.path}</span>
              <span className="held-back-files__reason">{t(`deviceSkills.credentialReason.${file.kind}`)}</span>
            </li>
          ))}
        </ul>
      </PromptDialog>
      <PromptDialog
        open={link.value !== null}
        title={t("deviceSkills.linkReplacedTitle")}
        description={
          replacedBy === null
            ? t("deviceSkills.linkReplacedDescription", { name: linkName })
            : t("deviceSkills.linkReplacedByLinkDescription", {
                name: linkName,
                path: link.value?.targetPath ?? "",
                folder: replacedBy,
              })
        }
        cancelLabel={t("deviceSkills.cancel")}
        confirmLabel={t("deviceSkills.resolveLinkReplaced")}
        busy={link.busy}
        onClose={link.requestClose}
        onConfirm={() => void confirmLink()}
      >
        <fieldset className="link-replaced-choice" disabled={link.busy}>
          <legend className="link-replaced-choice__label">{t("deviceSkills.linkReplacedActionLabel")}</legend>
          {(replacedBy === null ? LINK_CHOICES : FOREIGN_LINK_CHOICES).map(([action, label]) => (
            <label key={action} className="link-replaced-choice__option">
              <input
                type="radio"
                name="link-replaced-action"
                value={action}
                checked={link.value?.action === action}
                onChange={() => link.update((value) => ({ ...value, action }))}
              />
              <span>{t(label)}</span>
            </label>
          ))}
        </fieldset>
      </PromptDialog>
      <Dialog
        open={divergence.value !== null}
        title={t("deviceSkills.projectConflictTitle")}
        description={t("deviceSkills.projectConflictDescription", { name: divergence.value?.record.skill.name ?? "" })}
        onClose={divergence.requestClose}
        closeDisabled={divergence.busy}
        className="ui-prompt-dialog project-conflict-dialog"
        actions={
          <div className="ui-prompt-dialog__buttons">
            <Button variant="secondary" disabled={divergence.busy} onClick={divergence.requestClose}>
              {t("deviceSkills.cancel")}
            </Button>
            {divergenceButton("keep_target", "deviceSkills.projectConflictKeepTarget", "secondary")}
            {divergenceButton("use_library", "deviceSkills.projectConflictUseLibrary", "secondary")}
            {divergenceButton("keep_both", "deviceSkills.projectConflictKeepBoth", "primary")}
          </div>
        }
      />
    </>
  );

  return {
    resolveLinkReplaced,
    pushProject,
    addHeldBackFiles,
    pullProject,
    submitProject,
    resolveProjectDivergence: resolveDivergence,
    dialogs,
  };
}
