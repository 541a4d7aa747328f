// The split button that opens a skill's directory (`skill-editor-launch`):
// its main part launches the current choice, the second part offers the
// file manager and every detected editor. A launch that succeeds becomes
// the saved choice.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";

import { failureWithReason } from "../../bridge/sanitize";
import { toolLogo, toolLogoIsMono } from "../../model/toolCatalog";
import { useTranslation } from "../../i18n";
import { useSettingsStore } from "../../state/settingsStore";
import { cx } from "../../ui/classNames";
import { Icon } from "../../ui/Icon";
import { Tooltip } from "../../ui/Tooltip";
import { detectSkillEditors, launchSkillEditor, openLocalPath, type SkillEditor } from "./editorCommands";

import "./files.css";

export const EXPLORER_ID = "explorer";

const MENU_GAP = 4;
const BOTTOM_MARGIN = 8;

export interface MenuRect {
  top: number;
  left: number;
  right: number;
  bottom: number;
}

// Where the menu goes (fixed position): 4 px below the anchor, or above it
// when it would come within 8 px of the window's bottom; its right edge on
// the anchor's, or its left edge on the anchor's when it would leave the
// window on the left.
export function placeEditorMenu(
  anchor: MenuRect,
  menu: { width: number; height: number },
  viewport: { width: number; height: number },
): { top: number; left: number } {
  const below = anchor.bottom + MENU_GAP;
  const top = below + menu.height > viewport.height - BOTTOM_MARGIN ? anchor.top - MENU_GAP - menu.height : below;
  const rightAligned = anchor.right - menu.width;
  return { top, left: rightAligned < 0 ? anchor.left : rightAligned };
}

interface EditorOption {
  id: string;
  label: string;
  logo: string;
}

export interface EditorLaunchButtonProps {
  path: string | null | undefined;
  // Receives the message to show when a launch fails.
  onLaunchError(message: string): void;
  className?: string;
}

function OptionPicture({ option, fallback }: { option: EditorOption; fallback: boolean }) {
  if (option.logo !== "") {
    return (
      <img
        src={option.logo}
        alt=""
        className={cx("skill-editor-launch__logo", toolLogoIsMono(option.id) && "tool-logo--mono")}
      />
    );
  }
  if (option.id === EXPLORER_ID || fallback) return <Icon name="wenjianjia" className="skill-editor-launch__glyph" />;
  // The label alone, in line with the labels that follow a picture.
  return <span className="skill-editor-launch__slot" aria-hidden="true" />;
}

export function EditorLaunchButton({ path, onLaunchError, className }: EditorLaunchButtonProps) {
  const { locale, t } = useTranslation();
  const saved = useSettingsStore((state) => state.skillEditEditorId);
  const setSaved = useSettingsStore((state) => state.setSkillEditEditorId);
  const [editors, setEditors] = useState<SkillEditor[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const launching = useRef(false);
  const mounted = useRef(true);
  const chooserRef = useRef<HTMLButtonElement | null>(null);
  const menuRef = useRef<HTMLUListElement | null>(null);

  useEffect(() => {
    mounted.current = true;
    detectSkillEditors().then(
      (list) => mounted.current && setEditors(list),
      () => mounted.current && setEditors([]),
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  useLayoutEffect(() => {
    if (!menuOpen) return;
    const place = () => {
      const anchor = chooserRef.current;
      const menu = menuRef.current;
      if (!anchor || !menu) return;
      const { top, left } = placeEditorMenu(
        anchor.getBoundingClientRect(),
        { width: menu.offsetWidth, height: menu.offsetHeight },
        { width: window.innerWidth, height: window.innerHeight },
      );
      menu.style.top = `${top}px`;
      menu.style.left = `${left}px`;
    };
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [menuOpen]);

  useEffect(() => {
    if (!menuOpen) return;
    const onPointer = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (target && (chooserRef.current?.contains(target) || menuRef.current?.contains(target))) return;
      setMenuOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      setMenuOpen(false);
      chooserRef.current?.focus();
    };
    document.addEventListener("mousedown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [menuOpen]);

  if (!path || editors === null) return null;

  const options: EditorOption[] = [
    { id: EXPLORER_ID, label: t("skillEditors.explorer"), logo: "" },
    ...editors.map((editor) => ({ id: editor.id, label: editor.label, logo: toolLogo(editor.id) })),
  ];
  const current = options.find((option) => option.id === saved) ?? options[0];

  const launch = async (option: EditorOption) => {
    if (launching.current) return;
    launching.current = true;
    setBusy(true);
    try {
      if (option.id === EXPLORER_ID) await openLocalPath(path);
      else await launchSkillEditor(option.id, path);
      setSaved(option.id);
    } catch (error) {
      // The launcher's own reason when it gave one (the editor or the file
      // manager is missing), else the general text.
      onLaunchError(failureWithReason(error, t("skillEditors.launchFailed", { editor: option.label }), locale));
    } finally {
      launching.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  return (
    <div className={cx("skill-editor-launch", className)}>
      <Tooltip content={current.label}>
        <button
          type="button"
          className="skill-editor-launch__main"
          aria-label={t("skillEditors.openWith")}
          disabled={busy}
          onClick={() => void launch(current)}
        >
          <OptionPicture option={current} fallback />
        </button>
      </Tooltip>
      <button
        ref={chooserRef}
        type="button"
        className="skill-editor-launch__choose"
        aria-label={t("skillEditors.choose")}
        aria-haspopup="menu"
        aria-expanded={menuOpen}
        disabled={busy}
        onClick={() => setMenuOpen((open) => !open)}
      >
        <Icon name="chevron-down-bold" />
      </button>
      {menuOpen &&
        createPortal(
          <ul ref={menuRef} className="skill-editor-launch__menu" role="menu" aria-label={t("skillEditors.choose")}>
            {options.map((option) => (
              <li key={option.id} role="none">
                <button
                  type="button"
                  role="menuitem"
                  className={cx(
                    "skill-editor-launch__option",
                    option.id === current.id && "skill-editor-launch__option--current",
                  )}
                  onClick={() => {
                    setMenuOpen(false);
                    void launch(option);
                  }}
                >
                  <OptionPicture option={option} fallback={false} />
                  <span className="skill-editor-launch__label">{option.label}</span>
                </button>
              </li>
            ))}
          </ul>,
          document.body,
        )}
    </div>
  );
}
