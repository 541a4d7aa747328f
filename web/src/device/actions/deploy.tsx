// Installing a library skill into more agent tools and projects, and copying
// a skill that is not in the library.

import { useEffect, useMemo, useState, type ReactNode } from "react";

import { useTranslation, type TranslationKey } from "../../i18n";
import type { TranslateFn } from "../../i18n/translate";
import { useSettingsStore } from "../../state/settingsStore";
import { AgentTargetDialog, type AgentTargetOption } from "../../skills/AgentTargetDialog";
import { Icon } from "../../ui/Icon";
import { PromptDialog } from "../../ui/PromptDialog";
import { useDetectedAgentsStore } from "../../state/libraryStore";
import type { SkillCopyFailure } from "../../bridge/map";
import type { DeviceSkillRecord } from "../../model/deviceSkills";
import { addLibrarySkillDeployment, copySkillToAgents, projectCopyCredentials } from "./commands";
import { representativePath } from "../../shared/representativePath";
import { currentRecord, usePendingDialog, type ActionContext } from "./context";
import {
  chosenTargets,
  copyFailures,
  countDeployResults,
  hasNameConflict,
  lastPathSegment,
  targetOptions,
  targetProjects,
  type CopyFailureReason,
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
function dialogOptions(options: readonly TargetOption[], t: TranslateFn): AgentTargetOption[] {
  return options.map((option) => ({
    key: option.key,
    kind: option.kind,
    agent: option.agent,
    label: option.label,
    sublabel: option.sublabel,
    icon: option.kind === "project" ? <Icon name="wenjianjia" /> : undefined,
    disabled: option.disabled,
    disabledReason: option.disabled
      ? t(option.kind === "project" ? "deviceSkills.addDeploymentAlreadyInProject" : "deviceSkills.addDeploymentAlreadyDeployed")
      : undefined,
  }));
}

const COPY_REASON_KEYS: Record<CopyFailureReason, TranslationKey> = {
  exists: "deviceSkills.copyReasonExists",
  toolMissing: "deviceSkills.copyReasonToolMissing",
  projectMissing: "deviceSkills.copyReasonProjectMissing",
  insideSource: "deviceSkills.copyReasonInsideSource",
  inLibrary: "deviceSkills.copyReasonInLibrary",
  other: "deviceSkills.copyReasonOther",
};

// Before a copy into projects: a notice naming the skill's credential files
// when a chosen project is a git work tree (the copy carries them, and they
// could be committed with it); null otherwise, and while the check runs or
// when it failed.
export function useCredentialCopyNotice(skillPath: string | null, projectRoots: readonly string[]): string | null {
  const { t, locale } = useTranslation();
  const key = skillPath && projectRoots.length > 0 ? [skillPath, ...projectRoots].join("\0") : "";
  const [found, setFound] = useState<{ key: string; files: string[]; projects: string[] } | null>(null);
  useEffect(() => {
    if (!key) return;
    const [path, ...roots] = key.split("\0");
    let live = true;
    projectCopyCredentials(path, roots).then(
      (answer) => {
        if (live) setFound({ key, files: answer.files.map((file) => file.path), projects: answer.gitProjects });
      },
      () => {
        if (live) setFound(null);
      },
    );
    return () => {
      live = false;
    };
  }, [key]);
  if (!key || found?.key !== key || found.files.length === 0 || found.projects.length === 0) return null;
  const list = (items: readonly string[]) => new Intl.ListFormat(locale, { type: "conjunction" }).format(items);
  return t("deviceSkills.copyCredentialsIntoGit", { projects: list(found.projects.map(lastPathSegment)), files: list(found.files) });
}

function toggled(selected: string[], key: string, checked: boolean): string[] {
  const rest = selected.filter((item) => item !== key);
  return checked ? [...rest, key] : rest;
}

export function useDeployActions(context: ActionContext): {
  deploy(record: DeviceSkillRecord, focus: DeployFocus): void;
  dialogs: ReactNode;
} {
  const { t, locale } = useTranslation();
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
  const copyRecord = copy.value ? currentRecord(context, copy.value.record) : null;
  const copyOptions = copy.value ? targetOptions(agents, projects, copy.value.focus, [], copyRecord?.skill) : [];
  const installNotice = useCredentialCopyNotice(
    installRecord?.library?.libraryPath ?? null,
    chosenTargets(installOptions, install.value?.selected ?? []).projectRoots,
  );
  const copyNotice = useCredentialCopyNotice(copy.value?.source ?? null, chosenTargets(copyOptions, copy.value?.selected ?? []).projectRoots);

  // One error toast naming each target that failed, with its reason; false
  // when the texts name none of the targets (a failure of the whole copy).
  const reportCopyFailures = (told: readonly SkillCopyFailure[]): boolean => {
    const failures = copyFailures(told, copyOptions);
    if (failures.every((failure) => failure.target === "")) return false;
    const named = failures.map(({ target, reason }) =>
      target === ""
        ? t(COPY_REASON_KEYS[reason])
        : t("deviceSkills.copySkillTargetFailed", { target, reason: t(COPY_REASON_KEYS[reason]) }),
    );
    const list = new Intl.ListFormat(locale, { type: "conjunction" }).format(named);
    toasts.failure(new Error(t("deviceSkills.copySkillFailedTargets", { targets: list })), "deviceSkills.copySkillFailed", "device-copy-skill");
    return true;
  };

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
    if (count.trashed.length > 0) toasts.warning("deviceSkills.deployTrashed", { paths: count.trashed.join("、") });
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
    if (answer.copied.length === 0 && answer.failures.length > 0) {
      // Every target failed.
      copy.setBusy(false);
      if (!reportCopyFailures(answer.failures)) {
        toasts.failure(undefined, "deviceSkills.copySkillFailed", "device-copy-skill");
      }
      return;
    }
    if (answer.failures.length > 0) {
      toasts.warning("deviceSkills.copySkillPartial", { ok: answer.copied.length, fail: answer.errors.length });
      if (!reportCopyFailures(answer.failures)) {
        toasts.failure(undefined, "deviceSkills.copySkillFailed", "device-copy-skill");
      }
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
        options={dialogOptions(installOptions, t)}
        selectedKeys={install.value?.selected ?? []}
        onSelectionChange={(key, checked) =>
          install.update((value) => ({ ...value, selected: toggled(value.selected, key, checked) }))
        }
        busy={install.busy}
        confirmLabel={t("deviceSkills.confirmAddDeployment")}
        warning={installNotice}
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
        options={dialogOptions(copyOptions, t)}
        selectedKeys={copy.value?.selected ?? []}
        onSelectionChange={(key, checked) =>
          copy.update((value) => ({ ...value, selected: toggled(value.selected, key, checked) }))
        }
        busy={copy.busy}
        confirmLabel={t("deviceSkills.copySkillConfirm")}
        warning={copyNotice}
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
