import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";

import { useTranslation } from "../../i18n";
import { cx } from "../../ui/classNames";
import { findTag, MAX_SECONDARY_TAGS, PRIMARY_TAGS, secondaryTagsOf, tagLabel } from "../../shared/tagVocabulary";
import "./tagPicker.css";

export const TAG_PANEL_GAP = 8;
export const TAG_PANEL_MARGIN = 8;

export interface SkillTagPickerProps {
  value: readonly string[];
  onChange: (tags: string[]) => void;
  id?: string;
  placeholder?: string;
  level1Title?: string;
  level2Title?: string;
}

interface Rect {
  top: number;
  bottom: number;
  left: number;
}

// Above the trigger when the panel fits there with 8 px to spare at the top,
// or when it does not fit below either (then at least 8 px from the top);
// else below. The left edge follows the trigger's, kept 8 px inside the window.
export function placeTagPanel(
  trigger: Rect,
  size: { width: number; height: number },
  viewport: { width: number; height: number },
): { top: number; left: number } {
  const aboveTop = trigger.top - size.height - TAG_PANEL_GAP;
  const belowTop = trigger.bottom + TAG_PANEL_GAP;
  let top: number;
  if (aboveTop >= TAG_PANEL_MARGIN) top = aboveTop;
  else if (belowTop + size.height > viewport.height - TAG_PANEL_MARGIN) top = Math.max(TAG_PANEL_MARGIN, aboveTop);
  else top = belowTop;
  const left = Math.max(TAG_PANEL_MARGIN, Math.min(trigger.left, viewport.width - size.width - TAG_PANEL_MARGIN));
  return { top, left };
}

// Picks one primary tag and up to three of its secondary tags. Slugs outside
// the vocabulary stay in the value until the next change rebuilds the list.
export function SkillTagPicker({ value, onChange, id, placeholder, level1Title, level2Title }: SkillTagPickerProps) {
  const { locale } = useTranslation();
  const [open, setOpen] = useState(false);
  const [width, setWidth] = useState<number | null>(null);
  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const panelRef = useRef<HTMLDivElement | null>(null);
  const panelId = useId();

  const primary = value.find((slug) => findTag(slug)?.level === 1) ?? null;
  const secondaries = value.filter((slug) => findTag(slug)?.level === 2);
  const full = secondaries.length >= MAX_SECONDARY_TAGS;

  const measure = useCallback(() => {
    const trigger = triggerRef.current;
    if (trigger) setWidth(trigger.getBoundingClientRect().width);
  }, []);

  const place = useCallback(() => {
    const trigger = triggerRef.current;
    const panel = panelRef.current;
    if (!trigger || !panel) return;
    const rect = panel.getBoundingClientRect();
    const { top, left } = placeTagPanel(
      trigger.getBoundingClientRect(),
      { width: rect.width, height: rect.height },
      { width: window.innerWidth, height: window.innerHeight },
    );
    panel.style.top = `${top}px`;
    panel.style.left = `${left}px`;
    panel.style.visibility = "";
  }, []);

  const toggle = () => {
    if (!open) measure();
    setOpen(!open);
  };

  useLayoutEffect(() => {
    if (open) place();
  }, [open, place, value, width]);

  useEffect(() => {
    if (!open) return;
    const onResize = () => {
      measure();
      place();
    };
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (target && (triggerRef.current?.contains(target) || panelRef.current?.contains(target))) return;
      setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopImmediatePropagation();
      setOpen(false);
      triggerRef.current?.focus();
    };
    window.addEventListener("scroll", place, true);
    window.addEventListener("resize", onResize);
    document.addEventListener("mousedown", onPress, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("scroll", place, true);
      window.removeEventListener("resize", onResize);
      document.removeEventListener("mousedown", onPress, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [open, place, measure]);

  const choosePrimary = (slug: string) => onChange(slug === primary ? [] : [slug]);

  const toggleSecondary = (slug: string) => {
    if (!primary) return;
    if (secondaries.includes(slug)) onChange([primary, ...secondaries.filter((chosen) => chosen !== slug)]);
    else if (!full) onChange([primary, ...secondaries, slug]);
  };

  const empty = value.length === 0;
  return (
    <>
      <button
        ref={triggerRef}
        id={id}
        type="button"
        className={cx("skill-tag-picker__trigger", empty && "skill-tag-picker__trigger--empty")}
        aria-expanded={open}
        aria-controls={panelId}
        onClick={toggle}
      >
        <span className="skill-tag-picker__value">{empty ? placeholder : value.map((slug) => tagLabel(slug, locale)).join(" · ")}</span>
        <span className={cx("skill-tag-picker__chevron", open && "skill-tag-picker__chevron--open")} aria-hidden="true" />
      </button>
      {open &&
        createPortal(
          <div
            ref={panelRef}
            id={panelId}
            className="skill-tag-picker__panel"
            style={{ visibility: "hidden", width: width ?? undefined }}
          >
            <div className="skill-tag-picker__section">
              {level1Title && <div className="skill-tag-picker__title">{level1Title}</div>}
              <div className="skill-tag-picker__level1-row">
                {PRIMARY_TAGS.map((entry) => (
                  <button
                    key={entry.slug}
                    type="button"
                    className={cx("skill-tag-picker__pill", entry.slug === primary && "skill-tag-picker__pill--active")}
                    aria-pressed={entry.slug === primary}
                    onClick={() => choosePrimary(entry.slug)}
                  >
                    {tagLabel(entry.slug, locale)}
                  </button>
                ))}
              </div>
            </div>
            {primary && (
              <div className="skill-tag-picker__section">
                {level2Title && <div className="skill-tag-picker__title">{level2Title}</div>}
                {secondaryTagsOf(primary).map((entry) => {
                  const checked = secondaries.includes(entry.slug);
                  const disabled = full && !checked;
                  return (
                    <label
                      key={entry.slug}
                      className={cx("skill-tag-picker__option", disabled && "skill-tag-picker__option--disabled")}
                    >
                      <input
                        type="checkbox"
                        className="skill-tag-picker__checkbox"
                        checked={checked}
                        disabled={disabled}
                        onChange={() => toggleSecondary(entry.slug)}
                      />
                      <span className="skill-tag-picker__option-label">{tagLabel(entry.slug, locale)}</span>
                    </label>
                  );
                })}
              </div>
            )}
          </div>,
          document.body,
        )}
    </>
  );
}
