// Choosing the spaces a skill is published to: a multiple choice over the
// given teams, empty each time the dialog opens; confirming hands over the
// chosen teams in the order they were given. Every text comes from the page.

import { useMemo, useState, type ReactNode } from "react";

import type { CloudWorkspace } from "../cloud/records";
import { AgentTargetDialog, type AgentTargetOption } from "../skills/AgentTargetDialog";
import { WorkspaceAvatar } from "../shared/WorkspaceAvatar";

export type PickableTeam = Pick<CloudWorkspace, "id" | "name" | "workspaceType" | "avatarUrl">;

export interface TeamPickerDialogProps<T extends PickableTeam = PickableTeam> {
  open: boolean;
  teams: readonly T[];
  title: ReactNode;
  description?: ReactNode;
  confirmLabel: string;
  cancelLabel: string;
  emptyMessage?: ReactNode;
  busy?: boolean;
  onClose(): void;
  onConfirm(teams: T[]): void;
}

export function TeamPickerDialog<T extends PickableTeam>({
  open,
  teams,
  title,
  description,
  confirmLabel,
  cancelLabel,
  emptyMessage,
  busy = false,
  onClose,
  onConfirm,
}: TeamPickerDialogProps<T>) {
  const [selected, setSelected] = useState<string[]>([]);
  // Emptied as the dialog opens, before the first frame shows a choice.
  const [wasOpen, setWasOpen] = useState(open);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open && selected.length > 0) setSelected([]);
  }

  const options = useMemo<AgentTargetOption[]>(
    () => teams.map((team) => ({ key: team.id, label: team.name, icon: <WorkspaceAvatar workspace={team} /> })),
    [teams],
  );

  const toggle = (key: string, checked: boolean) =>
    setSelected((keys) => (checked ? (keys.includes(key) ? keys : [...keys, key]) : keys.filter((k) => k !== key)));

  return (
    <AgentTargetDialog
      open={open}
      title={title}
      description={description}
      options={options}
      selectionMode="multi"
      selectedKeys={selected}
      onSelectionChange={toggle}
      busy={busy}
      confirmDisabled={selected.length === 0}
      confirmLabel={confirmLabel}
      cancelLabel={cancelLabel}
      emptyMessage={emptyMessage}
      className="team-picker-dialog"
      onClose={onClose}
      onConfirm={() => onConfirm(teams.filter((team) => selected.includes(team.id)))}
    />
  );
}
