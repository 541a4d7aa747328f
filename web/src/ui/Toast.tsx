import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { useTranslation } from "../i18n";
import { cx } from "./classNames";
import { Icon } from "./Icon";

export type ToastVariant = "info" | "success" | "warning" | "error" | "loading";

export interface ToastAction {
  label: string;
  onClick(): void;
}

// What an error toast hands to the error-prompt telemetry.
export interface ToastTelemetry {
  flow?: string;
  code?: string;
  [key: string]: unknown;
}

export interface ToastOptions {
  durationMs?: number;
  pauseOnHover?: boolean;
  dismissible?: boolean;
  action?: ToastAction;
  telemetry?: ToastTelemetry;
}

export interface Toast {
  id: number;
  message: string;
  variant: ToastVariant;
  action?: ToastAction;
  pauseOnHover: boolean;
  dismissible: boolean;
}

export interface ToastApi {
  showToast(message: string, variant?: ToastVariant, options?: ToastOptions): number;
  dismissToast(id: number): void;
}

export const DEFAULT_TOAST_DURATION_MS = 4200;

// Every error toast is reported as an error prompt; the telemetry installs
// the reporter.
type ErrorPromptReporter = (message: string, telemetry: ToastTelemetry | undefined) => void;
let errorPromptReporter: ErrorPromptReporter | null = null;
export function setErrorPromptReporter(reporter: ErrorPromptReporter | null): void {
  errorPromptReporter = reporter;
}

const ToastContext = createContext<ToastApi | null>(null);

interface Countdown {
  timer: ReturnType<typeof setTimeout> | null;
  remaining: number;
  startedAt: number;
}

const ICONS: Record<Exclude<ToastVariant, "loading">, string> = {
  info: "clock",
  success: "check-bold",
  warning: "shengji",
  error: "x-bold",
};

export function ToastProvider({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const [toasts, setToasts] = useState<Toast[]>([]);
  const nextId = useRef(0);
  const countdowns = useRef(new Map<number, Countdown>());

  const dismissToast = useCallback((id: number) => {
    const countdown = countdowns.current.get(id);
    if (countdown?.timer) clearTimeout(countdown.timer);
    countdowns.current.delete(id);
    setToasts((list) => (list.some((toast) => toast.id === id) ? list.filter((toast) => toast.id !== id) : list));
  }, []);

  const start = useCallback(
    (id: number, ms: number) => {
      const countdown = countdowns.current.get(id) ?? { timer: null, remaining: ms, startedAt: 0 };
      countdown.remaining = ms;
      countdown.startedAt = Date.now();
      countdown.timer = setTimeout(() => dismissToast(id), ms);
      countdowns.current.set(id, countdown);
    },
    [dismissToast],
  );

  const showToast = useCallback(
    (message: string, variant: ToastVariant = "info", options: ToastOptions = {}) => {
      if (variant === "error") errorPromptReporter?.(message, options.telemetry);
      const id = nextId.current++;
      const hasAction = options.action !== undefined;
      setToasts((list) => [
        ...list,
        {
          id,
          message,
          variant,
          action: options.action,
          pauseOnHover: options.pauseOnHover ?? hasAction,
          dismissible: options.dismissible ?? hasAction,
        },
      ]);
      const duration = options.durationMs ?? DEFAULT_TOAST_DURATION_MS;
      if (duration > 0) start(id, duration);
      return id;
    },
    [start],
  );

  const pause = useCallback((id: number) => {
    const countdown = countdowns.current.get(id);
    if (!countdown?.timer) return;
    clearTimeout(countdown.timer);
    countdown.timer = null;
    countdown.remaining = Math.max(0, countdown.remaining - (Date.now() - countdown.startedAt));
  }, []);

  const resume = useCallback(
    (id: number) => {
      const countdown = countdowns.current.get(id);
      if (!countdown || countdown.timer || countdown.remaining <= 0) return;
      start(id, countdown.remaining);
    },
    [start],
  );

  useEffect(() => {
    const all = countdowns.current;
    return () => {
      for (const countdown of all.values()) if (countdown.timer) clearTimeout(countdown.timer);
      all.clear();
    };
  }, []);

  const api = useMemo(() => ({ showToast, dismissToast }), [showToast, dismissToast]);

  return (
    <ToastContext.Provider value={api}>
      {children}
      <div className="ui-toast-region" aria-live="polite" aria-label={t("common.notifications")}>
        {toasts.map((toast) => (
          <div
            key={toast.id}
            className={cx("ui-toast", `ui-toast--${toast.variant}`)}
            role={toast.variant === "error" ? "alert" : "status"}
            onPointerEnter={toast.pauseOnHover ? () => pause(toast.id) : undefined}
            onPointerLeave={toast.pauseOnHover ? () => resume(toast.id) : undefined}
            onFocus={toast.pauseOnHover ? () => pause(toast.id) : undefined}
            onBlur={
              toast.pauseOnHover
                ? (event) => {
                    const next = event.relatedTarget;
                    if (!(next instanceof Node) || !event.currentTarget.contains(next)) resume(toast.id);
                  }
                : undefined
            }
          >
            {toast.variant === "loading" ? (
              <span className="ui-toast__spinner" aria-hidden="true" />
            ) : (
              <Icon name={ICONS[toast.variant]} className="ui-toast__icon" />
            )}
            <span className="ui-toast__message">{toast.message}</span>
            {toast.action && (
              <button
                type="button"
                className="ui-toast__action"
                onClick={() => {
                  try {
                    toast.action?.onClick();
                  } catch (error) {
                    console.error(error);
                  }
                  dismissToast(toast.id);
                }}
              >
                {toast.action.label}
              </button>
            )}
            {toast.dismissible && (
              <button
                type="button"
                className="ui-toast__close"
                aria-label={t("common.closeDialog")}
                onClick={() => dismissToast(toast.id)}
              >
                <Icon name="x-bold" />
              </button>
            )}
          </div>
        ))}
      </div>
    </ToastContext.Provider>
  );
}

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error("useToast must be used inside ToastProvider");
  return api;
}
