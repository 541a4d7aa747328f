import { useEffect, useMemo, useRef, useState } from "react";

import { detectPlatform } from "../boot/platform";
import { isDesktop } from "../bridge/core";
import { useTranslation } from "../i18n";
import { useToast } from "../ui/Toast";
import { recordKey, shortcutDisplayParts } from "./accelerator";

export interface ShortcutRecorderProps {
  value: string | null;
  fallback: string;
  label: string;
  // Registers the accelerator with the backend; rejects when it cannot.
  register(accelerator: string): Promise<unknown>;
  onSaved(accelerator: string): void;
}

// A read-only field with the current shortcut; clicking it records a new
// one from the next key press.
export function ShortcutRecorder({ value, fallback, label, register, onSaved }: ShortcutRecorderProps) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const platform = useMemo(() => detectPlatform(), []);
  const [recording, setRecording] = useState(false);
  const [saving, setSaving] = useState(false);
  const boxRef = useRef<HTMLDivElement | null>(null);
  const latest = useRef({ register, onSaved, saving });
  latest.current = { register, onSaved, saving };

  useEffect(() => {
    if (!recording) return;
    boxRef.current?.focus();
    let active = true;
    const stop = () => {
      if (active) setRecording(false);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (latest.current.saving) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      const result = recordKey(event);
      if (result.kind === "cancel") {
        stop();
        return;
      }
      if (result.kind === "ignore" || !isDesktop()) return;
      setSaving(true);
      latest.current.saving = true;
      latest.current.register(result.accelerator).then(
        () => {
          latest.current.onSaved(result.accelerator);
          showToast(t("quickImport.shortcutSaved"), "success");
        },
        () => {
          showToast(t("quickImport.shortcutConflict"), "error", { telemetry: { flow: "settings-shortcut" } });
        },
      ).finally(() => {
        setSaving(false);
        stop();
      });
    };
    const onPointerDown = (event: MouseEvent) => {
      if (!(event.target instanceof Node) || !boxRef.current?.contains(event.target)) stop();
    };
    const onContextMenu = (event: MouseEvent) => {
      event.preventDefault();
      stop();
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("mousedown", onPointerDown, true);
    window.addEventListener("contextmenu", onContextMenu, true);
    return () => {
      active = false;
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("mousedown", onPointerDown, true);
      window.removeEventListener("contextmenu", onContextMenu, true);
    };
  }, [recording, showToast, t]);

  const shown = shortcutDisplayParts(value ?? fallback, platform).join(" + ");
  return (
    <div className="settings-capture-shortcut">
      {recording ? (
        <div
          ref={boxRef}
          className="settings-capture-recorder"
          tabIndex={-1}
          role="status"
          aria-busy={saving || undefined}
          aria-label={label}
        >
          {t("quickImport.shortcutRecording")}
        </div>
      ) : (
        <input
          className="settings-capture-shortcut__input"
          readOnly
          value={shown}
          aria-label={label}
          onClick={() => setRecording(true)}
        />
      )}
    </div>
  );
}
