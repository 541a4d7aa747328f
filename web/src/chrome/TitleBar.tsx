import { useEffect, useState, type MouseEvent } from "react";

import { appWindow } from "../bridge/framework";
import type { Platform } from "../boot/platform";
import { useTranslation } from "../i18n";
import { cx } from "../ui/classNames";
import { Icon } from "../ui/Icon";

const ignore = () => undefined;

// Pressing and dragging moves the window; double-clicking toggles maximisation.
function dragHandlers() {
  return {
    onMouseDown: (event: MouseEvent) => {
      if (event.button !== 0 || event.detail > 1) return;
      appWindow.startDragging().catch(ignore);
    },
    onDoubleClick: () => {
      appWindow.internalToggleMaximize().catch(ignore);
    },
  };
}

function useDocumentFocus(): boolean {
  const [focused, setFocused] = useState(() => document.hasFocus());
  useEffect(() => {
    const onFocus = () => setFocused(true);
    const onBlur = () => setFocused(false);
    window.addEventListener("focus", onFocus);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("blur", onBlur);
    };
  }, []);
  return focused;
}

function MacTitleBar() {
  const focused = useDocumentFocus();
  return (
    <div className="window-titlebar window-titlebar--macos" aria-hidden="true">
      <div className="window-titlebar__drag window-titlebar__drag--sidebar" {...dragHandlers()} />
      <div className="window-titlebar__drag window-titlebar__drag--main" {...dragHandlers()} />
      {!focused && (
        <div className="window-titlebar__lights">
          <span className="window-titlebar__light" />
          <span className="window-titlebar__light" />
          <span className="window-titlebar__light" />
        </div>
      )}
    </div>
  );
}

function StandardTitleBar() {
  const { t } = useTranslation();
  return (
    <div className="window-titlebar window-titlebar--standard" {...dragHandlers()}>
      <div className="window-titlebar__buttons" onMouseDown={(event) => event.stopPropagation()} onDoubleClick={(event) => event.stopPropagation()}>
        <button
          type="button"
          className="window-titlebar__button"
          aria-label={t("windowTitlebar.minimize")}
          onClick={() => {
            appWindow.minimize().catch(ignore);
          }}
        >
          <span className="window-titlebar__glyph window-titlebar__glyph--minimize" />
        </button>
        <button
          type="button"
          className="window-titlebar__button"
          aria-label={t("windowTitlebar.maximize")}
          onClick={() => {
            appWindow.toggleMaximize().catch(ignore);
          }}
        >
          <span className="window-titlebar__glyph window-titlebar__glyph--maximize" />
        </button>
        <button
          type="button"
          className={cx("window-titlebar__button", "window-titlebar__button--close")}
          aria-label={t("windowTitlebar.close")}
          onClick={() => {
            appWindow.close().catch(ignore);
          }}
        >
          <Icon name="x-bold" />
        </button>
      </div>
    </div>
  );
}

// On Linux the window keeps its native frame and title bar, so the page
// draws none of its own.
export function TitleBar({ platform }: { platform: Platform }) {
  if (platform === "linux") return null;
  return platform === "macos" ? <MacTitleBar /> : <StandardTitleBar />;
}
