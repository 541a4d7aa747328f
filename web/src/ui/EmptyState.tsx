import type { ReactNode } from "react";

import { cx } from "./classNames";
import { Icon } from "./Icon";

export interface EmptyStateProps {
  title?: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  actions?: ReactNode;
  className?: string;
}

// Icon (the kit's empty-state picture by default), title, description and
// actions, each shown only when given.
export function EmptyState({ title, description, icon, actions, className }: EmptyStateProps) {
  return (
    <div className={cx("ui-empty-state", className)}>
      <div className="ui-empty-state__icon">{icon ?? <Icon name="kongzhuangtai-light" className="ui-empty-state__picture" />}</div>
      {title !== undefined && <div className="ui-empty-state__title">{title}</div>}
      {description !== undefined && <div className="ui-empty-state__description">{description}</div>}
      {actions !== undefined && <div className="ui-empty-state__actions">{actions}</div>}
    </div>
  );
}
