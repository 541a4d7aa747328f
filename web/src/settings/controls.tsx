import { useId, type ReactNode } from "react";

import { cx } from "../ui/classNames";
import { Switch } from "../ui/Switch";

export function SettingsGroup({
  title,
  actions,
  children,
  className,
}: {
  title: ReactNode;
  actions?: ReactNode;
  children: ReactNode;
  className?: string;
}) {
  const id = useId();
  return (
    <section className={cx("settings-group", className)} aria-labelledby={id}>
      <div className="settings-group__header">
        <h2 id={id} className="settings-group__title">
          {title}
        </h2>
        {actions !== undefined && <div className="settings-group__actions">{actions}</div>}
      </div>
      <div className="settings-group__items">{children}</div>
    </section>
  );
}

export function SettingsCard({
  title,
  description,
  control,
  compact = false,
  className,
  titleId,
}: {
  title: ReactNode;
  description?: ReactNode;
  control?: ReactNode;
  compact?: boolean;
  className?: string;
  titleId?: string;
}) {
  return (
    <div className={cx("settings-card", compact && "settings-card--compact", className)}>
      <div className="settings-card__text">
        <div id={titleId} className="settings-card__title">
          {title}
        </div>
        {description !== undefined && <div className="settings-card__description">{description}</div>}
      </div>
      {control !== undefined && <div className="settings-card__control">{control}</div>}
    </div>
  );
}

export function SettingsSwitchCard({
  title,
  description,
  checked,
  onChange,
  disabled = false,
  busy = false,
}: {
  title: string;
  description?: string;
  checked: boolean;
  onChange(checked: boolean): void;
  disabled?: boolean;
  busy?: boolean;
}) {
  const titleId = useId();
  return (
    <SettingsCard
      className={cx("settings-switch-card", disabled && "settings-switch-card--disabled")}
      title={title}
      titleId={titleId}
      description={description}
      control={<Switch checked={checked} onChange={onChange} disabled={disabled} busy={busy} labelledBy={titleId} />}
    />
  );
}
