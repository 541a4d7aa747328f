// The dialogs both space pages mount around their skill cards: the skill's
// detail, the install dialog with its overwrite confirmation, the removal
// dialog, the team pickers for publishing and the publish-overwrite
// confirmation. Every text comes from the page; the publishing parts are
// left out when the page gives none.

import { lazy, Suspense, type ReactNode } from "react";

import type { SkillDetailViewProps } from "../skills/detail/SkillDetailView";
import { AgentTargetDialog, type AgentTargetOption } from "../skills/AgentTargetDialog";
import { PromptDialog } from "../ui/PromptDialog";
import { TeamPickerDialog, type PickableTeam, type TeamPickerDialogProps } from "./TeamPickerDialog";

const SkillDetailView = lazy(() =>
  import("../skills/detail/SkillDetailView").then((module) => ({ default: module.SkillDetailView })),
);

export interface SpaceInstallDialogProps {
  open: boolean;
  title: ReactNode;
  description?: ReactNode;
  targets: readonly AgentTargetOption[];
  // Targets that already hold the skill, shown disabled with the reason.
  installedKeys: readonly string[];
  installedReason: string;
  selectedKeys: readonly string[];
  busy: boolean;
  confirmDisabled?: boolean;
  confirmLabel: string;
  cancelLabel: string;
  emptyMessage?: ReactNode;
  scanLabel?: string;
  scanning?: boolean;
  onScan?(): void;
  warning?: ReactNode;
  warningTitle?: ReactNode;
  onToggle(key: string, selected: boolean): void;
  onClose(): void;
  onConfirm(): void;
  // Cancels the install under way (its cancel button and Escape while busy).
  onCancelBusy?(): void;
}

export interface SpaceConfirmDialogProps {
  open: boolean;
  title: ReactNode;
  description?: ReactNode;
  cancelLabel: ReactNode;
  confirmLabel: ReactNode;
  busy?: boolean;
  onClose(): void;
  onConfirm(): void;
}

export interface SpaceRemovalDialogProps {
  open: boolean;
  title: ReactNode;
  description?: ReactNode;
  cancelLabel: ReactNode;
  // Keeps the local skill ("detach").
  confirmLabel: ReactNode;
  // Deletes the local skill too ("purge").
  dangerLabel: ReactNode;
  busy: boolean;
  pendingAction: "detach" | "purge" | null;
  onClose(): void;
  onDetach(): void;
  onPurge(): void;
}

export interface SpaceSkillDialogsProps<T extends PickableTeam = PickableTeam> {
  // The open skill's detail; nothing when no skill is open.
  detail?: SkillDetailViewProps | null;
  install: SpaceInstallDialogProps;
  overwrite: SpaceConfirmDialogProps;
  removal: SpaceRemovalDialogProps;
  teamPicker?: TeamPickerDialogProps<T>;
  // A second picker, for skill circles.
  circlePicker?: TeamPickerDialogProps<T>;
  publishOverwrite?: SpaceConfirmDialogProps;
}

export function installOptions(
  targets: readonly AgentTargetOption[],
  installedKeys: readonly string[],
  installedReason: string,
): AgentTargetOption[] {
  return targets.map((target) =>
    installedKeys.includes(target.key) ? { ...target, disabled: true, disabledReason: installedReason } : target,
  );
}

function ConfirmDialog({ dialog, variant = "primary" }: { dialog: SpaceConfirmDialogProps; variant?: "primary" | "danger" }) {
  return (
    <PromptDialog
      open={dialog.open}
      title={dialog.title}
      description={dialog.description}
      cancelLabel={dialog.cancelLabel}
      confirmLabel={dialog.confirmLabel}
      confirmVariant={variant}
      busy={dialog.busy}
      onClose={dialog.onClose}
      onConfirm={dialog.onConfirm}
    />
  );
}

export function SpaceSkillDialogs<T extends PickableTeam = PickableTeam>({
  detail,
  install,
  overwrite,
  removal,
  teamPicker,
  circlePicker,
  publishOverwrite,
}: SpaceSkillDialogsProps<T>) {
  return (
    <>
      {detail && (
        <Suspense fallback={null}>
          <SkillDetailView {...detail} />
        </Suspense>
      )}
      <AgentTargetDialog
        open={install.open}
        title={install.title}
        description={install.description}
        options={installOptions(install.targets, install.installedKeys, install.installedReason)}
        selectionMode="multi"
        selectedKeys={install.selectedKeys}
        onSelectionChange={install.onToggle}
        busy={install.busy}
        confirmDisabled={install.confirmDisabled}
        confirmLabel={install.confirmLabel}
        cancelLabel={install.cancelLabel}
        emptyMessage={install.emptyMessage}
        scanLabel={install.scanLabel}
        scanning={install.scanning}
        onScan={install.onScan}
        warning={install.warning}
        warningTitle={install.warningTitle}
        className="space-install-dialog"
        onClose={install.onClose}
        onConfirm={install.onConfirm}
        onCancelBusy={install.onCancelBusy}
      />
      <ConfirmDialog dialog={overwrite} />
      <PromptDialog
        open={removal.open}
        title={removal.title}
        description={removal.description}
        cancelLabel={removal.cancelLabel}
        confirmLabel={removal.confirmLabel}
        busy={removal.busy && removal.pendingAction !== "purge"}
        dangerAction={{
          label: removal.dangerLabel,
          onAction: removal.onPurge,
          busy: removal.busy && removal.pendingAction === "purge",
        }}
        onClose={removal.onClose}
        onConfirm={removal.onDetach}
      />
      {teamPicker && <TeamPickerDialog {...teamPicker} />}
      {circlePicker && <TeamPickerDialog {...circlePicker} />}
      {publishOverwrite && <ConfirmDialog dialog={publishOverwrite} />}
    </>
  );
}
