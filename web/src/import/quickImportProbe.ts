// What the end-to-end suite reads of the quick-import window, whose page its
// driver cannot reach: asked with PROBE_EVENT, the page answers with
// STATE_EVENT carrying its text, its space choice and where its buttons and
// the open space list's options are (in the window's own pixels), so the
// suite can read it and click them as a user does. Only with the suite's
// hooks on.

import { useEffect } from "react";

import { emitEvent, listenEvent } from "../bridge/core";
import { testHooksEnabled } from "../chrome/testHooks";

const PROBE_EVENT = "e2e://quick-import/probe";
const STATE_EVENT = "e2e://quick-import/state";

function snapshot() {
  const root = document.querySelector(".quick-import");
  const rect = (element: Element) => {
    const box = element.getBoundingClientRect();
    return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
  };
  return {
    text: root instanceof HTMLElement ? root.innerText : "",
    pill: root?.classList.contains("quick-import--link") ?? false,
    space: root?.querySelector("[role='combobox']")?.textContent ?? null,
    buttons: [...(root?.querySelectorAll("button") ?? [])].map((button) => ({
      label: button.getAttribute("aria-label") ?? button.textContent ?? "",
      row: button.closest("li")?.querySelector(".quick-import__row-name")?.textContent ?? null,
      disabled: button.disabled,
      ...rect(button),
    })),
    // The open space list's options (drawn outside the window's root).
    options: [...document.querySelectorAll("[role='listbox'] [role='option']")].map((option) => ({
      label: option.textContent ?? "",
      ...rect(option),
    })),
  };
}

export function useQuickImportProbe(): void {
  useEffect(() => {
    if (!testHooksEnabled()) return;
    let remove: (() => void) | null = null;
    let active = true;
    listenEvent(PROBE_EVENT, () => void emitEvent(STATE_EVENT, snapshot()).catch(() => undefined)).then(
      (unlisten) => (active ? (remove = unlisten) : unlisten()),
      () => undefined,
    );
    return () => {
      active = false;
      remove?.();
    };
  }, []);
}
