import type { ReactNode } from "react";

import { cx } from "./classNames";

export type AlertVariant = "info" | "success" | "warning" | "error";

export interface AlertProps {
  variant?: AlertVariant;
  title?: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  className?: string;
}

// An error is announced as an alert, the other variants as a status.
export function Alert({ variant = "info", title, children, actions, className }: AlertProps) {
  return (
    <div className={cx("ui-alert", `ui-alert--${variant}`, className)} role={variant === "error" ? "alert" : "status"}>
      <div className="ui-alert__content">
        {title !== undefined && <div className="ui-alert__title">{title}</div>}
        {children !== undefined && <div className="ui-alert__body">{children}</div>}
      </div>
      {actions !== undefined && <div className="ui-alert__actions">{actions}</div>}
    </div>
  );
}
