// Creating, joining, saving and disbanding spaces: each calls the cloud
// service, then loads the list again with the space to select.

import { useCallback, useRef, useState } from "react";

import * as api from "../cloud/operations/workspaces";
import type { CloudWorkspace, WorkspaceType } from "../cloud/records";
import { useWorkspaceStore, type WorkspaceList } from "../state/workspaces";

export interface SpaceDraft {
  name: string;
  workspaceType: Exclude<WorkspaceType, "personal">;
  description?: string;
  avatarBlobHash?: string | null;
}

export type Reload = (selectId?: string | null) => Promise<void>;

// Creates the space (trimmed name, description left out when empty) and
// loads the list with it selected; answers the new space.
export async function createSpace(draft: SpaceDraft, reload: Reload): Promise<CloudWorkspace> {
  const description = draft.description?.trim() ?? "";
  const created = await api.createWorkspace({
    name: draft.name.trim(),
    workspaceType: draft.workspaceType,
    ...(description !== "" && { description }),
    ...(draft.avatarBlobHash ? { avatarBlobHash: draft.avatarBlobHash } : {}),
  });
  await reload(created.id);
  return created;
}

// Joins the space of a six-character code. A failed reload is ignored; the
// joined space is selected (none when the reload did not bring it).
export async function joinSpace(accountId: string, code: string, reload: Reload): Promise<CloudWorkspace> {
  const answer = await api.joinByCode(code);
  await reload().catch(() => undefined);
  useWorkspaceStore.getState().selectTeamWorkspace(accountId, answer.workspace.id);
  return answer.workspace;
}

export interface SpaceChanges {
  name?: string;
  description?: string | null;
  avatarBlobHash?: string | null;
}

export async function saveSpace(workspaceId: string, changes: SpaceChanges, reload: Reload): Promise<CloudWorkspace> {
  const saved = await api.updateWorkspace(workspaceId, changes);
  await reload(workspaceId);
  return saved;
}

// The account left or disbanded the space itself: its going from the list is
// no news to tell.
export function departedFrom(workspaceId: string): void {
  const store = useWorkspaceStore.getState();
  if (store.ownerUserId !== null) store.markDeparted(store.ownerUserId, workspaceId);
}

export async function disbandSpace(workspaceId: string, reload: Reload): Promise<void> {
  await api.deleteWorkspace(workspaceId);
  departedFrom(workspaceId);
  await reload();
}

export type TeamActionKind = "create" | "settings" | "disband";

export interface TeamActions {
  creating: boolean;
  pendingDisband: boolean;
  disbandBusy: boolean;
  create(draft: SpaceDraft): Promise<CloudWorkspace | null>;
  saveSettings(changes: SpaceChanges): Promise<boolean>;
  requestDisband(): void;
  cancelDisband(): void;
  confirmDisband(): Promise<boolean>;
}

// The team management actions on the current team-like space of `list`.
// Failures go to `onError` with their kind; the actions then answer false
// (or null) and never throw.
export function useTeamActions(list: WorkspaceList, onError: (error: unknown, kind: TeamActionKind) => void): TeamActions {
  const [creating, setCreating] = useState(false);
  const [pendingDisband, setPendingDisband] = useState(false);
  const [disbandBusy, setDisbandBusy] = useState(false);
  const busy = useRef({ create: false, save: false, disband: false });
  const current = list.currentTeamWorkspace;
  const reload = useCallback<Reload>((selectId) => list.refresh(selectId), [list]);

  const create = useCallback(
    async (draft: SpaceDraft) => {
      if (busy.current.create || draft.name.trim() === "") return null;
      busy.current.create = true;
      setCreating(true);
      try {
        return await createSpace(draft, reload);
      } catch (error) {
        onError(error, "create");
        return null;
      } finally {
        busy.current.create = false;
        setCreating(false);
      }
    },
    [reload, onError],
  );

  const saveSettings = useCallback(
    async (changes: SpaceChanges) => {
      if (busy.current.save || !current) return false;
      busy.current.save = true;
      try {
        await saveSpace(current.id, changes, reload);
        return true;
      } catch (error) {
        onError(error, "settings");
        return false;
      } finally {
        busy.current.save = false;
      }
    },
    [current, reload, onError],
  );

  const confirmDisband = useCallback(async () => {
    if (busy.current.disband || !current) return false;
    busy.current.disband = true;
    setDisbandBusy(true);
    try {
      await api.deleteWorkspace(current.id);
      departedFrom(current.id);
      setPendingDisband(false);
      await reload();
      return true;
    } catch (error) {
      onError(error, "disband");
      return false;
    } finally {
      busy.current.disband = false;
      setDisbandBusy(false);
    }
  }, [current, reload, onError]);

  return {
    creating,
    pendingDisband,
    disbandBusy,
    create,
    saveSettings,
    requestDisband: () => setPendingDisband(true),
    cancelDisband: () => setPendingDisband(false),
    confirmDisband,
  };
}
