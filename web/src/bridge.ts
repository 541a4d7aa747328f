// The backend bridge the desktop shell injects before any page script runs.

export interface TarnixBridge {
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): void;
  emit(event: string, payload?: unknown): void;
}

declare global {
  interface Window {
    __TARNIX__?: TarnixBridge;
    __TARNIX_BOOT__?: number;
  }
}

// The bridge when the page runs inside the desktop shell, otherwise undefined.
export function getBridge(): TarnixBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TARNIX__;
}
