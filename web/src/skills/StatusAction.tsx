import { cx } from "../ui/classNames";
import "./skills.css";

export type StatusTone = "primary" | "submit" | "success" | "warning" | "danger";

export interface StatusActionProps {
  tone: StatusTone;
  busy?: boolean;
  disabled?: boolean;
  label: string;
  onClick?: () => void;
  className?: string;
}

// A card's one action button, coloured by its tone; while busy it spins and
// cannot be pressed.
export function StatusAction({ tone, busy = false, disabled = false, label, onClick, className }: StatusActionProps) {
  return (
    <button
      type="button"
      className={cx("status-action", `status-action--${tone}`, busy && "status-action--busy", className)}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      onClick={onClick}
    >
      {busy && <span className="status-action__spinner" aria-hidden="true" />}
      <span className="status-action__label">{label}</span>
    </button>
  );
}
