import { Fragment, memo } from "react";
import { createPortal } from "react-dom";

import { cx } from "../ui/classNames";
import { Icon } from "../ui/Icon";
import { Tooltip } from "../ui/Tooltip";
import { sameProps } from "../shared/sameProps";
import { usePopover } from "./usePopover";
import "./skills.css";

export interface SkillMenuItem {
  label: string;
  onSelect: () => void;
  disabled?: boolean;
  danger?: boolean;
  separatorBefore?: boolean;
}

export interface SkillActionsMenuProps {
  label: string;
  items: readonly SkillMenuItem[];
  className?: string;
}

function SkillActionsMenuView({ label, items, className }: SkillActionsMenuProps) {
  const { open, setOpen, toggle, triggerRef, popoverRef } = usePopover();

  // The focus goes back to the trigger before the item acts, so that a
  // dialog the item opens returns it there (and not to the page) on close.
  const choose = (item: SkillMenuItem) => {
    if (item.disabled) return;
    setOpen(false);
    triggerRef.current?.focus();
    item.onSelect();
  };

  return (
    <span className={cx("skill-actions-menu", className)}>
      <Tooltip content={label}>
        <button
          ref={triggerRef}
          type="button"
          className={cx("skill-actions-menu__trigger", open && "skill-actions-menu__trigger--open")}
          aria-label={label}
          aria-haspopup="menu"
          aria-expanded={open}
          onClick={toggle}
        >
          <Icon name="more-horizontal-bold" />
        </button>
      </Tooltip>
      {open &&
        createPortal(
          <div
            ref={popoverRef}
            className="skill-actions-menu__menu"
            role="menu"
            aria-label={label}
            style={{ visibility: "hidden" }}
          >
            {items.map((item, index) => (
              <Fragment key={`${index}:${item.label}`}>
                {item.separatorBefore && index > 0 && <div className="skill-actions-menu__separator" role="separator" />}
                <button
                  type="button"
                  role="menuitem"
                  className={cx(
                    "skill-actions-menu__item",
                    item.danger && "skill-actions-menu__item--danger",
                    item.disabled && "skill-actions-menu__item--disabled",
                  )}
                  disabled={item.disabled}
                  aria-disabled={item.disabled || undefined}
                  onClick={() => choose(item)}
                >
                  {item.label}
                </button>
              </Fragment>
            ))}
          </div>,
          document.body,
        )}
    </span>
  );
}

// The three-dot menu of a card: a trigger and, while open, the items in a
// menu placed over the page.
export const SkillActionsMenu = memo(SkillActionsMenuView, sameProps);
SkillActionsMenu.displayName = "SkillActionsMenu";
