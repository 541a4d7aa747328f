import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from "react";

import { cx } from "./classNames";

export type ButtonVariant = "primary" | "secondary" | "danger" | "ghost";
export type ButtonSize = "small" | "medium" | "large";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  busy?: boolean;
  icon?: ReactNode;
}

// While busy the button is disabled, marked busy and shows a progress mark
// in place of its icon.
export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "secondary", size = "medium", busy = false, icon, disabled, type = "button", className, children, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={cx("ui-button", `ui-button--${variant}`, `ui-button--${size}`, className)}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      {...rest}
    >
      {busy ? <span className="ui-button__progress" aria-hidden="true" /> : icon ? <span className="ui-button__icon">{icon}</span> : null}
      {children !== undefined && children !== null && <span className="ui-button__label">{children}</span>}
    </button>
  );
});
