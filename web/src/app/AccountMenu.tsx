// The account block at the bottom of the sidebar: a trigger with the avatar
// and the account's name (or the sign-in prompt), and for a signed-in
// account the menu floating above it.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { createPortal } from "react-dom";

import { exitApp } from "../bridge/framework";
import { LOCALES, useTranslation, type Locale } from "../i18n";
import { openFeedbackForm } from "../shared/external";
import { useSettingsStore } from "../state/settingsStore";
import { useNavigationStore } from "../chrome/navigation";
import { cx } from "../ui/classNames";
import { Icon } from "../ui/Icon";
import { useToast } from "../ui/Toast";
import { Tooltip } from "../ui/Tooltip";
import { AppUpdateButton } from "../settings/AppUpdateButton";
import type { SidebarAccount } from "../account/AccountHost";

export type { SidebarAccount } from "../account/AccountHost";

export interface AccountActions {
  onRequestSignIn?(): void;
  onJoinTeam?(): void;
  onRequestSignOut?(): void;
}

export const MENU_MARGIN = 8;
export const SUBMENU_WIDTH = 180;
export const SUBMENU_CLOSE_DELAY_MS = 150;
// The submenu's padding and border, so that its first item lines up with the language item.
const MENU_PADDING = 5;

// The menu's left edge and its distance from the window's bottom: above the
// trigger, at least 8 px inside the window.
export function placeAccountMenu(trigger: { left: number; top: number }, viewportHeight: number): { left: number; bottom: number } {
  return {
    left: Math.max(MENU_MARGIN, trigger.left),
    bottom: Math.max(MENU_MARGIN, viewportHeight - trigger.top + MENU_MARGIN),
  };
}

// The language submenu opens to the left when it would not fit on the right.
export function submenuOpensLeft(menuRight: number, viewportWidth: number): boolean {
  return menuRight + MENU_MARGIN + SUBMENU_WIDTH > viewportWidth - MENU_MARGIN;
}

function Avatar({ src }: { src: string | null }) {
  return src ? (
    <img className="sidebar__avatar" src={src} alt="" draggable={false} />
  ) : (
    <span className="sidebar__avatar sidebar__avatar--placeholder" aria-hidden="true">
      <svg viewBox="0 0 24 24" width="100%" height="100%">
        <circle cx="12" cy="9.5" r="3.6" fill="currentColor" />
        <path d="M5.5 19.2c1.2-3.3 3.6-5 6.5-5s5.3 1.7 6.5 5" fill="currentColor" />
      </svg>
    </span>
  );
}

function menuItems(container: HTMLElement | null): HTMLElement[] {
  if (!container) return [];
  return Array.from(container.querySelectorAll<HTMLElement>(":scope > [role^='menuitem']"));
}

// Moves the focus among the items with wrap-around; true when the key was one of the four.
function moveFocus(event: ReactKeyboardEvent, items: HTMLElement[]): boolean {
  if (items.length === 0) return false;
  const index = items.indexOf(document.activeElement as HTMLElement);
  let next: number;
  switch (event.key) {
    case "ArrowDown":
      next = index < 0 ? 0 : (index + 1) % items.length;
      break;
    case "ArrowUp":
      next = index < 0 ? items.length - 1 : (index - 1 + items.length) % items.length;
      break;
    case "Home":
      next = 0;
      break;
    case "End":
      next = items.length - 1;
      break;
    default:
      return false;
  }
  event.preventDefault();
  items[next].focus();
  return true;
}

interface MenuProps extends AccountActions {
  // Signed out the menu holds what the tray offers (language, feedback,
  // settings, quit), so that it is reachable where no tray shows.
  signedIn: boolean;
  label: string;
  trigger: HTMLElement;
  initialFocus: "first" | "last";
  onClose(returnFocus: boolean): void;
}

function AccountMenuPanel({ signedIn, label, trigger, initialFocus, onClose, onJoinTeam, onRequestSignOut }: MenuProps) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const locale = useSettingsStore((state) => state.locale);
  const setLocale = useSettingsStore((state) => state.setLocale);
  const menuRef = useRef<HTMLDivElement | null>(null);
  const languageRef = useRef<HTMLButtonElement | null>(null);
  const submenuRef = useRef<HTMLDivElement | null>(null);
  const [submenu, setSubmenu] = useState<{ focus: boolean } | null>(null);
  const [submenuPlace, setSubmenuPlace] = useState({ left: false, top: 0 });
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const cancelSubmenuClose = () => {
    if (closeTimer.current !== undefined) clearTimeout(closeTimer.current);
    closeTimer.current = undefined;
  };
  const openSubmenu = (focus: boolean) => {
    cancelSubmenuClose();
    const menu = menuRef.current;
    if (menu) {
      setSubmenuPlace({
        left: submenuOpensLeft(menu.getBoundingClientRect().right, window.innerWidth),
        top: (languageRef.current?.offsetTop ?? 0) - MENU_PADDING,
      });
    }
    setSubmenu({ focus });
  };
  const closeSubmenu = () => {
    cancelSubmenuClose();
    setSubmenu(null);
  };
  const scheduleSubmenuClose = () => {
    cancelSubmenuClose();
    closeTimer.current = setTimeout(() => {
      closeTimer.current = undefined;
      setSubmenu(null);
    }, SUBMENU_CLOSE_DELAY_MS);
  };
  useEffect(() => cancelSubmenuClose, []);

  const place = useCallback(() => {
    const menu = menuRef.current;
    if (!menu) return;
    const { left, bottom } = placeAccountMenu(trigger.getBoundingClientRect(), window.innerHeight);
    menu.style.left = `${left}px`;
    menu.style.bottom = `${bottom}px`;
  }, [trigger]);
  useLayoutEffect(() => {
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [place]);

  useEffect(() => {
    const items = menuItems(menuRef.current);
    (initialFocus === "last" ? items[items.length - 1] : items[0])?.focus();
  }, [initialFocus]);

  useEffect(() => {
    if (!submenu?.focus) return;
    const items = menuItems(submenuRef.current);
    (items.find((item) => item.getAttribute("aria-checked") === "true") ?? items[0])?.focus();
  }, [submenu]);

  // A press or a focus outside the menu and the trigger closes it.
  useEffect(() => {
    const outside = (event: Event) => {
      const target = event.target;
      if (!(target instanceof Node)) return;
      if (menuRef.current?.contains(target) || trigger.contains(target)) return;
      onClose(false);
    };
    document.addEventListener("pointerdown", outside, true);
    document.addEventListener("focusin", outside);
    return () => {
      document.removeEventListener("pointerdown", outside, true);
      document.removeEventListener("focusin", outside);
    };
  }, [trigger, onClose]);

  const onMenuKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Tab") {
      // Back on the trigger, so that the Tab itself moves on from there.
      onClose(true);
      return;
    }
    if (event.key === "Escape") {
      event.preventDefault();
      onClose(true);
      return;
    }
    if (event.key === "ArrowRight" && document.activeElement === languageRef.current) {
      event.preventDefault();
      openSubmenu(true);
      return;
    }
    moveFocus(event, menuItems(menuRef.current));
  };

  const onSubmenuKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape" || event.key === "ArrowLeft") {
      event.preventDefault();
      event.stopPropagation();
      closeSubmenu();
      languageRef.current?.focus();
      return;
    }
    if (event.key === "Tab") return;
    if (moveFocus(event, menuItems(submenuRef.current))) event.stopPropagation();
  };

  // Pointing at or focusing another item closes the submenu.
  const otherItem = { onPointerEnter: closeSubmenu, onFocus: closeSubmenu };

  const chooseLanguage = (value: Locale) => {
    setLocale(value);
    onClose(true);
  };
  const openFeedback = () => {
    onClose(true);
    openFeedbackForm().catch(() => showToast(t("errors.network"), "error", { telemetry: { flow: "feedback" } }));
  };
  const currentLanguage = LOCALES.find((entry) => entry.value === locale)?.label ?? "";

  return (
    <div ref={menuRef} className="sidebar-account-menu" role="menu" aria-label={label} onKeyDown={onMenuKeyDown}>
      {signedIn && (
        <button
          type="button"
          role="menuitem"
          tabIndex={-1}
          className="sidebar-account-menu__item"
          {...otherItem}
          onClick={() => {
            onClose(true);
            onJoinTeam?.();
          }}
        >
          <span className="sidebar-account-menu__label">{t("nav.joinTeam")}</span>
          <span className="sidebar-account-menu__hint">{t("nav.joinTeamHint")}</span>
        </button>
      )}
      <button
        ref={languageRef}
        type="button"
        role="menuitem"
        tabIndex={-1}
        aria-haspopup="menu"
        aria-expanded={submenu !== null}
        className={cx("sidebar-account-menu__item", submenu && "sidebar-account-menu__item--open")}
        onPointerEnter={() => openSubmenu(false)}
        onPointerLeave={scheduleSubmenuClose}
        onClick={() => openSubmenu(false)}
      >
        <span className="sidebar-account-menu__label">{t("settings.languageLabel")}</span>
        <span className="sidebar-account-menu__hint">{currentLanguage} ›</span>
      </button>
      {submenu && (
        <div
          ref={submenuRef}
          className={cx("sidebar-account-menu__submenu", submenuPlace.left && "sidebar-account-menu__submenu--left")}
          style={{ top: submenuPlace.top }}
          role="menu"
          aria-label={t("settings.languageLabel")}
          onKeyDown={onSubmenuKeyDown}
          onPointerEnter={cancelSubmenuClose}
          onPointerLeave={scheduleSubmenuClose}
        >
          {LOCALES.map((entry) => (
            <button
              key={entry.value}
              type="button"
              role="menuitemradio"
              aria-checked={entry.value === locale}
              tabIndex={-1}
              className="sidebar-account-menu__item"
              onClick={() => chooseLanguage(entry.value)}
            >
              <span className="sidebar-account-menu__label">{entry.label}</span>
              {entry.value === locale && <span className="sidebar-account-menu__check">✓</span>}
            </button>
          ))}
        </div>
      )}
      <button type="button" role="menuitem" tabIndex={-1} className="sidebar-account-menu__item" {...otherItem} onClick={openFeedback}>
        <span className="sidebar-account-menu__label">{t("settings.feedbackLabel")}</span>
      </button>
      <button
        type="button"
        role="menuitem"
        tabIndex={-1}
        className="sidebar-account-menu__item"
        {...otherItem}
        onClick={() => {
          onClose(true);
          useNavigationStore.getState().navigate({ page: "settings" });
        }}
      >
        <span className="sidebar-account-menu__label">{t("nav.settings")}</span>
      </button>
      <div className="sidebar-account-menu__separator" role="separator" />
      <button
        type="button"
        role="menuitem"
        tabIndex={-1}
        className="sidebar-account-menu__item sidebar-account-menu__item--danger"
        {...otherItem}
        onClick={() => {
          onClose(true);
          if (signedIn) onRequestSignOut?.();
          else exitApp().catch(() => undefined);
        }}
      >
        <span className="sidebar-account-menu__label">{signedIn ? t("settings.logout") : t("nav.quitApp")}</span>
      </button>
    </div>
  );
}

export interface AccountBlockProps extends AccountActions {
  account: SidebarAccount | null;
  collapsed: boolean;
}

export function AccountBlock({ account, collapsed, onRequestSignIn, onJoinTeam, onRequestSignOut }: AccountBlockProps) {
  const { t } = useTranslation();
  const triggerRef = useRef<HTMLButtonElement | null>(null);
  // Signed out, the menu opens from a button of its own beside the trigger.
  const appMenuRef = useRef<HTMLButtonElement | null>(null);
  const [menu, setMenu] = useState<{ focus: "first" | "last" } | null>(null);
  const accountId = account?.id ?? null;

  // Everything closes when the account changes.
  useEffect(() => setMenu(null), [accountId]);

  const close = useCallback((returnFocus: boolean) => {
    setMenu(null);
    if (returnFocus) (appMenuRef.current ?? triggerRef.current)?.focus();
  }, []);

  const onKeyDown = (event: ReactKeyboardEvent<HTMLButtonElement>) => {
    if (!account) return;
    const focus =
      event.key === "ArrowUp" ? "last" : event.key === "ArrowDown" || event.key === "Enter" || event.key === " " ? "first" : null;
    if (!focus) return;
    event.preventDefault();
    setMenu({ focus });
  };

  const name = account ? account.displayName : t("authDialog.accountTrigger");
  const trigger = (
    <button
      ref={triggerRef}
      type="button"
      className={cx("sidebar__account-trigger", menu && "sidebar__account-trigger--open")}
      aria-haspopup={account ? "menu" : undefined}
      aria-expanded={account ? menu !== null : undefined}
      aria-label={collapsed ? name : undefined}
      onClick={() => {
        if (!account) onRequestSignIn?.();
        else setMenu((current) => (current ? null : { focus: "first" }));
      }}
      onKeyDown={onKeyDown}
    >
      <Avatar src={account?.avatarSrc ?? null} />
      <span className="sidebar__account-name">{name}</span>
    </button>
  );
  const appMenuLabel = t("nav.appMenu");
  const appMenu = account ? null : (
    <Tooltip content={appMenuLabel} placement={collapsed ? "right" : "top"}>
      <button
        ref={appMenuRef}
        type="button"
        className={cx("sidebar__app-menu", menu && "sidebar__app-menu--open")}
        aria-label={appMenuLabel}
        aria-haspopup="menu"
        aria-expanded={menu !== null}
        onClick={() => setMenu((current) => (current ? null : { focus: "first" }))}
        onKeyDown={(event) => {
          if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
          event.preventDefault();
          setMenu({ focus: event.key === "ArrowUp" ? "last" : "first" });
        }}
      >
        <Icon name="more-horizontal-bold" />
      </button>
    </Tooltip>
  );
  const menuTrigger = account ? triggerRef.current : appMenuRef.current;
  return (
    <div className={cx("sidebar__account", !account && "sidebar__account--signed-out")}>
      {collapsed ? (
        <Tooltip content={name} placement="right">
          {trigger}
        </Tooltip>
      ) : (
        trigger
      )}
      {appMenu}
      <AppUpdateButton />
      {menu &&
        menuTrigger &&
        createPortal(
          <AccountMenuPanel
            signedIn={account !== null}
            label={account ? account.displayName : appMenuLabel}
            trigger={menuTrigger}
            initialFocus={menu.focus}
            onClose={close}
            onJoinTeam={onJoinTeam}
            onRequestSignOut={onRequestSignOut}
          />,
          document.body,
        )}
    </div>
  );
}
