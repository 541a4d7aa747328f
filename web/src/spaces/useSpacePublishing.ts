// Team and circle publishing as the Personal Skills page offers it: the two
// publish flows, their menu entries, the detail's "publish to team" action
// and the props of the pickers and the overwrite question.

import { useCallback, useMemo } from "react";

import type { CloudWorkspace, SkillCatalogItem } from "../cloud/records";
import { useTranslation } from "../i18n";
import type { SkillMenuItem } from "../skills/SkillActionsMenu";
import type { SpaceConfirmDialogProps } from "./SpaceSkillDialogs";
import type { TeamPickerDialogProps } from "./TeamPickerDialog";
import { useWorkspaceStore } from "../state/workspaces";
import { publishTargetsOf, usePublishToSpaces, type PublishableSkill, type PublishToSpaces } from "../publish/toSpaces/usePublishToSpaces";

const NO_SPACES: readonly CloudWorkspace[] = [];

export function publishableSkillOf(item: SkillCatalogItem): PublishableSkill {
  return {
    id: item.skill.id,
    name: item.skill.name,
    description: item.skill.description,
    slug: item.skill.slug || null,
    contentHash: item.latestVersion?.contentHash ?? null,
  };
}

export interface SpacePublishing {
  // The publish entries of a card's menu (none without a target).
  menuItems(item: SkillCatalogItem): SkillMenuItem[];
  // The detail's "publish to team", when the account has a team to publish to.
  publishToTeam: ((item: SkillCatalogItem) => void) | null;
  dialogs: {
    teamPicker: TeamPickerDialogProps<CloudWorkspace>;
    circlePicker: TeamPickerDialogProps<CloudWorkspace>;
    publishOverwrite: SpaceConfirmDialogProps;
  };
}

type Flow = PublishToSpaces<SkillCatalogItem, CloudWorkspace>;

export function useSpacePublishing(ownerUserId: string, onChanged: () => unknown): SpacePublishing {
  const { t } = useTranslation();
  const workspaces = useWorkspaceStore((state) => (state.ownerUserId === ownerUserId ? state.workspaces : NO_SPACES));
  const teams = useMemo(() => publishTargetsOf(workspaces, "team"), [workspaces]);
  const circles = useMemo(() => publishTargetsOf(workspaces, "circle"), [workspaces]);
  const changed = useCallback(() => {
    void Promise.resolve()
      .then(onChanged)
      .catch(() => undefined);
  }, [onChanged]);

  const team = usePublishToSpaces<SkillCatalogItem, CloudWorkspace>({
    targetKind: "team",
    publishableTargets: teams,
    toPublishableSkill: publishableSkillOf,
    onPublished: changed,
    onReviewResolved: changed,
  });
  const circle = usePublishToSpaces<SkillCatalogItem, CloudWorkspace>({
    targetKind: "circle",
    publishableTargets: circles,
    toPublishableSkill: publishableSkillOf,
    onPublished: changed,
    onReviewResolved: changed,
  });

  const menuItems = useCallback(
    (item: SkillCatalogItem): SkillMenuItem[] => [
      ...(teams.length > 0 ? [{ label: t("personalSkills.publishTeam"), onSelect: () => void team.open(item) }] : []),
      ...(circles.length > 0 ? [{ label: t("personalSkills.publishCircle"), onSelect: () => void circle.open(item) }] : []),
    ],
    [t, teams, circles, team, circle],
  );
  const publishToTeam = useMemo(() => (teams.length > 0 ? (item: SkillCatalogItem) => void team.open(item) : null), [teams, team]);

  const picker = (flow: Flow, spaces: readonly CloudWorkspace[], kind: "Team" | "Circle"): TeamPickerDialogProps<CloudWorkspace> => ({
    open: flow.pendingRecord !== null,
    teams: spaces,
    title: t(`personalSkills.publishPick${kind}Title`),
    description: t(`personalSkills.publishPick${kind}Description`),
    confirmLabel: t(`personalSkills.publishPick${kind}Confirm`),
    cancelLabel: t("personalSkills.cancel"),
    busy: flow.busy,
    onClose: flow.close,
    onConfirm: (chosen) => void flow.confirm(chosen),
  });

  // The team's question is served before the circle's.
  const asking = team.pendingOverwrite ? team : circle.pendingOverwrite ? circle : null;
  const pending = asking?.pendingOverwrite ?? null;
  const publishOverwrite: SpaceConfirmDialogProps = {
    open: pending !== null,
    title: t("personalSkills.publishOverwriteTitle"),
    description: pending
      ? t("personalSkills.publishOverwriteDescription", {
          name: pending.skill.name,
          workspaces: pending.conflicts.map((conflict) => conflict.workspaceName).join(t("personalSkills.listSeparator")),
          target: pending.conflicts[0]?.name || pending.skill.name,
        })
      : undefined,
    cancelLabel: t("personalSkills.cancel"),
    confirmLabel: t("personalSkills.publishOverwriteConfirm"),
    busy: asking?.confirmingOverwrite ?? false,
    onClose: () => asking?.closeOverwrite(),
    onConfirm: () => void asking?.confirmOverwrite(),
  };

  return {
    menuItems,
    publishToTeam,
    dialogs: { teamPicker: picker(team, teams, "Team"), circlePicker: picker(circle, circles, "Circle"), publishOverwrite },
  };
}
