// The multiple-choice target dialog of the install and copy actions: agent
// tools and projects in two groups, with disabled options and their reason.

import { useTranslation } from "../../i18n";
import { Button } from "../../ui/Button";
import { cx } from "../../ui/classNames";
import { Dialog } from "../../ui/Dialog";
import { Icon } from "../../ui/Icon";
import { logoFallbackLetter, toolLogo, toolLogoIsMono } from "../toolCatalog";
import type { TargetOption } from "./plan";

export interface TargetDialogProps {
  open: boolean;
  title: string;
  description: string;
  options: readonly TargetOption[];
  selectedKeys: readonly string[];
  onSelectionChange(key: string, checked: boolean): void;
  disabledReason?: string;
  busy: boolean;
  confirmLabel: string;
  emptyMessage: string;
  onClose(): void;
  onConfirm(): void;
}

function OptionIcon({ option }: { option: TargetOption }) {
  if (option.kind === "project") return <Icon name="wenjianjia" className="agent-target-dialog__icon" />;
  const tool = option.agent?.toolType ?? "";
  const logo = toolLogo(tool);
  if (!logo) {
    return (
      <span className="agent-target-dialog__icon agent-target-dialog__icon--letter" aria-hidden="true">
        {logoFallbackLetter(option.label)}
      </span>
    );
  }
  return (
    <img
      className={cx("agent-target-dialog__icon", toolLogoIsMono(tool) && "tool-logo--mono")}
      src={logo}
      alt=""
      aria-hidden="true"
    />
  );
}

export function TargetDialog(props: TargetDialogProps) {
  const { t } = useTranslation();
  const { options, selectedKeys, busy } = props;
  const selected = new Set(selectedKeys);
  const anySelected = options.some((option) => !option.disabled && selected.has(option.key));
  const mixed = options.some((o) => o.kind === "project") && options.some((o) => o.kind !== "project");
  const close = () => {
    if (!busy) props.onClose();
  };
  return (
    <Dialog
      open={props.open}
      title={props.title}
      description={props.description}
      onClose={close}
      closeDisabled={busy}
      className="agent-target-dialog"
      actions={
        <>
          <Button variant="secondary" disabled={busy} onClick={close}>
            {t("deviceSkills.cancel")}
          </Button>
          <Button variant="primary" busy={busy} disabled={!anySelected} onClick={props.onConfirm}>
            {props.confirmLabel}
          </Button>
        </>
      }
    >
      {options.length === 0 ? (
        <p className="agent-target-dialog__empty">{props.emptyMessage}</p>
      ) : (
        <div className="agent-target-dialog__options">
          {options.map((option, index) => {
            const header =
              mixed && (index === 0 || options[index - 1].kind !== option.kind)
                ? option.kind === "project"
                  ? t("deviceSkills.addSkillTargetGroupProjects")
                  : t("nav.agents")
                : null;
            const reason = option.disabled ? props.disabledReason : undefined;
            return (
              <div key={option.key}>
                {header && <div className="agent-target-dialog__group">{header}</div>}
                <label
                  className={cx("agent-target-dialog__option", option.disabled && "agent-target-dialog__option--disabled")}
                  title={reason ?? option.sublabel}
                >
                  <input
                    type="checkbox"
                    checked={selected.has(option.key)}
                    disabled={option.disabled || busy}
                    onChange={(event) => props.onSelectionChange(option.key, event.target.checked)}
                  />
                  <OptionIcon option={option} />
                  <span className="agent-target-dialog__text">
                    <span className="agent-target-dialog__label">{option.label}</span>
                    <span className="agent-target-dialog__sublabel">{reason ?? option.sublabel}</span>
                  </span>
                </label>
              </div>
            );
          })}
        </div>
      )}
    </Dialog>
  );
}
