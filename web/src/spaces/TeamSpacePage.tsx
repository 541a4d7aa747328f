import { useCallback, useEffect } from "react";

import { useCurrentUser } from "../account/authStore";
import { PageHeader } from "../chrome/PageHeader";
import { exposeToTests } from "../chrome/testHooks";
import { useTranslation } from "../i18n";
import { Button } from "../ui/Button";
import { useFailureToast } from "../ui/useFailureToast";
import { useMembersController } from "./members";
import { useTeamActions, type TeamActionKind } from "./teamActions";
import { TeamManageDialog } from "./TeamManageDialog";
import { useWorkspaceList } from "./workspaces";

const ACTION_FAILURE = {
  create: "teamSkills.operationFailed",
  settings: "teamSkills.settingsSaveFailed",
  disband: "teamSkills.disbandFailed",
} as const satisfies Record<TeamActionKind, string>;

// The team space page; loaded as a script of its own on first use.
export default function TeamSpacePage() {
  const { t } = useTranslation();
  const user = useCurrentUser();
  const list = useWorkspaceList(user?.id ?? null, true);
  const space = list.currentTeamWorkspace;
  const reportFailure = useFailureToast();
  const onActionError = useCallback(
    (error: unknown, kind: TeamActionKind) => reportFailure(error, ACTION_FAILURE[kind], `team-${kind}`),
    [reportFailure],
  );
  const onMemberError = useCallback(
    (error: unknown) => reportFailure(error, "teamSkills.operationFailed", "team-members"),
    [reportFailure],
  );
  const actions = useTeamActions(list, onActionError);
  const members = useMembersController(space, list.refresh, onMemberError);
  useEffect(() => exposeToTests("teamMembers", () => ({ open: members.open, count: members.members.length, spaceId: space?.id ?? null })));

  const canManage = space !== null && (space.role === "owner" || space.role === "admin");
  const canLeave = space !== null && space.role !== "owner";
  return (
    <section className="team-space-page">
      <PageHeader
        title={space?.name ?? t("nav.teamSkills")}
        actions={
          user && space ? (
            <>
              {canManage && <Button onClick={members.openDialog}>{t("teamSkills.manageMembers")}</Button>}
              {canLeave && (
                <Button variant="ghost" onClick={() => members.setPendingLeave(true)}>
                  {t("teamSkills.leaveSpace")}
                </Button>
              )}
            </>
          ) : undefined
        }
      />
      <TeamManageDialog space={space} controller={members} actions={actions} />
    </section>
  );
}
