// Adding a skill of a cloud space from the Device Skills page: the add-skill
// dialog with one tab per space, the one-click install onto the targets of
// the view shown (the target choice when there are several), the outcome
// toasts, and the preview of a skill's SKILL.md.

import { currentDeviceName } from "../state/cloudDevice";
import { lazy, Suspense, useCallback, useMemo, useState, type ReactNode } from "react";

import type { AgentDetection } from "../bridge/map/scan";
import type { SkillCatalogItem as ServiceCatalogItem } from "../cloud/records";
import { useTranslation } from "../i18n";
import type { CloudSkill, CloudSkillVersion, DeviceSkillRecord } from "../model/deviceSkills";
import { deployableAgents, toolDisplayName } from "../model/toolCatalog";
import { AddSkillDialog, type AddSkillItem } from "../skills/AddSkillDialog";
import { AgentTargetDialog, type AgentTargetOption } from "../skills/AgentTargetDialog";
import { readCloudSkillFile, readCloudVersionFile } from "../skills/detail/useCloudSkillDetail";
import type { PreviewSkill } from "../skills/files/SkillPreviewDialog";
import { agentTarget, isInstallCollision, projectTarget, type InstallTarget } from "../skills/install/cloudInstall";
import { useOneClickInstall, type InstallOutcome } from "../skills/install/useCloudInstall";
import { catalogTone } from "../skills/SkillInstallCard";
import { useToast } from "../ui/Toast";
import { useFailureToast } from "../ui/useFailureToast";
import { addSkillItems, addSkillTabs, LIBRARY_FILTER, viewKind, type DeviceView, type WorkspaceSummary } from "./deviceView";

// The preview, with the Markdown renderer and the highlighter, loads when a
// preview is first opened: the page's first screen needs neither.
const SkillPreviewDialog = lazy(() =>
  import("../skills/files/SkillPreviewDialog").then((module) => ({ default: module.SkillPreviewDialog })),
);

// Where an added skill goes: the selected project in project scope;
// otherwise the deployable agents, only the selected tool's in a tool view.
export function addSkillTargets(view: DeviceView, agents: readonly AgentDetection[]): InstallTarget[] {
  if (view.scope === "project") return view.projectFilter ? [projectTarget(view.projectFilter)] : [];
  const tool = view.toolFilter === LIBRARY_FILTER ? null : view.toolFilter;
  return deployableAgents(agents)
    .filter((agent) => tool === null || agent.toolType === tool)
    .map(agentTarget)
    .filter((target): target is InstallTarget => target !== null);
}

// The tools (or project folders) of `targets` as one list in the locale's way.
function targetNames(targets: readonly InstallTarget[], locale: string): string {
  const names = targets.map((target) =>
    target.kind === "agent" ? toolDisplayName(target.agent.toolType) : (target.projectRoot.split("/").filter(Boolean).pop() ?? target.projectRoot),
  );
  return [...new Set(names)].join(locale === "zh-CN" || locale === "ja-JP" ? "、" : ", ");
}

// The target dialog offers the agent targets of the choice only.
function agentOptions(targets: readonly InstallTarget[]): AgentTargetOption[] {
  return targets.flatMap((target) => (target.kind === "agent" ? [{ key: target.key, kind: "agent" as const, agent: target.agent }] : []));
}

// The catalogue's items are the service's records with absent texts made
// empty; every field the install reads (the version's whole manifest) is kept.
const asServiceItem = (item: AddSkillItem["item"]) => item as unknown as ServiceCatalogItem;

function previewOf(entry: AddSkillItem): PreviewSkill {
  const { skill, latestVersion } = asServiceItem(entry.item);
  const manifest = latestVersion?.manifest;
  return {
    name: skill.name,
    icon: typeof skill.icon === "string" ? skill.icon : null,
    iconTone: catalogTone(entry.item),
    // A skill without a version has no document to show.
    manifest: manifest
      ? { ...manifest, rootPath: manifest.rootPath ?? skill.slug }
      : { rootPath: skill.slug, contentHash: "", totalSize: 0, files: [], declaredIcon: null },
  };
}

export interface AddSkillOptions {
  ownerUserId: string | null;
  workspaces: readonly WorkspaceSummary[];
  cloudSkills: readonly CloudSkill[];
  latestVersions: ReadonlyMap<string, CloudSkillVersion>;
  catalogReady: boolean;
  view: DeviceView;
  // The records that mark a skill added when one is attributed to it (see addedRecordsOf).
  viewRecords: readonly DeviceSkillRecord[];
  detectedAgents: readonly AgentDetection[];
  rescan(): Promise<unknown>;
  refresh(): Promise<unknown> | void;
}

// The add button's handler and the dialogs it opens.
export function useAddSkill(options: AddSkillOptions): { openAddSkill: () => void; dialogs: ReactNode } {
  const { ownerUserId, workspaces, cloudSkills, latestVersions, catalogReady, view, viewRecords, detectedAgents } = options;
  const { t, locale } = useTranslation();
  const { showToast } = useToast();
  const failureToast = useFailureToast();
  const signedIn = ownerUserId !== null;

  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<string | null>(null);
  const [preview, setPreview] = useState<AddSkillItem | null>(null);
  const tabs = useMemo(() => addSkillTabs(workspaces, t("nav.personalSkills")), [workspaces, t]);
  const activeTab = tabs.find((candidate) => candidate.id === tab)?.id ?? tabs[0]?.id ?? null;
  const items = useMemo(
    () => (open && activeTab ? addSkillItems(cloudSkills, latestVersions, activeTab, viewRecords) : []),
    [open, activeTab, cloudSkills, latestVersions, viewRecords],
  );

  const loginToAdd = useCallback(() => showToast(t("deviceSkills.loginToAddSkill"), "warning"), [showToast, t]);
  const onOutcome = useCallback(
    (outcome: InstallOutcome) => {
      const name = outcome.record.skill.name;
      switch (outcome.kind) {
        case "success":
          // The library view does not list what is added from a space: the
          // toast says where it went.
          showToast(
            viewKind(view) === "library" && outcome.targets?.length
              ? t("deviceSkills.addSkillSuccessTo", { name, targets: targetNames(outcome.targets, locale) })
              : t("deviceSkills.addSkillSuccess", { name }),
            "success",
          );
          return;
        case "partial":
          showToast(t("deviceSkills.addSkillPartial", { name, success: outcome.successCount, failed: outcome.failedCount }), "warning");
          return;
        case "no-targets":
          showToast(t("deviceSkills.addSkillNoTargets"), "warning");
          return;
        case "cancelled":
          return;
        case "error":
          // A same-named skill at a target is not overwritten from here; its
          // text names a library row, so the toast says the flow's own text.
          failureToast(isInstallCollision(outcome.error) ? outcome.error.message : outcome.error, "deviceSkills.addSkillFailed", "add-skill");
      }
    },
    [showToast, failureToast, t, locale, view],
  );
  const install = useOneClickInstall({
    ownerUserId,
    deviceName: currentDeviceName(),
    workspaceUnavailableMessage: t("skills.workspaceUnavailable"),
    rescan: options.rescan,
    refresh: options.refresh,
    onOutcome,
  });

  // Adding needs an account: signed out, only the hint.
  const openAddSkill = useCallback(() => {
    if (!signedIn) loginToAdd();
    else setOpen(true);
  }, [signedIn, loginToAdd]);

  const add = (entry: AddSkillItem) => {
    // A space that is gone from the account's list asks to sign in again.
    const space = workspaces.find((candidate) => candidate.id === entry.workspaceId);
    if (!space) {
      loginToAdd();
      return;
    }
    install.requestAdd({
      item: asServiceItem(entry.item),
      workspaceId: space.id,
      workspaceType: space.workspaceType,
      targets: addSkillTargets(view, detectedAgents),
    });
  };

  const choice = install.pendingChoice;
  // Kept while the same skill is shown, so that its document is read once.
  const previewSkill = useMemo(() => (preview ? previewOf(preview) : null), [preview]);
  const dialogs = (
    <>
      <AddSkillDialog
        open={open}
        tabs={tabs}
        activeTab={activeTab}
        items={items}
        loading={!catalogReady}
        installingSkillId={install.installingId}
        fileReader={readCloudVersionFile}
        // Escape belongs to the target choice or the preview while one is open.
        closeOnEscape={choice === null && preview === null}
        onTabChange={setTab}
        onAdd={add}
        onOpenDetail={setPreview}
        onClose={() => setOpen(false)}
        onCancelInstall={install.cancelInstall}
      />
      <AgentTargetDialog
        open={choice !== null}
        title={t("deviceSkills.addSkillTargetTitle", { name: choice?.item.skill.name ?? "" })}
        description={t("deviceSkills.addSkillTargetDescription")}
        options={choice ? agentOptions(choice.targets) : []}
        selectionMode="multi"
        selectedKeys={install.selectedTargetKeys}
        onSelectionChange={install.toggleTarget}
        busy={install.installingId !== null}
        confirmLabel={t("deviceSkills.confirmAddSkill")}
        cancelLabel={t("deviceSkills.cancel")}
        emptyMessage={t("deviceSkills.addSkillNoTargets")}
        onClose={install.cancelChoice}
        onConfirm={install.confirmChoice}
      />
      {previewSkill && (
        <Suspense fallback={null}>
          <SkillPreviewDialog
            skill={previewSkill}
            reader={readCloudSkillFile}
            workspaceId={preview?.workspaceId}
            skillId={preview?.item.skill.id}
            onClose={() => setPreview(null)}
          />
        </Suspense>
      )}
    </>
  );
  return { openAddSkill, dialogs };
}
