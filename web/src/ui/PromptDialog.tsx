import type { ReactNode } from "react";

import { Button, type ButtonVariant } from "./Button";
import { Dialog } from "./Dialog";

export interface PromptDialogProps {
  open: boolean;
  title: ReactNode;
  description?: ReactNode;
  cancelLabel: ReactNode;
  confirmLabel: ReactNode;
  confirmVariant?: ButtonVariant;
  children?: ReactNode;
  option?: { checked: boolean; label: ReactNode; onChange(checked: boolean): void };
  dangerAction?: { label: ReactNode; onAction(): void; busy?: boolean };
  busy?: boolean;
  confirmDisabled?: boolean;
  onClose(): void;
  onConfirm(): void;
}

// A confirmation built on the dialog; it cannot be closed while it or its
// danger action is busy.
export function PromptDialog({
  open,
  title,
  description,
  cancelLabel,
  confirmLabel,
  confirmVariant = "primary",
  children,
  option,
  dangerAction,
  busy = false,
  confirmDisabled = false,
  onClose,
  onConfirm,
}: PromptDialogProps) {
  const dangerBusy = dangerAction?.busy === true;
  const locked = busy || dangerBusy;
  const close = () => {
    if (!locked) onClose();
  };
  return (
    <Dialog
      open={open}
      title={title}
      description={description}
      onClose={close}
      className="ui-prompt-dialog"
      actions={
        <>
          <div className="ui-prompt-dialog__option">
            {option && (
              <label className="ui-prompt-dialog__check">
                <input
                  type="checkbox"
                  checked={option.checked}
                  disabled={locked}
                  onChange={(event) => option.onChange(event.target.checked)}
                />
                <span>{option.label}</span>
              </label>
            )}
          </div>
          <div className="ui-prompt-dialog__buttons">
            <Button variant="secondary" disabled={locked} onClick={onClose}>
              {cancelLabel}
            </Button>
            {dangerAction && (
              <Button variant="danger" busy={dangerBusy} disabled={busy} onClick={dangerAction.onAction}>
                {dangerAction.label}
              </Button>
            )}
            <Button
              variant={confirmVariant}
              busy={busy && !dangerBusy}
              disabled={confirmDisabled || dangerBusy}
              onClick={onConfirm}
            >
              {confirmLabel}
            </Button>
          </div>
        </>
      }
    >
      {children}
    </Dialog>
  );
}
