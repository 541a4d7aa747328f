// The people of a team-like space: who may do what to whom, the invitation
// link, and the controller that loads the members and runs member actions.

import { useCallback, useEffect, useRef, useState } from "react";

import { accountDisplayName } from "../state/authStore";
import { PRODUCT_SITE_URL } from "../config/app";
import { isApiError } from "../errors/cloudErrors";
import * as api from "../cloud/operations/workspaces";
import type { CloudWorkspace, WorkspaceMember, WorkspaceRole } from "../cloud/records";
import { departedFrom, type Reload } from "./teamActions";

export type ManagedRole = Exclude<WorkspaceRole, "owner">;

export const ROLE_KEYS = {
  owner: "teamSkills.roleOwner",
  admin: "teamSkills.roleAdmin",
  member: "teamSkills.roleMember",
  viewer: "teamSkills.roleViewer",
} as const;

export const ROLE_DESCRIPTION_KEYS = {
  admin: "teamSkills.roleAdminDescription",
  member: "teamSkills.roleMemberDescription",
  viewer: "teamSkills.roleViewerDescription",
} as const;

// What a member's row offers the signed-in account.
export type RowControl =
  | { kind: "text" }
  | { kind: "manage"; roles: ManagedRole[]; transfer: boolean; remove: true }
  | { kind: "self" };

export function memberRowControl(space: Pick<CloudWorkspace, "role" | "isDefault">, member: WorkspaceMember, selfId: string | null): RowControl {
  if (member.role === "owner") return { kind: "text" };
  if (selfId !== null && member.userId === selfId) return { kind: "self" };
  if (space.role === "owner") return { kind: "manage", roles: ["admin", "member", "viewer"], transfer: !space.isDefault, remove: true };
  if (space.role === "admin" && member.role !== "admin") return { kind: "manage", roles: ["member", "viewer"], transfer: false, remove: true };
  return { kind: "text" };
}

// The roles an invitation may give: "admin" only when the account owns the space.
export function inviteRoles(space: Pick<CloudWorkspace, "role">): ManagedRole[] {
  return space.role === "owner" ? ["admin", "member", "viewer"] : ["member", "viewer"];
}

export function defaultInviteRole(space: Pick<CloudWorkspace, "workspaceType">): ManagedRole {
  return space.workspaceType === "creator" ? "viewer" : "member";
}

export function isManagedRole(role: string): role is ManagedRole {
  return role === "admin" || role === "member" || role === "viewer";
}

export function memberDisplayName(member: WorkspaceMember, fallback: string): string {
  const name = accountDisplayName({
    id: member.userId,
    username: member.username,
    email: member.email,
    githubLogin: member.githubLogin,
    phone: null,
    avatarUrl: member.avatarUrl,
  });
  return name || fallback;
}

// The invitation's expiry as a local date "YYYY-MM-DD"; empty when unreadable.
export function formatExpiry(expiresAt: string | null): string {
  const date = expiresAt ? new Date(expiresAt) : null;
  if (!date || Number.isNaN(date.getTime())) return "";
  const two = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

// The invitation's own address when it is an http(s) one, else null.
export function invitationAddress(url: string | null | undefined): URL | null {
  try {
    const address = new URL(url ?? "");
    return address.protocol === "https:" || address.protocol === "http:" ? address : null;
  } catch {
    return null;
  }
}

// The link people join by, on the address the service put in the invitation:
// its path less a trailing "/join" (with or without a final "/") and then a
// trailing "/", followed by "/j/" and the code; no query, fragment or user
// name. The code keeps only letters and digits. An invitation without an
// http(s) address links to the product's own web site. Empty when no code is
// left.
export function invitationLink(code: string | null, url: string | null | undefined): string {
  const clean = (code ?? "").replace(/[^0-9A-Za-z]/g, "");
  if (clean === "") return "";
  const address = invitationAddress(url) ?? new URL(PRODUCT_SITE_URL);
  const path = address.pathname.replace(/\/join\/?$/, "").replace(/\/$/, "");
  return `${address.origin}${path}/j/${encodeURIComponent(clean)}`;
}

// The service's answer about a member who is no longer in the space.
export function isMemberGone(failure: unknown): boolean {
  return isApiError(failure) && failure.status === 404 && failure.code === "MEMBER_NOT_FOUND";
}

export type MemberActionKind = "changeRole" | "removeMember" | "transferOwnership" | "leave";

export interface MembersController {
  open: boolean;
  members: WorkspaceMember[];
  membersLoading: boolean;
  // The failure of the last load of the list, until the next one starts.
  membersError: unknown;
  // Loads the list again (the dialog's retry).
  reloadMembers(): void;
  memberActionBusy: string | null;
  pendingMemberRemoval: WorkspaceMember | null;
  pendingOwnershipTransfer: WorkspaceMember | null;
  pendingLeave: boolean;
  openDialog(): void;
  closeDialog(): void;
  reset(): void;
  changeRole(member: WorkspaceMember, role: ManagedRole): Promise<boolean>;
  removeMember(member: WorkspaceMember): Promise<boolean>;
  transferOwnership(member: WorkspaceMember): Promise<boolean>;
  leave(): Promise<boolean>;
  setPendingMemberRemoval(member: WorkspaceMember | null): void;
  setPendingOwnershipTransfer(member: WorkspaceMember | null): void;
  setPendingLeave(pending: boolean): void;
}

// The members of `space` and the actions on them. `reload` loads the
// workspace list again (with the space to select); failures of actions go
// to `onError`, a failed load of the list stays in `membersError` for the
// dialog to show with a retry.
export function useMembersController(
  space: CloudWorkspace | null,
  reload: Reload,
  onError: (error: unknown, kind: MemberActionKind) => void,
): MembersController {
  const [open, setOpen] = useState(false);
  const [members, setMembers] = useState<WorkspaceMember[]>([]);
  const [membersLoading, setMembersLoading] = useState(false);
  const [membersError, setMembersError] = useState<unknown>(null);
  const [memberActionBusy, setBusy] = useState<string | null>(null);
  const [pendingMemberRemoval, setPendingMemberRemoval] = useState<WorkspaceMember | null>(null);
  const [pendingOwnershipTransfer, setPendingOwnershipTransfer] = useState<WorkspaceMember | null>(null);
  const [pendingLeave, setPendingLeave] = useState(false);
  const busy = useRef<string | null>(null);
  // Every load and every change of space takes a new number; older answers are dropped.
  const generation = useRef(0);
  const spaceRef = useRef(space);
  spaceRef.current = space;
  const errorRef = useRef(onError);
  errorRef.current = onError;
  const spaceId = space?.id ?? null;

  const reset = useCallback(() => {
    generation.current += 1;
    busy.current = null;
    setOpen(false);
    setMembers([]);
    setMembersLoading(false);
    setMembersError(null);
    setBusy(null);
    setPendingMemberRemoval(null);
    setPendingOwnershipTransfer(null);
    setPendingLeave(false);
  }, []);

  const load = useCallback(async () => {
    const current = spaceRef.current;
    const mine = ++generation.current;
    if (!current) return;
    setMembersLoading(true);
    setMembersError(null);
    try {
      const list = await api.listMembers(current.id);
      if (mine === generation.current) setMembers(list);
    } catch (error) {
      if (mine === generation.current) setMembersError(error ?? new Error("load"));
    } finally {
      if (mine === generation.current) setMembersLoading(false);
    }
  }, []);

  useEffect(() => reset(), [spaceId, reset]);
  // A new record of the space (a change, or a refresh of the list) and each
  // opening and closing load the list again.
  useEffect(() => {
    void load();
  }, [space, open, load]);

  const runAction = useCallback(
    async (member: WorkspaceMember, kind: Exclude<MemberActionKind, "leave">, request: (spaceId: string) => Promise<void>) => {
      const current = spaceRef.current;
      if (busy.current !== null || !current) return false;
      busy.current = member.userId;
      setBusy(member.userId);
      try {
        try {
          await request(current.id);
        } catch (error) {
          errorRef.current(error, kind);
          // The member left (or was removed) meanwhile: a confirmation about
          // them has nothing left to confirm, and the list is read again.
          if (isMemberGone(error)) {
            setPendingMemberRemoval(null);
            setPendingOwnershipTransfer(null);
            void load();
          }
          return false;
        }
        if (kind === "removeMember") setPendingMemberRemoval(null);
        if (kind === "transferOwnership") setPendingOwnershipTransfer(null);
        try {
          await Promise.all([load(), reload(current.id)]);
        } catch (error) {
          errorRef.current(error, kind);
        }
        return true;
      } finally {
        busy.current = null;
        setBusy(null);
      }
    },
    [load, reload],
  );

  const leave = useCallback(async () => {
    const current = spaceRef.current;
    if (busy.current !== null || !current) return false;
    busy.current = "leave";
    setBusy("leave");
    try {
      await api.leaveWorkspace(current.id);
      departedFrom(current.id);
    } catch (error) {
      errorRef.current(error, "leave");
      busy.current = null;
      setBusy(null);
      return false;
    }
    busy.current = null;
    setBusy(null);
    setPendingLeave(false);
    setOpen(false);
    await reload().catch((error: unknown) => errorRef.current(error, "leave"));
    return true;
  }, [reload]);

  return {
    open,
    members,
    membersLoading,
    membersError,
    reloadMembers: () => void load(),
    memberActionBusy,
    pendingMemberRemoval,
    pendingOwnershipTransfer,
    pendingLeave,
    openDialog: () => setOpen(true),
    closeDialog: () => setOpen(false),
    reset,
    changeRole: (member, role) => runAction(member, "changeRole", (id) => api.updateMemberRole(id, member.userId, role)),
    removeMember: (member) => runAction(member, "removeMember", (id) => api.removeMember(id, member.userId)),
    transferOwnership: (member) => runAction(member, "transferOwnership", (id) => api.transferOwnership(id, member.userId)),
    leave,
    setPendingMemberRemoval,
    setPendingOwnershipTransfer,
    setPendingLeave,
  };
}
