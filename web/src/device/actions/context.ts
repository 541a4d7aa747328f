// What every action family shares: the records and view of the page, the
// refresh and rescan that follow a change on disk, and the outcome toasts.

import { useCallback, useMemo, useState } from "react";

import { sanitizeFailureMessage } from "../../bridge/sanitize";
import { useTranslation, type TranslationKey } from "../../i18n";
import type { TranslationValues } from "../../i18n/translate";
import { useToast, type ToastOptions } from "../../ui/Toast";
import type { DeviceSkillRecord } from "../../model/deviceSkills";
import type { DeviceSkillView } from "./plan";

// The flow under which library outcomes report their failures.
export const LIBRARY_OUTCOME_FLOW = "device-library-outcome";

export interface ActionToasts {
  success(key: TranslationKey, values?: TranslationValues, options?: ToastOptions): void;
  warning(key: TranslationKey, values?: TranslationValues): void;
  // The error toast: the failure's safe message, else the translated fallback.
  failure(failure: unknown, fallback: TranslationKey, flow?: string, values?: TranslationValues): void;
}

export function useActionToasts(): ActionToasts {
  const { showToast } = useToast();
  const { t } = useTranslation();
  return useMemo(
    () => ({
      success: (key, values, options) => void showToast(t(key, values), "success", options),
      warning: (key, values) => void showToast(t(key, values), "warning"),
      failure: (failure, fallback, flow = LIBRARY_OUTCOME_FLOW, values) =>
        void showToast(sanitizeFailureMessage(failure, t(fallback, values), t), "error", { telemetry: { flow } }),
    }),
    [showToast, t],
  );
}

export interface ActionContext {
  records: readonly DeviceSkillRecord[];
  view: DeviceSkillView;
  ownerUserId: string | null;
  toasts: ActionToasts;
  // Reloads the records; never rejects.
  refresh(): void;
  // A silent scan queued after the current one; resolves when it settled, never rejects.
  rescan(): Promise<void>;
  clearSelection(): void;
}

// The latest state of a record the user opened a dialog for.
export function currentRecord(context: ActionContext, record: DeviceSkillRecord): DeviceSkillRecord {
  return context.records.find((candidate) => candidate.skill.id === record.skill.id) ?? record;
}

// A dialog's pending state: what it was opened for, and whether its action runs.
export interface PendingDialog<T> {
  value: T | null;
  busy: boolean;
  open(value: T): void;
  update(change: (value: T) => T): void;
  setBusy(busy: boolean): void;
  close(): void;
  // Closing as the user asks for it: refused while the action runs.
  requestClose(): void;
}

export function usePendingDialog<T>(): PendingDialog<T> {
  const [value, setValue] = useState<T | null>(null);
  const [busy, setBusy] = useState(false);
  const open = useCallback((next: T) => {
    setValue(next);
    setBusy(false);
  }, []);
  const close = useCallback(() => {
    setValue(null);
    setBusy(false);
  }, []);
  const update = useCallback((change: (value: T) => T) => setValue((old) => (old === null ? old : change(old))), []);
  return {
    value,
    busy,
    open,
    update,
    setBusy,
    close,
    requestClose: () => {
      if (!busy) close();
    },
  };
}
