// One wrapper per backend command. Commands that have a browser fallback
// answer it outside the desktop app without a call.

import { invoke, invokeWithBody, isDesktop, listenEvent } from "./core";
import { decodeLibraryList } from "./libraryList";
import type {
  CommandArgs,
  LibraryCloudObservation,
  LibraryDatabaseRestore,
  LibraryDatabaseState,
  LibrarySkillView,
  RuntimeBundleInfo,
  ScanResult,
  ScanSource,
  SkillEditor,
  SkillScanState,
} from "./map";

export type {
  LibraryDatabaseRestore,
  LibraryDatabaseState,
  RuntimeBundleInfo,
  ScanResult, ScanSource, SkillEditor, SkillScanState } from "./map";

export async function mainWindowReady(): Promise<void> {
  await invoke("main_window_ready");
}

export async function openDiagnosticsConsole(): Promise<void> {
  await invoke("open_diagnostics_console");
}

export async function getRuntimeBundleInfo(): Promise<RuntimeBundleInfo> {
  const fallback: RuntimeBundleInfo = { legacyBundle: false, installer: null };
  if (!isDesktop()) return fallback;
  try {
    const info = await invoke("get_runtime_bundle_info");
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
  return invoke("scan_agents", { sources });
}

// The path trimmed and stripped of trailing "/" and "\" (the input itself if
// that leaves nothing): what a browser answers in place of the backend.
function trimmedSourcePath(path: string): string {
  const stripped = path.trim().replace(/[/\\]+$/, "");
  return stripped === "" ? path : stripped;
}

export function canonicalizeScanSourcePath(path: string): Promise<string> {
  if (!isDesktop()) return Promise.resolve(trimmedSourcePath(path));
  return invoke("canonicalize_scan_source_path", { path });
}

export function configureScanWatcher(sources: ScanSource[]): Promise<number> {
  if (!isDesktop()) return Promise.resolve(0);
  return invoke("configure_scan_watcher", { sources });
}

export function getSkillScanState(): Promise<SkillScanState> {
  if (!isDesktop()) return Promise.resolve({ firstSeen: {}, lastScanPaths: [] });
  return invoke("get_skill_scan_state");
}

export async function saveSkillScanState(state: SkillScanState): Promise<void> {
  if (!isDesktop()) return;
  await invoke("save_skill_scan_state", { firstSeen: state.firstSeen, lastScanPaths: state.lastScanPaths });
}

// The library entities with their deployments, health re-derived from the
// disk first (unless `refreshStatus` is false: as last stored); the owner's
// attribution shown only for the visible workspaces (all when null or
// left out).
export async function listLibrarySkills(
  ownerUserId: string | null,
  visibleWorkspaceIds: string[] | null | undefined,
  refreshStatus = true,
): Promise<LibrarySkillView[]> {
  const list = await invoke("list_library_skills", { refreshStatus, ownerUserId, visibleWorkspaceIds, compact: true });
  return decodeLibraryList(list);
}

export async function observeLibraryCloudVersions(observations: LibraryCloudObservation[]): Promise<void> {
  await invoke("observe_library_cloud_versions", { observations });
}

// Best effort: a failure (also outside the desktop app) is ignored.
export async function notifyCriticalFailure(title: string, message: string): Promise<void> {
  try {
    await invoke("notify_critical_failure", { title, message });
  } catch {
    // ignored by design
  }
}

export async function setCaptureShortcut(shortcut: string | null): Promise<void> {
  await invoke("set_capture_shortcut", { shortcut });
}

export async function setLinkShortcut(shortcut: string | null): Promise<void> {
  await invoke("set_link_shortcut", { shortcut });
}

// Whether the library database is damaged, and the backup a restore would
// put in its place.
export function libraryDatabaseState(): Promise<LibraryDatabaseState> {
  return invoke("library_database_state");
}

// Puts the newest sound backup in place of a damaged library database (the
// damaged file is kept beside it) and opens the library again.
export function restoreLibraryDatabase(): Promise<LibraryDatabaseRestore> {
  return invoke("restore_library_database");
}

// How far a diagnostics export is: `done` of `total` units (each source
// byte counted once redacted and once compressed).
export interface DiagnosticsExportProgress {
  done: number;
  total: number;
}

const EXPORT_PROGRESS_EVENT = "diagnostics-export-progress";

function exportProgressOf(payload: unknown): DiagnosticsExportProgress | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { done, total } = payload as Record<string, unknown>;
  if (typeof done !== "number" || typeof total !== "number" || done < 0 || total < done) return null;
  return { done, total };
}

// Writes the diagnostics bundle to `savePath`; `onProgress` hears how far
// the export is while it runs.
export async function exportDiagnostics(
  savePath: string,
  onProgress?: (progress: DiagnosticsExportProgress) => void,
): Promise<void> {
  let listening = true;
  const stop = onProgress
    ? await listenEvent(EXPORT_PROGRESS_EVENT, (payload) => {
        const progress = exportProgressOf(payload);
        if (listening && progress) onProgress(progress);
      })
    : () => undefined;
  try {
    await invoke("export_diagnostics", { savePath });
  } finally {
    listening = false;
    stop();
  }
}

// Writes `bytes` to the file at `path` (chosen by the user in the save dialog).
export async function saveExportedFile(path: string, bytes: Uint8Array): Promise<void> {
  await invoke("save_exported_file", { path, bytes: Array.from(bytes) });
}

// Moves the account's flat library entities into the folders of the spaces
// they belong to.
export async function migrateLibraryEntitiesToSpaces(ownerUserId: string): Promise<void> {
  await invoke("migrate_library_entities_to_spaces", { ownerUserId });
}

export function detectSkillEditors(): Promise<SkillEditor[]> {
  if (!isDesktop()) return Promise.resolve([]);
  return invoke("detect_skill_editors");
}

export async function launchSkillEditor(editorId: string, path: string): Promise<void> {
  await invoke("launch_skill_editor", { editorId, path });
}

export type CloudApiRequest = CommandArgs<"send_cloud_api_request">;

// Has the backend send one request to the cloud service's API (see
// send_cloud_api_request); its framed answer.
export function sendCloudApiRequest(request: CloudApiRequest, body: Uint8Array | null): Promise<Uint8Array> {
  return body === null ? invoke("send_cloud_api_request", request) : invokeWithBody("send_cloud_api_request", request, body);
}

// Ends the backend's request `requestId`.
export async function cancelCloudApiRequest(requestId: string): Promise<void> {
  await invoke("cancel_cloud_api_request", { requestId });
}

// Removes skill directories of the last saved scan; answers the removed paths.
export function uninstallSkills(paths: string[], customRoots: string[] = []): Promise<string[]> {
  return invoke("uninstall_skills", { paths, customRoots });
}
