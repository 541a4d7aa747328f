import { Fragment, useId, type ReactNode } from "react";

import { logoFallbackLetter, toolDisplayName, toolLogo, toolLogoIsMono } from "../model/toolCatalog";
import { Alert } from "../ui/Alert";
import { Button } from "../ui/Button";
import { cx } from "../ui/classNames";
import { Dialog } from "../ui/Dialog";
import { Tooltip } from "../ui/Tooltip";
import "./skills.css";

export interface AgentTargetOption {
  key: string;
  kind?: "agent" | "project";
  // The tool id of an agent option (or its detection).
  agent?: string | { toolType: string };
  label?: string;
  sublabel?: string;
  icon?: ReactNode;
  iconUrl?: string;
  groupLabel?: string;
  disabled?: boolean;
  disabledReason?: string;
}

export interface AgentTargetDialogProps {
  open: boolean;
  title: ReactNode;
  description?: ReactNode;
  options: readonly AgentTargetOption[];
  selectionMode: "single" | "multi";
  selectedKeys: readonly string[];
  onSelectionChange: (key: string, checked: boolean) => void;
  stacked?: boolean;
  agentGroupLabel?: string;
  projectGroupLabel?: string;
  header?: ReactNode;
  busy?: boolean;
  confirmDisabled?: boolean;
  confirmLabel: string;
  cancelLabel: string;
  emptyMessage?: ReactNode;
  scanLabel?: string;
  scanning?: boolean;
  onScan?: () => void;
  warning?: ReactNode;
  warningTitle?: ReactNode;
  className?: string;
  onClose: () => void;
  onConfirm: () => void;
  // While busy, what the cancel button and Escape do (without it both are
  // disabled while busy).
  onCancelBusy?: () => void;
}

const toolOf = (option: AgentTargetOption) =>
  typeof option.agent === "string" ? option.agent : (option.agent?.toolType ?? null);

const isProject = (option: AgentTargetOption) => option.kind === "project";

export function optionLabel(option: AgentTargetOption): string {
  if (option.label) return option.label;
  const tool = toolOf(option);
  return tool && !isProject(option) ? toolDisplayName(tool) : option.key;
}

// The header to show before each option, or null: the option's group label
// where it changes; without group labels, in a list mixing projects and
// other targets, the project or agent label where the kind changes.
export function groupHeaders(
  options: readonly AgentTargetOption[],
  agentGroupLabel?: string,
  projectGroupLabel?: string,
): (string | null)[] {
  const mixed = options.some(isProject) && options.some((option) => !isProject(option));
  return options.map((option, index) => {
    const previous = index > 0 ? options[index - 1] : null;
    if (option.groupLabel) return option.groupLabel !== previous?.groupLabel ? option.groupLabel : null;
    if (!mixed) return null;
    if (previous && !previous.groupLabel && isProject(previous) === isProject(option)) return null;
    return (isProject(option) ? projectGroupLabel : agentGroupLabel) ?? null;
  });
}

// A path cut in the middle when it is too long for its line: the head
// gives way (ending in an ellipsis) and the last two segments always show,
// so that targets in the same place read alike.
export function splitPath(path: string): { head: string; tail: string } {
  const slash = path.replace(/[/\\]+$/, "").search(/[/\\][^/\\]*[/\\][^/\\]*$/);
  if (slash <= 0) return { head: "", tail: path };
  return { head: path.slice(0, slash), tail: path.slice(slash) };
}

function PathText({ path }: { path: string }) {
  const { head, tail } = splitPath(path);
  return (
    <span className="agent-target-dialog__sublabel">
      {head && <span className="agent-target-dialog__path-head">{head}</span>}
      <span className="agent-target-dialog__path-tail">{tail}</span>
    </span>
  );
}

function OptionIcon({ option, label }: { option: AgentTargetOption; label: string }) {
  if (option.icon) return <span className="agent-target-dialog__icon">{option.icon}</span>;
  const tool = isProject(option) ? null : toolOf(option);
  const url = option.iconUrl || (tool ? toolLogo(tool) : "");
  if (url) {
    return (
      <span className="agent-target-dialog__icon">
        <img
          src={url}
          alt=""
          draggable={false}
          className={cx("agent-target-dialog__logo", !option.iconUrl && tool && toolLogoIsMono(tool) && "tool-logo--mono")}
        />
      </span>
    );
  }
  return (
    <span className="agent-target-dialog__icon agent-target-dialog__icon--fallback" aria-hidden="true">
      {logoFallbackLetter(label)}
    </span>
  );
}

// Choosing agent tools and projects to install to: one radio group or a set
// of check boxes, grouped, with the caller owning the selection.
export function AgentTargetDialog(props: AgentTargetDialogProps) {
  const {
    open,
    title,
    description,
    options,
    selectionMode,
    selectedKeys,
    onSelectionChange,
    stacked = false,
    agentGroupLabel,
    projectGroupLabel,
    header,
    busy = false,
    confirmDisabled = false,
    confirmLabel,
    cancelLabel,
    emptyMessage,
    scanLabel,
    scanning = false,
    onScan,
    warning,
    warningTitle,
    className,
    onClose,
    onConfirm,
    onCancelBusy,
  } = props;
  const groupName = useId();
  const selected = new Set(selectedKeys);
  const headers = groupHeaders(options, agentGroupLabel, projectGroupLabel);
  const close = () => {
    if (!busy) onClose();
    else onCancelBusy?.();
  };
  const cancellable = !busy || onCancelBusy !== undefined;
  const hasWarning = warning !== undefined && warning !== null && warning !== false && warning !== "";

  return (
    <Dialog
      open={open}
      title={title}
      description={description}
      onClose={close}
      closeDisabled={!cancellable}
      className={cx("agent-target-dialog", stacked && "agent-target-dialog--stacked", className)}
      actions={
        <>
          <Button variant="secondary" disabled={!cancellable} onClick={close}>
            {cancelLabel}
          </Button>
          <Button
            variant="primary"
            busy={busy}
            disabled={confirmDisabled || selectedKeys.length === 0}
            onClick={() => {
              if (!busy && !confirmDisabled && selectedKeys.length > 0) onConfirm();
            }}
          >
            {confirmLabel}
          </Button>
        </>
      }
    >
      {header}
      {options.length === 0 ? (
        <div className="agent-target-dialog__empty">
          <p className="agent-target-dialog__empty-text">{emptyMessage}</p>
          {onScan && (
            <Button size="small" variant="secondary" busy={scanning} onClick={onScan}>
              {scanLabel}
            </Button>
          )}
        </div>
      ) : (
        <div className="agent-target-dialog__options" role={selectionMode === "single" ? "radiogroup" : "group"}>
          {options.map((option, index) => {
            const label = optionLabel(option);
            const disabled = Boolean(option.disabled) || busy;
            const tip = option.sublabel || label;
            return (
              <Fragment key={option.key}>
                {headers[index] !== null && <div className="agent-target-dialog__group">{headers[index]}</div>}
                <Tooltip content={tip}>
                  <label
                    className={cx(
                      "agent-target-dialog__option",
                      option.disabled && "agent-target-dialog__option--disabled",
                      selected.has(option.key) && "agent-target-dialog__option--checked",
                    )}
                  >
                    <input
                      type={selectionMode === "single" ? "radio" : "checkbox"}
                      name={selectionMode === "single" ? groupName : undefined}
                      className="agent-target-dialog__input"
                      checked={selected.has(option.key)}
                      disabled={disabled}
                      onChange={(event) => onSelectionChange(option.key, event.target.checked)}
                    />
                    <OptionIcon option={option} label={label} />
                    <span className="agent-target-dialog__text">
                      <span className="agent-target-dialog__title">
                        <span className="agent-target-dialog__label">{label}</span>
                        {option.disabled && option.disabledReason && (
                          <span className="agent-target-dialog__reason">{option.disabledReason}</span>
                        )}
                      </span>
                      {option.sublabel && <PathText path={option.sublabel} />}
                    </span>
                  </label>
                </Tooltip>
              </Fragment>
            );
          })}
        </div>
      )}
      {hasWarning && (
        <Alert variant="warning" className="agent-target-dialog__warning">
          {warningTitle ?? warning}
        </Alert>
      )}
    </Dialog>
  );
}
