import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";

import { cx } from "./classNames";
import { Field } from "./Field";
import { Icon } from "./Icon";

export interface SelectOption<T extends string> {
  value: T;
  label: string;
  display?: string;
  description?: string;
  disabled?: boolean;
}

export interface DropdownSelectProps<T extends string> {
  label?: ReactNode;
  labelHidden?: boolean;
  value: T | null | undefined;
  options: SelectOption<T>[];
  onChange(value: T): void;
  description?: ReactNode;
  error?: ReactNode;
  disabled?: boolean;
  menuClassName?: string;
  matchTriggerWidth?: boolean;
  id?: string;
  className?: string;
}

const OFFSET = 4;
const EDGE = 8;

// Index of the next enabled option from `from` in `step` direction, wrapping;
// -1 when none is enabled.
export function nextEnabled(options: { disabled?: boolean }[], from: number, step: 1 | -1): number {
  const n = options.length;
  for (let i = 1; i <= n; i++) {
    const index = (((from + step * i) % n) + n) % n;
    if (!options[index].disabled) return index;
  }
  return -1;
}

export function DropdownSelect<T extends string>({
  label,
  labelHidden,
  value,
  options,
  onChange,
  description,
  error,
  disabled = false,
  menuClassName,
  matchTriggerWidth = false,
  id,
  className,
}: DropdownSelectProps<T>) {
  const generated = useId();
  const triggerId = id ?? generated;
  const listId = `${triggerId}-list`;
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const menuRef = useRef<HTMLUListElement | null>(null);
  const selectedIndex = options.findIndex((option) => option.value === value);
  const selected = selectedIndex >= 0 ? options[selectedIndex] : undefined;

  const openMenu = () => {
    if (disabled) return;
    const start =
      selectedIndex >= 0 && !options[selectedIndex].disabled ? selectedIndex : nextEnabled(options, -1, 1);
    setActive(start);
    setOpen(true);
  };
  const close = (focusTrigger: boolean) => {
    setOpen(false);
    if (focusTrigger) triggerRef.current?.focus();
  };
  const choose = (index: number) => {
    const option = options[index];
    if (!option || option.disabled) return;
    onChange(option.value);
    close(true);
  };

  // Placed each time it opens: below the trigger, or above when it would
  // come too close to the window's bottom; right-aligned when it would
  // overflow the right edge.
  useLayoutEffect(() => {
    const trigger = triggerRef.current;
    const menu = menuRef.current;
    if (!open || !trigger || !menu) return;
    const rect = trigger.getBoundingClientRect();
    if (matchTriggerWidth) menu.style.minWidth = `${rect.width}px`;
    const height = menu.offsetHeight;
    const width = menu.offsetWidth;
    const flip = rect.bottom + OFFSET + height > window.innerHeight - EDGE;
    menu.classList.toggle("ui-dropdown-select__menu--flip-up", flip);
    menu.style.top = `${flip ? rect.top - OFFSET - height : rect.bottom + OFFSET}px`;
    const overflowRight = rect.left + width > window.innerWidth - EDGE;
    menu.style.left = `${overflowRight ? rect.right - width : rect.left}px`;
  }, [open, matchTriggerWidth]);

  useEffect(() => {
    if (!open || active < 0) return;
    const item = menuRef.current?.children[active] as HTMLElement | undefined;
    item?.scrollIntoView?.({ block: "nearest" });
  }, [open, active]);

  useEffect(() => {
    if (!open) return;
    const inside = (target: EventTarget | null) =>
      target instanceof Node && (triggerRef.current?.contains(target) || menuRef.current?.contains(target));
    const onPointerDown = (event: PointerEvent) => {
      if (!inside(event.target)) setOpen(false);
    };
    const onFocusIn = (event: FocusEvent) => {
      if (!inside(event.target)) setOpen(false);
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("focusin", onFocusIn);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("focusin", onFocusIn);
    };
  }, [open]);

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!open) {
      if (["Enter", " ", "ArrowDown", "ArrowUp"].includes(event.key)) {
        event.preventDefault();
        openMenu();
      }
      return;
    }
    switch (event.key) {
      case "ArrowDown":
      case "ArrowUp": {
        event.preventDefault();
        const next = nextEnabled(options, active < 0 ? (event.key === "ArrowDown" ? -1 : 0) : active, event.key === "ArrowDown" ? 1 : -1);
        if (next >= 0) setActive(next);
        break;
      }
      case "Home":
        event.preventDefault();
        if (nextEnabled(options, -1, 1) >= 0) setActive(nextEnabled(options, -1, 1));
        break;
      case "End":
        event.preventDefault();
        if (nextEnabled(options, options.length, -1) >= 0) setActive(nextEnabled(options, options.length, -1));
        break;
      case "Enter":
      case " ":
        event.preventDefault();
        if (active >= 0) choose(active);
        break;
      case "Escape":
        event.preventDefault();
        event.stopPropagation();
        close(true);
        break;
      case "Tab":
        setOpen(false);
        break;
    }
  };

  return (
    <Field label={label} labelHidden={labelHidden} description={description} error={error} htmlFor={triggerId} className={className}>
      <button
        ref={triggerRef}
        id={triggerId}
        type="button"
        className={cx("ui-dropdown-select", open && "ui-dropdown-select--open")}
        role="combobox"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={listId}
        aria-activedescendant={open && active >= 0 ? `${listId}-${active}` : undefined}
        aria-invalid={error ? true : undefined}
        disabled={disabled}
        onClick={() => (open ? close(false) : openMenu())}
        onKeyDown={onKeyDown}
      >
        <span className="ui-dropdown-select__value">{selected ? (selected.display ?? selected.label) : ""}</span>
        <Icon name="chevron-down-bold" className="ui-dropdown-select__chevron" />
      </button>
      {open &&
        createPortal(
          <ul ref={menuRef} id={listId} role="listbox" className={cx("ui-dropdown-select__menu", menuClassName)}>
            {options.map((option, index) => (
              <li
                key={option.value}
                id={`${listId}-${index}`}
                role="option"
                aria-selected={option.value === value}
                aria-disabled={option.disabled || undefined}
                className={cx(
                  "ui-dropdown-select__option",
                  index === active && "ui-dropdown-select__option--active",
                  option.disabled && "ui-dropdown-select__option--disabled",
                )}
                onPointerEnter={() => {
                  if (!option.disabled) setActive(index);
                }}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => choose(index)}
              >
                <span className="ui-dropdown-select__option-text">
                  <span className="ui-dropdown-select__option-label">{option.label}</span>
                  {option.description && <span className="ui-dropdown-select__option-description">{option.description}</span>}
                </span>
                {option.value === value && <Icon name="check-bold" className="ui-dropdown-select__check" />}
              </li>
            ))}
          </ul>,
          document.body,
        )}
    </Field>
  );
}
