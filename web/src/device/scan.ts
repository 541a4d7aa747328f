// The scan of agent tools and project directories: one shared scan per
// window that every caller joins or queues behind, applied to the stores.

import { useCallback, useEffect, useRef, useState } from "react";
import { create } from "zustand";

import { scanAgents, type ScanResult } from "../bridge/commands";
import { signedInUserId } from "../cloud/signedInUser";
import { useTranslation } from "../i18n";
import { useSettingsStore } from "../state/settingsStore";
import { afterPaint } from "../ui/afterPaint";
import { useToast } from "../ui/Toast";
import { useFailureToast } from "../ui/useFailureToast";
import { afterFirstScreen } from "../state/firstScreen";
import { sameScanEntries, useDetectedAgentsStore, useLibraryStore } from "../state/libraryStore";

export { signedInUserId };

export interface ScanOptions {
  // No loading toast and no failure toast.
  silent?: boolean;
  // Wait for the scan in progress to settle, then run a new one, instead of
  // joining it.
  afterCurrent?: boolean;
}

export type ScanStatus = "idle" | "scanning" | "success" | "error";

export type RunScan = (options?: ScanOptions) => Promise<ScanResult>;

export interface SkillScan {
  scanning: boolean;
  error: string | null;
  status: ScanStatus;
  runScan: RunScan;
}

// The scan in progress in this window, shared by every caller.
let inProgress: Promise<ScanResult> | null = null;

// Whether a scan of this window runs. Together with whether one was applied
// (lastScanOwnerUserId) it tells that the first scan is still on its way:
// until then the tool list and its counts are not known, and the sidebar
// shows them as loading rather than as 0.
export const useScanRunningStore = create<{ running: boolean }>()(() => ({ running: false }));

export function useFirstScanPending(): boolean {
  const running = useScanRunningStore((state) => state.running);
  const applied = useLibraryStore((state) => state.lastScanOwnerUserId !== undefined);
  return running && !applied;
}

function sameJson(a: unknown, b: unknown): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}

// Runs the scan and applies its result to the stores; rejects with the
// scan's failure and then leaves every held result as it was.
async function scanAndApply(): Promise<ScanResult> {
  const library = useLibraryStore.getState();
  const metaLoad = library.ensureScanMeta();
  // At start the scan waits for the first screen: it would share the
  // processors with the stored library's listing for seconds.
  const result = await afterFirstScreen(() => scanAgents(useSettingsStore.getState().scanSources));
  const skills = result.skills ?? [];
  const agents = result.agents ?? [];
  const issues = result.issues ?? [];
  // Equal lists keep the held ones, so that nothing built on them is rebuilt
  // or redrawn for a device that did not change.
  if (!sameJson(useDetectedAgentsStore.getState().detectedAgents, agents)) {
    useDetectedAgentsStore.getState().setDetectedAgents(agents);
  }
  if (!sameScanEntries(useLibraryStore.getState().scannedSkills, skills)) library.setScannedSkills(skills);
  if (!sameJson(useLibraryStore.getState().scanIssues, issues)) library.setScanIssues(issues);
  await metaLoad;
  const owner = signedInUserId();
  useLibraryStore.getState().applyScanResult(skills, owner);
  // The library is listed again once the frame showing the scan is out: on
  // two cores the listing's work in the backend would slow that frame down.
  afterPaint(() => void useLibraryStore.getState().refreshLibraryViews(owner));
  return result;
}

// Starts this caller's own scan as the window's scan in progress.
function startOwnScan(): Promise<ScanResult> {
  const scan = scanAndApply();
  inProgress = scan;
  useScanRunningStore.setState({ running: true });
  const clear = () => {
    if (inProgress !== scan) return;
    inProgress = null;
    useScanRunningStore.setState({ running: false });
  };
  scan.then(clear, clear);
  return scan;
}

// A silent scan for callers that show no scan state (the directory
// watcher): joins the scan in progress, or with `afterCurrent` waits for it
// to settle and then scans again.
export async function runSilentScan({ afterCurrent = false }: { afterCurrent?: boolean } = {}): Promise<ScanResult> {
  if (inProgress) {
    if (!afterCurrent) return inProgress;
    await inProgress.catch(() => undefined);
  }
  return startOwnScan();
}

function failureText(error: unknown): string | null {
  if (typeof error === "string") return error || null;
  if (error instanceof Error) return error.message || null;
  return null;
}

export function useSkillScan(): SkillScan {
  const { t } = useTranslation();
  const { showToast, dismissToast } = useToast();
  const showFailure = useFailureToast();
  const [scanning, setScanning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState<ScanStatus>("idle");

  const runScan = useCallback<RunScan>(
    async ({ silent = false, afterCurrent = false } = {}) => {
      if (inProgress) {
        if (!afterCurrent) return inProgress;
        await inProgress.catch(() => undefined);
      }
      setScanning(true);
      setStatus("scanning");
      setError(null);
      const toast = silent ? null : showToast(t("skills.globalScanning"), "loading", { durationMs: 0 });
      const scan = startOwnScan();
      try {
        const result = await scan;
        setStatus("success");
        if (toast !== null) dismissToast(toast);
        return result;
      } catch (failure) {
        setError(failureText(failure) ?? t("scan.failed"));
        setStatus("error");
        if (toast !== null) {
          dismissToast(toast);
          showFailure(failure, "scan.failed", "local-scan");
        }
        throw failure;
      } finally {
        setScanning(false);
      }
    },
    [t, showToast, dismissToast, showFailure],
  );

  return { scanning, error, status, runScan };
}

export interface DeviceSkillScan {
  scanning: boolean;
  error: string | null;
  runScan: RunScan;
  // Changes whenever skill icons should be read again.
  iconReloadToken: number;
  markIconFilesChanged(): void;
}

// Whether the Device Skills page scans when it opens: unless this account's
// scan is already held.
export function scansOnOpen(ownerUserId: string | null, heldSkillCount: number): boolean {
  return !(useLibraryStore.getState().lastScanOwnerUserId === (ownerUserId ?? null) && heldSkillCount > 0);
}

// The Device Skills page's scan: a silent scan when the page opens (see
// scansOnOpen), and again when the account changes.
export function useDeviceSkillScan(ownerUserId: string | null, heldSkillCount: number): DeviceSkillScan {
  const scan = useSkillScan();
  const sharedRunScan = scan.runScan;
  const [iconReloadToken, setIconReloadToken] = useState(0);
  const markIconFilesChanged = useCallback(() => setIconReloadToken((token) => token + 1), []);

  const runScan = useCallback<RunScan>(
    async (options = {}) => {
      const result = await sharedRunScan(options);
      if (!options.silent) markIconFilesChanged();
      return result;
    },
    [sharedRunScan, markIconFilesChanged],
  );

  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void useLibraryStore.getState().ensureScanMeta();
  }, []);

  // The scan runs on a change of account or of the held count only, not
  // when the scan function changes with the language.
  const latestRunScan = useRef(sharedRunScan);
  useEffect(() => {
    latestRunScan.current = sharedRunScan;
  }, [sharedRunScan]);
  useEffect(() => {
    if (!scansOnOpen(ownerUserId, heldSkillCount)) return;
    latestRunScan.current({ silent: true }).catch(() => undefined);
  }, [ownerUserId, heldSkillCount]);

  return { scanning: scan.scanning, error: scan.error, runScan, iconReloadToken, markIconFilesChanged };
}
