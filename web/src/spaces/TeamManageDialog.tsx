// The member-management dialog of a team-like space: members and the
// invitation on its first tab, the space's name, description and avatar on
// the second; and the confirmations of removing, handing over, leaving and
// disbanding.

import { useCallback, useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from "react";

import { useAccountAvatar } from "../account/accountAvatar";
import { sanitizeFailureMessage } from "../bridge/sanitize";
import { useCurrentUser } from "../state/authStore";
import { CloudError } from "../errors/cloudErrors";
import * as api from "../cloud/operations/workspaces";
import type { CloudWorkspace, WorkspaceInvite, WorkspaceMember } from "../cloud/records";
import { useTranslation } from "../i18n";
import { Button } from "../ui/Button";
import { cx } from "../ui/classNames";
import { Dialog } from "../ui/Dialog";
import { DropdownSelect } from "../ui/DropdownSelect";
import { PromptDialog } from "../ui/PromptDialog";
import { useToast } from "../ui/Toast";
import { useErrorToast } from "../ui/useErrorToast";
import { useFailureToast } from "../ui/useFailureToast";
import type { UploadedAvatar } from "../shared/avatarUpload";
import {
  ROLE_DESCRIPTION_KEYS,
  ROLE_KEYS,
  defaultInviteRole,
  formatExpiry,
  inviteRoles,
  isManagedRole,
  memberDisplayName,
  memberRowControl,
  type ManagedRole,
  type MembersController,
  type RowControl,
} from "./members";
import type { TeamActions } from "./teamActions";
import { InvitePosterDialog } from "./InvitePosterDialog";
import { shownInviteCode } from "./invitePoster";
import { DESCRIPTION_MAX, NAME_MAX, SpaceAvatarButton } from "./TeamCreateDialog";
import { WorkspaceAvatar } from "../shared/WorkspaceAvatar";
import "./spaces.css";

const MENU_GAP = 4;
const MENU_EDGE = 8;

// Where the role menu floats: below its button, right-aligned; above when it
// would come near the window's bottom, left-aligned near the left edge.
export function roleMenuPosition(
  button: { left: number; right: number; top: number; bottom: number },
  menu: { width: number; height: number },
  viewportHeight: number,
): { left: number; top: number } {
  let top = button.bottom + MENU_GAP;
  if (top + menu.height > viewportHeight - MENU_EDGE) top = button.top - MENU_GAP - menu.height;
  let left = button.right - menu.width;
  if (left < MENU_EDGE) left = button.left;
  return { left, top };
}

function RoleMenu({
  label,
  current,
  control,
  busy,
  onRole,
  onTransfer,
  onRemove,
  onLeave,
}: {
  label: string;
  current: string;
  control: Exclude<RowControl, { kind: "text" }>;
  busy: boolean;
  onRole(role: ManagedRole): void;
  onTransfer(): void;
  onRemove(): void;
  onLeave(): void;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement | null>(null);
  const menu = useRef<HTMLDivElement | null>(null);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    if (!open || !button.current || !menu.current) return;
    const rect = menu.current.getBoundingClientRect();
    setPosition(roleMenuPosition(button.current.getBoundingClientRect(), rect, window.innerHeight));
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const onPress = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!menu.current?.contains(target) && !button.current?.contains(target)) setOpen(false);
    };
    // Escape closes the menu before the dialog under it sees the key.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
      button.current?.focus();
    };
    document.addEventListener("pointerdown", onPress, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", onPress, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [open]);

  const choose = (action: () => void) => {
    setOpen(false);
    action();
  };
  const text = t(ROLE_KEYS[current as keyof typeof ROLE_KEYS] ?? ROLE_KEYS.member);
  return (
    <div className="team-manage-dialog__role">
      <button
        ref={button}
        type="button"
        className="team-manage-dialog__role-button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={label}
        onClick={() => {
          setPosition(null);
          setOpen((was) => !was);
        }}
      >
        {text}
      </button>
      {open && (
        <div
          ref={menu}
          role="menu"
          aria-label={label}
          className="team-manage-dialog__role-menu"
          style={position ? { left: position.left, top: position.top } : { visibility: "hidden", left: 0, top: 0 }}
        >
          {control.kind === "self" ? (
            <button type="button" role="menuitem" className="team-manage-dialog__role-item--danger" disabled={busy} onClick={() => choose(onLeave)}>
              {t("teamSkills.leaveSpace")}
            </button>
          ) : (
            <>
              {control.roles.map((role) => (
                <button
                  key={role}
                  type="button"
                  role="menuitemradio"
                  aria-checked={role === current}
                  disabled={busy}
                  onClick={() => choose(() => onRole(role))}
                >
                  {t(ROLE_KEYS[role])}
                </button>
              ))}
              {control.transfer && (
                <button type="button" role="menuitem" disabled={busy} onClick={() => choose(onTransfer)}>
                  {t("teamSkills.transferOwner")}
                </button>
              )}
              <button type="button" role="menuitem" className="team-manage-dialog__role-item--danger" disabled={busy} onClick={() => choose(onRemove)}>
                {t("teamSkills.removeMember")}
              </button>
            </>
          )}
        </div>
      )}
    </div>
  );
}

function MemberRow({
  member,
  name,
  control,
  controller,
}: {
  member: WorkspaceMember;
  name: string;
  control: RowControl;
  controller: MembersController;
}) {
  const { t } = useTranslation();
  const avatar = useAccountAvatar(member.avatarUrl, member.userId);
  return (
    <li className="team-manage-dialog__member-row" data-user-id={member.userId}>
      <img className="team-manage-dialog__member-avatar" src={avatar.src} alt="" draggable={false} />
      <span className="team-manage-dialog__member-name">{name}</span>
      {control.kind === "text" ? (
        <span className="team-manage-dialog__role-text">{t(ROLE_KEYS[member.role])}</span>
      ) : (
        <RoleMenu
          label={t("teamSkills.changeMemberRole", { name })}
          current={member.role}
          control={control}
          busy={controller.memberActionBusy === member.userId}
          onRole={(role) => void controller.changeRole(member, role)}
          onTransfer={() => controller.setPendingOwnershipTransfer(member)}
          onRemove={() => controller.setPendingMemberRemoval(member)}
          onLeave={() => controller.setPendingLeave(true)}
        />
      )}
    </li>
  );
}

export const MEMBER_ROW_HEIGHT = 40;
const MEMBER_LIST_HEIGHT = 320;
const MEMBER_OVERSCAN = 6;

// The rows a scrolled list of `count` rows shows: those in view and a few on
// either side.
export function visibleRows(count: number, scrollTop: number): { start: number; end: number } {
  const start = Math.max(0, Math.floor(scrollTop / MEMBER_ROW_HEIGHT) - MEMBER_OVERSCAN);
  const end = Math.min(count, Math.ceil((scrollTop + MEMBER_LIST_HEIGHT) / MEMBER_ROW_HEIGHT) + MEMBER_OVERSCAN);
  return { start, end: Math.max(start, end) };
}

// The member list: a large team draws only the rows in view, so the dialog
// opens as fast for 500 members as for five.
function MemberList({ members, renderRow }: { members: WorkspaceMember[]; renderRow(member: WorkspaceMember): React.ReactNode }) {
  const [scrollTop, setScrollTop] = useState(0);
  const { start, end } = visibleRows(members.length, scrollTop);
  return (
    <ul
      className="team-manage-dialog__member-list"
      style={{ maxHeight: MEMBER_LIST_HEIGHT }}
      onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
    >
      {start > 0 && <li aria-hidden="true" style={{ height: start * MEMBER_ROW_HEIGHT }} />}
      {members.slice(start, end).map(renderRow)}
      {end < members.length && <li aria-hidden="true" style={{ height: (members.length - end) * MEMBER_ROW_HEIGHT }} />}
    </ul>
  );
}

// The current invitation of the space, its role and the buttons that show,
// replace and end it. The current invitation is shown as it stands: making a
// new one ends the old code, so that is asked first and said.
function InviteSection({ space, members }: { space: CloudWorkspace; members: readonly WorkspaceMember[] }) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const errorToast = useErrorToast();
  const reportFailure = useFailureToast();
  const [invite, setInvite] = useState<WorkspaceInvite | null>(null);
  const [role, setRole] = useState<ManagedRole>(defaultInviteRole(space));
  const [busy, setBusy] = useState(false);
  const [loading, setLoading] = useState(false);
  // The current invitation could not be read: a new one would silently end
  // it, so inviting waits for a successful read.
  const [loadFailed, setLoadFailed] = useState(false);
  const [loadRun, setLoadRun] = useState(0);
  const [posterOpen, setPosterOpen] = useState(false);
  // The role a replacement asked for, while its confirmation is open.
  const [replacing, setReplacing] = useState<ManagedRole | null>(null);
  const busyRef = useRef(false);
  const generation = useRef(0);
  const show = setInvite;
  // The periodic refresh of the workspace list hands a new record of the same
  // space every half minute: the invitation is read again only for another
  // space, or when what the account may invite changes, so an open
  // confirmation or poster stays as it is.
  const record = useRef(space);
  record.current = space;
  const { id: spaceId, role: spaceRole, workspaceType } = space;

  useEffect(() => {
    const space = record.current;
    const mine = ++generation.current;
    setRole(defaultInviteRole(space));
    show(null);
    setReplacing(null);
    setLoading(true);
    setLoadFailed(false);
    api.getInviteLink(space.id).then(
      (current) => {
        if (mine !== generation.current) return;
        show(current);
        if (current && isManagedRole(current.role)) setRole(current.role);
        setLoading(false);
      },
      () => {
        if (mine !== generation.current) return;
        setLoading(false);
        setLoadFailed(true);
      },
    );
    return () => {
      generation.current += 1;
    };
  }, [spaceId, spaceRole, workspaceType, show, loadRun]);

  const run = async (request: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await request();
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  // Makes an invitation with `next`; the poster opens with it.
  const make = (next: ManagedRole, previous: ManagedRole, replaced: boolean) => {
    const mine = generation.current;
    void run(async () => {
      let made: WorkspaceInvite;
      try {
        made = await api.createInviteCode(space.id, next);
      } catch (error) {
        if (mine !== generation.current) return;
        setRole(previous);
        // An answer without a code is the service's fault, reported as such.
        if (error instanceof CloudError && error.kind === "decode") {
          reportFailure(error, "teamSkills.inviteCodeGenerateFailed", "invite-code-generate");
        } else errorToast(error, t("teamSkills.inviteLinkGenerateFailed"), { flow: "invite-link-generate" });
        return;
      }
      if (mine !== generation.current) return;
      show(made);
      setRole(isManagedRole(made.role) ? made.role : next);
      setReplacing(null);
      setPosterOpen(true);
      if (replaced) showToast(t("teamSkills.inviteReplaced"), "success");
    });
  };

  // Without an invitation a new role only takes effect with the next one;
  // with one, the change replaces it once confirmed.
  const changeRole = (next: ManagedRole) => {
    if (busyRef.current || next === role) return;
    if (invite) setReplacing(next);
    else setRole(next);
  };

  // "Invite": the current invitation's poster, or a first invitation.
  const inviteNewcomer = () => {
    if (busyRef.current) return;
    if (invite) setPosterOpen(true);
    else make(role, role, false);
  };

  const end = () => {
    if (!invite) return;
    const mine = generation.current;
    void run(async () => {
      try {
        await api.endInvite(space.id, invite.id);
      } catch (error) {
        reportFailure(error, "teamSkills.inviteLinkEndFailed", "invite-link-end");
        return;
      }
      if (mine !== generation.current) return;
      show(null);
      setPosterOpen(false);
      setRole(defaultInviteRole(space));
      showToast(t("teamSkills.inviteLinkEndDone"), "success");
    });
  };

  const options = inviteRoles(space).map((value) => ({
    value,
    label: t(ROLE_KEYS[value]),
    description: t(ROLE_DESCRIPTION_KEYS[value]),
  }));
  return (
    <section className="team-manage-dialog__invite">
      <div className="team-manage-dialog__invite-row">
        <DropdownSelect
          className="team-manage-dialog__invite-role"
          label={t("teamSkills.inviteLinkRole")}
          value={replacing ?? role}
          options={options}
          disabled={busy || loading}
          onChange={changeRole}
        />
        <Button variant="primary" busy={busy && !invite} disabled={loading || loadFailed || (busy && invite !== null)} onClick={inviteNewcomer}>
          {t("teamSkills.inviteNewcomer")}
        </Button>
      </div>
      {invite ? (
        <div className="team-manage-dialog__invite-note">
          <span className="team-manage-dialog__invite-current">
            <span className="team-manage-dialog__invite-code">{t("teamSkills.inviteCodeCurrent", { code: shownInviteCode(invite.code ?? "") })}</span>
            <span>{t("teamSkills.inviteLinkCurrent", { date: formatExpiry(invite.expiresAt) })}</span>
          </span>
          <span className="team-manage-dialog__invite-actions">
            <Button variant="ghost" size="small" disabled={busy} onClick={() => setReplacing(role)}>
              {t("teamSkills.inviteReplace")}
            </Button>
            <Button variant="ghost" size="small" disabled={busy} onClick={end}>
              {t("teamSkills.inviteLinkEnd")}
            </Button>
          </span>
        </div>
      ) : loadFailed ? (
        <p className="team-manage-dialog__invite-note" role="alert">
          <span>{t("teamSkills.inviteLoadFailed")}</span>
          <Button variant="ghost" size="small" onClick={() => setLoadRun((run) => run + 1)}>
            {t("teamSkills.retry")}
          </Button>
        </p>
      ) : (
        <p className="team-manage-dialog__invite-note">{t("teamSkills.inviteLinkDescription")}</p>
      )}
      <PromptDialog
        open={replacing !== null && invite !== null}
        title={t("teamSkills.inviteReplaceTitle")}
        description={t("teamSkills.inviteReplaceDescription", { code: shownInviteCode(invite?.code ?? "") })}
        cancelLabel={t("teamSkills.cancel")}
        confirmLabel={t("teamSkills.inviteReplaceConfirm")}
        confirmVariant="danger"
        busy={busy}
        onClose={() => {
          if (!busyRef.current) setReplacing(null);
        }}
        onConfirm={() => replacing && make(replacing, role, true)}
      />
      <InvitePosterDialog invite={posterOpen ? invite : null} space={space} members={members} onClose={() => setPosterOpen(false)} />
    </section>
  );
}

function SettingsTab({
  space,
  actions,
  memberBusy,
}: {
  space: CloudWorkspace;
  actions: TeamActions;
  memberBusy: boolean;
}) {
  const { t } = useTranslation();
  const nameId = useId();
  const nameErrorId = useId();
  const descriptionId = useId();
  const [name, setName] = useState(space.name);
  const [description, setDescription] = useState(space.description ?? "");
  const [avatar, setAvatar] = useState<UploadedAvatar | null>(null);
  const form = useRef({ name, description, avatarHash: null as string | null });
  form.current.name = name;
  form.current.description = description;
  const saving = useRef(false);
  const again = useRef(false);

  const record = useRef(space);
  record.current = space;
  const [nameMissing, setNameMissing] = useState(false);

  // Another space, or the dialog opened again: the form starts from the record.
  useEffect(() => {
    setName(space.name);
    setDescription(space.description ?? "");
    setNameMissing(false);
    form.current.avatarHash = null;
    setAvatar((previous) => {
      if (previous) URL.revokeObjectURL(previous.previewUrl);
      return null;
    });
    // Only a change of space starts over; a refreshed record keeps what is typed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [space.id]);

  // Sends what differs from the space's record: the trimmed name (never an
  // empty one: the field says it is needed) and description, and a new
  // avatar. Leaving a field unchanged sends nothing.
  const save = useCallback(async () => {
    if (saving.current) {
      again.current = true;
      return;
    }
    saving.current = true;
    try {
      do {
        again.current = false;
        const hash = form.current.avatarHash;
        const name = form.current.name.trim();
        const description = form.current.description.trim();
        setNameMissing(name === "");
        const nameChanged = name !== "" && name !== record.current.name;
        const descriptionChanged = description !== (record.current.description ?? "").trim();
        if (!nameChanged && !descriptionChanged && !hash) continue;
        form.current.avatarHash = null;
        const done = await actions.saveSettings({
          ...(name !== "" ? { name } : {}),
          description,
          ...(hash ? { avatarBlobHash: hash } : {}),
        });
        if (!done && hash && form.current.avatarHash === null) form.current.avatarHash = hash;
      } while (again.current);
    } finally {
      saving.current = false;
    }
  }, [actions]);

  const canDisband = space.role === "owner" && !space.isDefault;
  return (
    <section className="team-manage-dialog__settings">
      <SpaceAvatarButton
        avatar={avatar?.previewUrl ?? null}
        fallback={<WorkspaceAvatar workspace={space} />}
        onUploaded={(next) => {
          setAvatar((previous) => {
            if (previous) URL.revokeObjectURL(previous.previewUrl);
            return next;
          });
          form.current.avatarHash = next.hash;
          void save();
        }}
      />
      <div className="team-manage-dialog__field">
        <div className="team-manage-dialog__label-row">
          <label htmlFor={nameId} className="ui-field__label">
            {t("teamSkills.teamName")}
          </label>
          {canDisband && (
            <Button variant="danger" size="small" disabled={memberBusy} onClick={actions.requestDisband}>
              {t("teamSkills.disbandTeam")}
            </Button>
          )}
        </div>
        <input
          id={nameId}
          className="ui-input"
          maxLength={NAME_MAX}
          value={name}
          aria-invalid={nameMissing || undefined}
          aria-describedby={nameMissing ? nameErrorId : undefined}
          onChange={(event) => {
            setName(event.currentTarget.value);
            if (event.currentTarget.value.trim() !== "") setNameMissing(false);
          }}
          onBlur={() => void save()}
        />
        {nameMissing && (
          <div id={nameErrorId} className="ui-field__error" role="alert">
            {t("teamSkills.teamNameRequired")}
          </div>
        )}
      </div>
      <div className="team-manage-dialog__field">
        <label htmlFor={descriptionId} className="ui-field__label">
          {t("teamSkills.teamDescription")}
        </label>
        <textarea
          id={descriptionId}
          className="ui-input ui-textarea"
          maxLength={DESCRIPTION_MAX}
          rows={4}
          value={description}
          onChange={(event) => setDescription(event.currentTarget.value)}
          onBlur={() => void save()}
        />
      </div>
    </section>
  );
}

export interface TeamManageDialogProps {
  space: CloudWorkspace | null;
  controller: MembersController;
  actions: TeamActions;
}

// The dialog and its confirmations; the leave confirmation shows also while
// the dialog is closed.
export function TeamManageDialog({ space, controller, actions }: TeamManageDialogProps) {
  const { t } = useTranslation();
  const self = useCurrentUser();
  const { showToast } = useToast();
  const [tab, setTab] = useState<"members" | "settings">("members");
  const fallback = t("teamSkills.memberFallback");
  const spaceId = space?.id ?? null;

  useEffect(() => {
    if (controller.open) setTab("members");
  }, [controller.open, spaceId]);

  const locked = controller.memberActionBusy !== null || actions.disbandBusy;
  const close = () => {
    if (!locked) controller.closeDialog();
  };
  const removal = controller.pendingMemberRemoval;
  const transfer = controller.pendingOwnershipTransfer;
  const nameOf = (member: WorkspaceMember) => memberDisplayName(member, fallback);
  const failedLoad = controller.membersError;
  const membersErrorText = useMemo(
    () => (failedLoad === null ? null : sanitizeFailureMessage(failedLoad, t("teamSkills.membersLoadFailed"), t)),
    [failedLoad, t],
  );

  return (
    <>
      {space && (
        <Dialog
          open={controller.open}
          className="team-manage-dialog"
          closeDisabled={locked}
          onClose={close}
          title={
            <span role="tablist" className="team-manage-dialog__tabs">
              {(["members", "settings"] as const).map((name) => (
                <button
                  key={name}
                  type="button"
                  role="tab"
                  aria-selected={tab === name}
                  className={cx("team-manage-dialog__tab", tab === name && "team-manage-dialog__tab--active")}
                  onClick={() => setTab(name)}
                >
                  {t(name === "members" ? "teamSkills.manageMembers" : "teamSkills.settingsTab")}
                </button>
              ))}
            </span>
          }
          description={t(
            space.workspaceType === "creator" ? "teamSkills.manageMembersDescriptionCreator" : "teamSkills.manageMembersDescriptionTeam",
          )}
        >
          {tab === "members" ? (
            <div className="team-manage-dialog__members" aria-busy={controller.membersLoading || undefined}>
              <InviteSection space={space} members={controller.members} />
              {/* No count before the list is known: "0" would be a claim. */}
              {!(controller.members.length === 0 && (controller.membersLoading || controller.membersError !== null)) && (
                <h3 className="team-manage-dialog__members-title">{t("teamSkills.membersCount", { count: controller.members.length })}</h3>
              )}
              {controller.membersError !== null ? (
                <div className="team-manage-dialog__members-state" role="alert">
                  <span>{membersErrorText}</span>
                  <Button size="small" variant="ghost" disabled={controller.membersLoading} onClick={controller.reloadMembers}>
                    {t("teamSkills.retry")}
                  </Button>
                </div>
              ) : controller.members.length === 0 && controller.membersLoading ? (
                <p className="team-manage-dialog__members-state" role="status">
                  {t("teamSkills.membersLoading")}
                </p>
              ) : null}
              <MemberList
                members={controller.members}
                renderRow={(member) => (
                  <MemberRow
                    key={member.userId}
                    member={member}
                    name={nameOf(member)}
                    control={memberRowControl(space, member, self?.id ?? null)}
                    controller={controller}
                  />
                )}
              />
            </div>
          ) : (
            <SettingsTab space={space} actions={actions} memberBusy={controller.memberActionBusy !== null} />
          )}
        </Dialog>
      )}
      <PromptDialog
        open={removal !== null}
        title={t("teamSkills.removeMemberTitle")}
        description={removal ? t("teamSkills.removeMemberDescription", { name: nameOf(removal) }) : undefined}
        cancelLabel={t("teamSkills.cancel")}
        confirmLabel={t("teamSkills.confirmRemoveMember")}
        confirmVariant="danger"
        busy={removal !== null && controller.memberActionBusy === removal.userId}
        onClose={() => controller.setPendingMemberRemoval(null)}
        onConfirm={() => removal && void controller.removeMember(removal)}
      />
      <PromptDialog
        open={transfer !== null}
        title={t("teamSkills.transferOwnerTitle")}
        description={transfer ? t("teamSkills.transferOwnerDescription", { name: nameOf(transfer) }) : undefined}
        cancelLabel={t("teamSkills.cancel")}
        confirmLabel={t("teamSkills.confirmTransferOwner")}
        busy={transfer !== null && controller.memberActionBusy === transfer.userId}
        onClose={() => controller.setPendingOwnershipTransfer(null)}
        onConfirm={() => transfer && void controller.transferOwnership(transfer)}
      />
      <PromptDialog
        open={controller.pendingLeave && space !== null}
        title={t("teamSkills.leaveTitle", { name: space?.name ?? "" })}
        description={t("teamSkills.leaveDescription")}
        cancelLabel={t("teamSkills.cancel")}
        confirmLabel={t("teamSkills.confirmLeave")}
        confirmVariant="danger"
        busy={controller.memberActionBusy === "leave"}
        onClose={() => controller.setPendingLeave(false)}
        onConfirm={() => {
          const name = space?.name ?? "";
          void controller.leave().then((done) => {
            if (done) showToast(t("teamSkills.leaveDone", { name }), "success");
          });
        }}
      />
      <PromptDialog
        open={actions.pendingDisband && space !== null}
        title={t("teamSkills.disbandTitle", { name: space?.name ?? "" })}
        description={t("teamSkills.disbandDescription")}
        cancelLabel={t("teamSkills.cancel")}
        confirmLabel={t("teamSkills.confirmDisband")}
        confirmVariant="danger"
        busy={actions.disbandBusy}
        onClose={actions.cancelDisband}
        onConfirm={() =>
          void actions.confirmDisband().then((done) => {
            if (!done) return;
            controller.closeDialog();
            showToast(t("teamSkills.disbandSuccess"), "success");
          })
        }
      />
    </>
  );
}
