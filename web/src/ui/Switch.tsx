import { cx } from "./classNames";

export interface SwitchProps {
  checked: boolean;
  onChange(checked: boolean): void;
  disabled?: boolean;
  busy?: boolean;
  label?: string;
  labelledBy?: string;
  describedBy?: string;
}

// A toggle; it does nothing while disabled or busy.
export function Switch({ checked, onChange, disabled = false, busy = false, label, labelledBy, describedBy }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      aria-labelledby={labelledBy}
      aria-describedby={describedBy}
      aria-busy={busy || undefined}
      disabled={disabled || busy}
      className={cx("ui-switch", checked && "ui-switch--checked", busy && "ui-switch--busy")}
      onClick={() => {
        if (!disabled && !busy) onChange(!checked);
      }}
    >
      <span className="ui-switch__thumb" aria-hidden="true" />
    </button>
  );
}
