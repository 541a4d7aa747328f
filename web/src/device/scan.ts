// The scan of agent tools and project directories: one shared scan per
// window that every caller joins or queues behind, applied to the stores.

import { useCallback, useEffect, useRef, useState } from "react";

import { scanAgents, type ScanResult } from "../bridge/commands";
import { useTranslation } from "../i18n";
import { useSettingsStore } from "../settings/store";
import { useToast } from "../ui/Toast";
import { useFailureToast } from "../ui/useFailureToast";
import { sameScanEntries, useDetectedAgentsStore, useLibraryStore } from "./libraryStore";

// The signed-in account's user id. There is no sign-in in this build, so
// scans are applied for no account.
export function signedInUserId(): string | null {
  return null;
}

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

// Runs the scan and applies its result to the stores; rejects with the
// scan's failure and then leaves every held result as it was.
async function scanAndApply(): Promise<ScanResult> {
  const library = useLibraryStore.getState();
  const metaLoad = library.ensureScanMeta();
  const result = await scanAgents(useSettingsStore.getState().scanSources);
  const skills = result.skills ?? [];
  useDetectedAgentsStore.getState().setDetectedAgents(result.agents ?? []);
  if (!sameScanEntries(useLibraryStore.getState().scannedSkills, skills)) library.setScannedSkills(skills);
  library.setScanIssues(result.issues ?? []);
  await metaLoad;
  const owner = signedInUserId();
  useLibraryStore.getState().applyScanResult(skills, owner);
  void useLibraryStore.getState().refreshLibraryViews(owner);
  return result;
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
      const scan = scanAndApply();
      inProgress = scan;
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
        if (inProgress === scan) inProgress = null;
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

// The Device Skills page's scan: a silent scan when the page opens, unless
// this account's scan is already held, and again when the account changes.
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
    const owner = ownerUserId ?? null;
    if (useLibraryStore.getState().lastScanOwnerUserId === owner && heldSkillCount > 0) return;
    latestRunScan.current({ silent: true }).catch(() => undefined);
  }, [ownerUserId, heldSkillCount]);

  return { scanning: scan.scanning, error: scan.error, runScan, iconReloadToken, markIconFilesChanged };
}
