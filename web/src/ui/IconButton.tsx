import type { ButtonHTMLAttributes, ReactNode } from "react";

import { cx } from "./classNames";
import { Tooltip, type TooltipSide } from "./Tooltip";

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "children"> {
  label: string;
  icon: ReactNode;
  variant?: "ghost" | "secondary" | "danger";
  tooltipPlacement?: TooltipSide;
}

// An icon-only button whose label is both its tooltip and its accessible name.
export function IconButton({ label, icon, variant = "ghost", tooltipPlacement, className, type = "button", ...rest }: IconButtonProps) {
  return (
    <Tooltip content={label} placement={tooltipPlacement}>
      <button type={type} aria-label={label} className={cx("ui-icon-button", `ui-icon-button--${variant}`, className)} {...rest}>
        {icon}
      </button>
    </Tooltip>
  );
}
