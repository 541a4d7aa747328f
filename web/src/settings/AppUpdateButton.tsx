// The update button beside the account trigger at the bottom of the sidebar:
// a progress ring while an update downloads, a pill once it is ready (or,
// on a retired MSI installation, the link to the new installer), and a card
// with the release notes while the pointer or the focus is on it.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";

import { getRuntimeBundleInfo } from "../bridge/commands";
import { WINDOWS_INSTALLER_URL } from "../config/app";
import { useTranslation } from "../i18n";
import { cx } from "../ui/classNames";
import { Tooltip } from "../ui/Tooltip";
import { useErrorToast } from "../ui/useErrorToast";
import { openExternalUrl } from "../shared/external";
import { useUpdaterStore, type DownloadProgress } from "./updaterStore";
import "./updates.css";

const RADIUS = 6.5;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;
const CARD_WIDTH = 324;
const CARD_MARGIN = 12;
const CARD_GAP = 8;
const CLOSE_DELAY_MS = 120;

// The whole percent downloaded, or null without a known total.
export function downloadPercent(progress: DownloadProgress | null): number | null {
  if (!progress || progress.total === null || !(progress.total > 0)) return null;
  return Math.min(100, Math.floor((progress.downloaded / progress.total) * 100));
}

// Where the card goes: its left edge at the button's, kept inside the
// window, its bottom edge CARD_GAP above the button.
export function cardPosition(button: { left: number; top: number }, viewport: { width: number; height: number }) {
  const left = Math.max(CARD_MARGIN, Math.min(button.left, viewport.width - CARD_WIDTH - CARD_MARGIN));
  return { left, bottom: viewport.height - button.top + CARD_GAP };
}

function ProgressRing({ version, progress }: { version: string; progress: DownloadProgress | null }) {
  const { t } = useTranslation();
  const percent = downloadPercent(progress);
  const label =
    percent === null ? t("updates.downloading", { version }) : t("updates.downloadingPercent", { version, percent });
  return (
    <Tooltip content={label} placement="top">
      <span className="app-update-button app-update-button--ring" role="status" aria-label={label} tabIndex={0}>
        <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
          <circle className="app-update-button__ring-track" cx="8" cy="8" r={RADIUS} />
          <circle
            className={cx("app-update-button__ring-value", percent === null && "app-update-button__ring-value--flow")}
            cx="8"
            cy="8"
            r={RADIUS}
            strokeDasharray={percent === null ? undefined : CIRCUMFERENCE}
            strokeDashoffset={percent === null ? undefined : CIRCUMFERENCE * (1 - percent / 100)}
          />
        </svg>
      </span>
    </Tooltip>
  );
}

// Opens while the pointer or the focus is on the button or the card, and
// closes CLOSE_DELAY_MS after both are left.
function useHoverCard() {
  const [open, setOpen] = useState(false);
  const timer = useRef<number | null>(null);
  const cancel = useCallback(() => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  }, []);
  const show = useCallback(() => {
    cancel();
    setOpen(true);
  }, [cancel]);
  const hide = useCallback(() => {
    cancel();
    timer.current = window.setTimeout(() => {
      timer.current = null;
      setOpen(false);
    }, CLOSE_DELAY_MS);
  }, [cancel]);
  const close = useCallback(() => {
    cancel();
    setOpen(false);
  }, [cancel]);
  useEffect(() => cancel, [cancel]);
  return { open, show, hide, close };
}

function HoverCard({
  anchor,
  onEnter,
  onLeave,
  children,
}: {
  anchor: HTMLElement;
  onEnter(): void;
  onLeave(): void;
  children: ReactNode;
}) {
  const [position, setPosition] = useState<{ left: number; bottom: number } | null>(null);
  useLayoutEffect(() => {
    const rect = anchor.getBoundingClientRect();
    setPosition(cardPosition(rect, { width: window.innerWidth, height: window.innerHeight }));
  }, [anchor]);
  return createPortal(
    <div
      className="app-update-card"
      role="dialog"
      style={position ? { left: position.left, bottom: position.bottom } : { visibility: "hidden" }}
      onPointerEnter={onEnter}
      onPointerLeave={onLeave}
    >
      {children}
    </div>,
    document.body,
  );
}

function publishedDate(publishedAt: string | undefined, locale: string): string | null {
  if (!publishedAt) return null;
  const time = Date.parse(publishedAt);
  if (Number.isNaN(time)) return null;
  return new Intl.DateTimeFormat(locale, { dateStyle: "medium" }).format(new Date(time));
}

export function AppUpdateButton() {
  const { t, locale } = useTranslation();
  const showError = useErrorToast();
  const status = useUpdaterStore((state) => state.status);
  const ready = useUpdaterStore((state) => state.readyUpdate);
  const downloadingVersion = useUpdaterStore((state) => state.downloadingVersion);
  const progress = useUpdaterStore((state) => state.downloadProgress);
  const [msi, setMsi] = useState(false);
  const buttonRef = useRef<HTMLButtonElement | null>(null);
  const card = useHoverCard();

  useEffect(() => {
    let active = true;
    getRuntimeBundleInfo().then((info) => active && setMsi(info.installer === "msi"), () => undefined);
    return () => {
      active = false;
    };
  }, []);

  const readyVersion = ready?.version ?? null;
  const { close } = card;
  useEffect(() => {
    if (readyVersion === null) close();
  }, [readyVersion, close]);

  const hoverProps = {
    onPointerEnter: card.show,
    onPointerLeave: card.hide,
    onFocus: card.show,
    onBlur: card.hide,
  };

  if (msi) {
    const onClick = () => {
      card.close();
      // Fixed messages: the shell's own text is not shown.
      openExternalUrl(WINDOWS_INSTALLER_URL).catch(() =>
        showError(null, t("updates.downloadNewFailed"), { flow: "update-download-new" }),
      );
    };
    return (
      <>
        <button ref={buttonRef} type="button" className="app-update-button app-update-button--pill" onClick={onClick} {...hoverProps}>
          {t("updates.downloadNew")}
        </button>
        {card.open && buttonRef.current && (
          <HoverCard anchor={buttonRef.current} onEnter={card.show} onLeave={card.hide}>
            <div className="app-update-card__title">{t("updates.deprecatedTitle")}</div>
            <p className="app-update-card__notes">{t("updates.deprecatedHint")}</p>
          </HoverCard>
        )}
      </>
    );
  }

  if (status === "downloading" && downloadingVersion !== null) {
    return <ProgressRing version={downloadingVersion} progress={progress} />;
  }
  if (!ready) return null;

  const installing = status === "installing";
  const onClick = () => {
    useUpdaterStore
      .getState()
      .installReadyUpdate()
      .catch(() => showError(null, t("updates.installFailed"), { flow: "update-install" }));
  };
  const date = publishedDate(ready.publishedAt, locale);
  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        className={cx("app-update-button", "app-update-button--pill", installing && "app-update-button--busy")}
        disabled={installing}
        aria-busy={installing || undefined}
        onClick={onClick}
        {...hoverProps}
      >
        {installing && <span className="app-update-button__spinner" aria-hidden="true" />}
        {t("updates.buttonLabel")}
      </button>
      {card.open && buttonRef.current && (
        <HoverCard anchor={buttonRef.current} onEnter={card.show} onLeave={card.hide}>
          <div className="app-update-card__title">{t("updates.cardTitle", { version: ready.version })}</div>
          {date && <div className="app-update-card__date">{date}</div>}
          <p className="app-update-card__notes">{ready.releaseNotes}</p>
        </HoverCard>
      )}
    </>
  );
}
