// Installing a library skill into more agent tools and projects, and copying
// a skill that is not in the library.

import { useMemo, useState, type ReactNode } from "react";

import { useTranslation } from "../../i18n";
import { useSettingsStore } from "../../settings/store";
import { AgentTargetDialog, type AgentTargetOption } from "../../skills/AgentTargetDialog";
import { Icon } from "../../ui/Icon";
import { PromptDialog } from "../../ui/PromptDialog";
import { useDetectedAgentsStore } from "../libraryStore";
import type { DeviceSkillRecord } from "../types";
import { addLibrarySkillDeployment, copySkillToAgents } from "./commands";
import { currentRecord, usePendingDialog, type ActionContext } from "./context";
import {
  chosenTargets,
  countDeployResults,
  hasNameConflict,
  representativePath,
  targetOptions,
  targetProjects,
  type DeployFocus,
  type TargetOption,
} from "./plan";

interface DeployPending {
  record: DeviceSkillRecord;
  focus: DeployFocus;
  selected: string[];
}

interface CopyPending extends DeployPending {
  source: string;
}

// The dialog's view of a target: a folder icon for projects, the reason on
// disabled ones.
function dialogOptions(options: readonly TargetOption[], disabledReason?: string): AgentTargetOption[] {
  return options.map((option) => ({
    key: option.key,
    kind: option.kind,
    agent: option.agent,
    label: option.label,
    sublabel: option.sublabel,
    icon: option.kind === "project" ? <Icon name="wenjianjia" /> : undefined,
    disabled: option.disabled,
    disabledReason: option.disabled ? disabledReason : undefined,
  }));
}

function toggled(selected: string[], key: string, checked: boolean): string[] {
  const rest = selected.filter((item) => item !== key);
  return checked ? [...rest, key] : rest;
}

export function useDeployActions(context: ActionContext): {
  deploy(record: DeviceSkillRecord, focus: DeployFocus): void;
  dialogs: ReactNode;
} {
  const { t } = useTranslation();
  const { records, toasts } = context;
  const agents = useDetectedAgentsStore((state) => state.detectedAgents);
  const scanSources = useSettingsStore((state) => state.scanSources);
  const projects = useMemo(() => targetProjects(records, scanSources), [records, scanSources]);
  const install = usePendingDialog<DeployPending>();
  const copy = usePendingDialog<CopyPending>();
  const [askOverwrite, setAskOverwrite] = useState(false);

  const installRecord = install.value ? currentRecord(context, install.value.record) : null;
  const installOptions = install.value
    ? targetOptions(agents, projects, install.value.focus, installRecord?.library?.deployments ?? [])
    : [];
  const copyOptions = copy.value ? targetOptions(agents, projects, copy.value.focus) : [];

  const deploy = (record: DeviceSkillRecord, focus: DeployFocus) => {
    context.clearSelection();
    if (record.library) {
      setAskOverwrite(false);
      install.open({ record, focus, selected: [] });
      return;
    }
    const source = representativePath(record.skill);
    if (!source) {
      toasts.failure(undefined, "deviceSkills.linkProjectFailed", "device-link-project");
      return;
    }
    copy.open({ record, focus, selected: [], source });
  };

  const closeInstall = () => {
    setAskOverwrite(false);
    install.close();
  };

  const confirmInstall = async (overwrite: boolean) => {
    const pending = install.value;
    const record = installRecord;
    if (!pending || !record?.library || install.busy) return;
    const targets = chosenTargets(installOptions, pending.selected);
    if (!overwrite && hasNameConflict(record, records, targets)) {
      setAskOverwrite(true);
      return;
    }
    install.setBusy(true);
    let results;
    try {
      results = await addLibrarySkillDeployment({
        librarySkillId: record.library.librarySkillId,
        targetInstanceIds: targets.agentIds,
        targetProjectRoots: targets.projectRoots,
        replaceConflicts: overwrite,
        ownerUserId: context.ownerUserId,
      });
    } catch (error) {
      install.setBusy(false);
      toasts.failure(error, "deviceSkills.deployAddFailed");
      return;
    }
    context.refresh();
    closeInstall();
    context.clearSelection();
    const count = countDeployResults(results);
    const name = record.skill.name;
    if (count.success > 0 && count.failed === 0) toasts.success("deviceSkills.deployAdded", { name, success: count.success });
    if (count.success > 0 && count.failed > 0) {
      toasts.warning("deviceSkills.deployAddedPartial", { name, success: count.success, failed: count.failed });
    }
    if (count.failed > 0) toasts.failure(count.firstError, "deviceSkills.deployAddPartialFailed");
  };

  const confirmCopy = async () => {
    const pending = copy.value;
    if (!pending || copy.busy) return;
    const targets = chosenTargets(copyOptions, pending.selected);
    copy.setBusy(true);
    let answer;
    try {
      answer = await copySkillToAgents(pending.source, targets.agentIds, targets.projectRoots);
    } catch (error) {
      copy.setBusy(false);
      toasts.failure(error, "deviceSkills.copySkillFailed", "device-copy-skill");
      return;
    }
    if (answer.errors.length > 0) {
      toasts.warning("deviceSkills.copySkillPartial", { ok: answer.copied.length, fail: answer.errors.length });
    } else {
      toasts.success("deviceSkills.copySkillSuccess", { name: pending.record.skill.name, count: answer.copied.length });
    }
    copy.close();
    await context.rescan();
    context.refresh();
  };

  const dialogs = (
    <>
      {/* The overwrite question takes the target dialog's place; cancelling it goes back to the choice. */}
      <AgentTargetDialog
        open={install.value !== null && !askOverwrite}
        selectionMode="multi"
        agentGroupLabel={t("nav.agents")}
        projectGroupLabel={t("deviceSkills.addSkillTargetGroupProjects")}
        cancelLabel={t("deviceSkills.cancel")}
        title={t("deviceSkills.addDeploymentTitle", { name: installRecord?.skill.name ?? "" })}
        description={t("deviceSkills.addDeploymentDescription")}
        options={dialogOptions(installOptions, t("deviceSkills.addDeploymentAlreadyDeployed"))}
        selectedKeys={install.value?.selected ?? []}
        onSelectionChange={(key, checked) =>
          install.update((value) => ({ ...value, selected: toggled(value.selected, key, checked) }))
        }
        busy={install.busy}
        confirmLabel={t("deviceSkills.confirmAddDeployment")}
        emptyMessage={t(
          install.value?.focus === "projects"
            ? "deviceSkills.addDeploymentNoProjectTargets"
            : "deviceSkills.addDeploymentNoTargets",
        )}
        onClose={() => {
          if (!install.busy) closeInstall();
        }}
        onConfirm={() => void confirmInstall(false)}
      />
      <PromptDialog
        open={install.value !== null && askOverwrite}
        title={t("deviceSkills.slugConflictTitle")}
        description={t("deviceSkills.slugConflictDescription")}
        cancelLabel={t("deviceSkills.cancel")}
        confirmLabel={t("deviceSkills.slugConflictReplace")}
        busy={install.busy}
        onClose={() => setAskOverwrite(false)}
        onConfirm={() => void confirmInstall(true)}
      />
      <AgentTargetDialog
        open={copy.value !== null}
        selectionMode="multi"
        agentGroupLabel={t("nav.agents")}
        projectGroupLabel={t("deviceSkills.addSkillTargetGroupProjects")}
        cancelLabel={t("deviceSkills.cancel")}
        title={t("deviceSkills.copySkillTitle")}
        description={t("deviceSkills.copySkillDescription")}
        options={dialogOptions(copyOptions)}
        selectedKeys={copy.value?.selected ?? []}
        onSelectionChange={(key, checked) =>
          copy.update((value) => ({ ...value, selected: toggled(value.selected, key, checked) }))
        }
        busy={copy.busy}
        confirmLabel={t("deviceSkills.copySkillConfirm")}
        emptyMessage={t(
          copy.value?.focus === "projects"
            ? "deviceSkills.addDeploymentNoProjectTargets"
            : "deviceSkills.addDeploymentNoTargets",
        )}
        onClose={copy.requestClose}
        onConfirm={() => void confirmCopy()}
      />
    </>
  );

  return { deploy, dialogs };
}
