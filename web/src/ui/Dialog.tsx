import { useEffect, useId, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";

import { useTranslation } from "../i18n";
import { cx } from "./classNames";
import { Icon } from "./Icon";

const FOCUSABLE = [
  "button:not([disabled])",
  "[href]",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

export function focusableIn(panel: HTMLElement): HTMLElement[] {
  return Array.from(panel.querySelectorAll<HTMLElement>(FOCUSABLE));
}

// The open dialogs, oldest first: only the newest (the one on top) answers
// the keyboard, so Escape over a stacked dialog closes that one alone.
const openDialogs: object[] = [];

export interface DialogProps {
  open: boolean;
  title?: ReactNode;
  titleAccessory?: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  bare?: boolean;
  onClose?: () => void;
  closeOnEscape?: boolean;
  closeDisabled?: boolean;
  closeIcon?: ReactNode;
  initialFocusPanel?: boolean;
  className?: string;
}

// A modal dialog. While open it keeps Tab and Shift+Tab inside its panel and
// closes on Escape; closing gives focus back to where it was.
export function Dialog(props: DialogProps) {
  const {
    open,
    title,
    titleAccessory,
    description,
    children,
    actions,
    bare = false,
    closeDisabled = false,
    closeIcon,
    className,
  } = props;
  const { t } = useTranslation();
  const titleId = useId();
  const descriptionId = useId();
  const panelRef = useRef<HTMLDivElement | null>(null);
  // The handlers read the latest props; only a change of `open` re-runs the
  // opening and closing steps.
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    if (!open) return;
    const panel = panelRef.current;
    if (!panel) return;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const first = focusableIn(panel)[0];
    if (latest.current.initialFocusPanel || !first) panel.focus();
    else first.focus();

    const self = {};
    openDialogs.push(self);
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || openDialogs[openDialogs.length - 1] !== self) return;
      const { closeOnEscape = true, closeDisabled: disabledNow = false } = latest.current;
      if (event.key === "Escape") {
        if (!closeOnEscape || disabledNow) return;
        event.preventDefault();
        latest.current.onClose?.();
        return;
      }
      if (event.key !== "Tab") return;
      const items = focusableIn(panel);
      if (items.length === 0) {
        event.preventDefault();
        panel.focus();
        return;
      }
      const active = document.activeElement;
      const firstItem = items[0];
      const lastItem = items[items.length - 1];
      const outside = !(active instanceof Node) || !panel.contains(active) || active === panel;
      if (event.shiftKey && (active === firstItem || outside)) {
        event.preventDefault();
        lastItem.focus();
      } else if (!event.shiftKey && (active === lastItem || (outside && active !== panel))) {
        event.preventDefault();
        firstItem.focus();
      }
    };
    document.addEventListener("keydown", onKeyDown);
    return () => {
      openDialogs.splice(openDialogs.indexOf(self), 1);
      document.removeEventListener("keydown", onKeyDown);
      if (previous && previous.isConnected) previous.focus();
    };
  }, [open]);

  if (!open) return null;
  const hasBody = children !== undefined && children !== null && children !== false;
  return createPortal(
    <div className={cx("ui-dialog", bare && "ui-dialog--bare", className)}>
      <div
        ref={panelRef}
        className="ui-dialog__panel"
        role="dialog"
        aria-modal="true"
        aria-labelledby={!bare && title !== undefined ? titleId : undefined}
        aria-label={bare && typeof title === "string" ? title : undefined}
        aria-describedby={!bare && description !== undefined ? descriptionId : undefined}
        tabIndex={-1}
      >
        {bare ? (
          children
        ) : (
          <>
            <div className="ui-dialog__header">
              <div className="ui-dialog__heading">
                <h2 id={titleId} className="ui-dialog__title">
                  {title}
                </h2>
                {titleAccessory}
              </div>
              {description !== undefined && (
                <p id={descriptionId} className="ui-dialog__description">
                  {description}
                </p>
              )}
              <button
                type="button"
                className="ui-dialog__close"
                aria-label={t("common.closeDialog")}
                disabled={closeDisabled}
                onClick={() => latest.current.onClose?.()}
              >
                {closeIcon ?? <Icon name="x-bold" />}
              </button>
            </div>
            {hasBody && <div className="ui-dialog__body">{children}</div>}
            {actions !== undefined && actions !== null && (
              <div className={cx("ui-dialog__actions", !hasBody && "ui-dialog__actions--no-body")}>{actions}</div>
            )}
          </>
        )}
      </div>
    </div>,
    document.body,
  );
}
