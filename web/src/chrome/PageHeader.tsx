import type { ReactNode } from "react";

import { cx } from "../ui/classNames";

export interface PageHeaderProps {
  title: ReactNode;
  eyebrow?: ReactNode;
  description?: ReactNode;
  meta?: ReactNode;
  actions?: ReactNode;
  className?: string;
}

// The first element of every page.
export function PageHeader({ title, eyebrow, description, meta, actions, className }: PageHeaderProps) {
  return (
    <header className={cx("page-header", className)}>
      <div className="page-header__text">
        {eyebrow !== undefined && <div className="page-header__eyebrow">{eyebrow}</div>}
        <h1 className="page-header__title">{title}</h1>
        {description !== undefined && <p className="page-header__description">{description}</p>}
        {meta !== undefined && <div className="page-header__meta">{meta}</div>}
      </div>
      {actions !== undefined && <div className="page-header__actions">{actions}</div>}
    </header>
  );
}
