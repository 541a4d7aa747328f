// One wrapper per backend command. Commands that have a browser fallback
// answer it outside the desktop app without a call.

import { invokeCommand, invokeDirect, isDesktop } from "./core";

export interface ScanSource {
  path: string;
  kind: "project";
}

export interface ScanResult {
  agents: unknown[];
  skills: unknown[];
  issues: unknown[];
}

export interface SkillScanState {
  firstSeen: Record<string, unknown>;
  lastScanPaths: string[];
}

export interface RuntimeBundleInfo {
  legacyBundle: boolean;
  installer: string | null;
}

export function mainWindowReady(): Promise<void> {
  return invokeCommand<void>("main_window_ready");
}

export function openDiagnosticsConsole(): Promise<void> {
  return invokeCommand<void>("open_diagnostics_console");
}

export async function getRuntimeBundleInfo(): Promise<RuntimeBundleInfo> {
  const fallback: RuntimeBundleInfo = { legacyBundle: false, installer: null };
  if (!isDesktop()) return fallback;
  try {
    const info = await invokeDirect<Partial<RuntimeBundleInfo> | null>("get_runtime_bundle_info");
    return {
      legacyBundle: info?.legacyBundle === true,
      installer: typeof info?.installer === "string" ? info.installer : null,
    };
  } catch {
    return fallback;
  }
}

export function scanAgents(sources: ScanSource[]): Promise<ScanResult> {
  if (!isDesktop()) return Promise.resolve({ agents: [], skills: [], issues: [] });
  return invokeCommand<ScanResult>("scan_agents", { sources });
}

// The path trimmed and stripped of trailing "/" and "\" (the input itself if
// that leaves nothing): what a browser answers in place of the backend.
function trimmedSourcePath(path: string): string {
  const stripped = path.trim().replace(/[/\\]+$/, "");
  return stripped === "" ? path : stripped;
}

export function canonicalizeScanSourcePath(path: string): Promise<string> {
  if (!isDesktop()) return Promise.resolve(trimmedSourcePath(path));
  return invokeCommand<string>("canonicalize_scan_source_path", { path });
}

export function configureScanWatcher(sources: ScanSource[]): Promise<number> {
  if (!isDesktop()) return Promise.resolve(0);
  return invokeCommand<number>("configure_scan_watcher", { sources });
}

export function getSkillScanState(): Promise<SkillScanState> {
  if (!isDesktop()) return Promise.resolve({ firstSeen: {}, lastScanPaths: [] });
  return invokeCommand<SkillScanState>("get_skill_scan_state");
}

export function saveSkillScanState(state: SkillScanState): Promise<void> {
  if (!isDesktop()) return Promise.resolve();
  return invokeCommand<void>("save_skill_scan_state", {
    firstSeen: state.firstSeen,
    lastScanPaths: state.lastScanPaths,
  });
}

// Best effort: a failure (also outside the desktop app) is ignored.
export async function notifyCriticalFailure(title: string, message: string): Promise<void> {
  try {
    await invokeCommand<void>("notify_critical_failure", { title, message });
  } catch {
    // ignored by design
  }
}

export function setCaptureShortcut(shortcut: string | null): Promise<void> {
  return invokeDirect<void>("set_capture_shortcut", { shortcut });
}

export function setLinkShortcut(shortcut: string | null): Promise<void> {
  return invokeDirect<void>("set_link_shortcut", { shortcut });
}

export function exportDiagnostics(savePath: string): Promise<void> {
  return invokeCommand<void>("export_diagnostics", { savePath });
}
