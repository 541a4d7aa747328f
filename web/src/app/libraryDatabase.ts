// The library database's health as the main window knows it, and putting a
// damaged one right: restore the newest sound backup, scan, and load the
// page again on the restored library.

import { create } from "zustand";

import {
  libraryDatabaseState,
  restoreLibraryDatabase,
  startNewLibraryDatabase,
  type LibraryDatabaseState,
} from "../bridge/commands";
import { runSilentScan } from "../device/scan";

export type RecoveryPhase = "idle" | "restoring" | "rebuilding" | "scanning" | "failed";

interface LibraryDatabaseStore {
  state: LibraryDatabaseState | null;
  phase: RecoveryPhase;
  failure: unknown;
  // The way forward taken last: the scan after it shows on its button.
  action: "restoring" | "rebuilding" | null;
}

export const useLibraryDatabaseStore = create<LibraryDatabaseStore>()(() => ({
  state: null,
  phase: "idle",
  failure: null,
  action: null,
}));

// Asks the backend whether the library database is damaged. A failure to
// ask leaves what is known as it is.
export async function checkLibraryDatabase(): Promise<void> {
  try {
    const state = await libraryDatabaseState();
    useLibraryDatabaseStore.setState({ state });
  } catch {
    // The next failing command asks again.
  }
}

// Restores the newest sound backup (the backend checks the database again
// first, so a restore another process finished is not repeated), scans the
// tools' folders into the restored library, then loads the page again.
export async function restoreFromBackup(reload: () => void = () => window.location.reload()): Promise<void> {
  await recover("restoring", restoreLibraryDatabase, reload);
}

// Starts a new library database (the damaged file is kept beside it under a
// dated name) and fills it again from the disk: the scan takes in the
// library folders, the tools' folders and the project folders this page
// keeps as scan sources. Nothing in those folders is changed.
export async function rebuildFromDisk(reload: () => void = () => window.location.reload()): Promise<void> {
  await recover("rebuilding", startNewLibraryDatabase, reload);
}

async function recover(
  phase: "restoring" | "rebuilding",
  step: () => Promise<unknown>,
  reload: () => void,
): Promise<void> {
  useLibraryDatabaseStore.setState({ phase, failure: null, action: phase });
  try {
    await step();
    useLibraryDatabaseStore.setState({ phase: "scanning" });
    await runSilentScan({ afterCurrent: true }).catch(() => undefined);
  } catch (failure) {
    useLibraryDatabaseStore.setState({ phase: "failed", failure });
    await checkLibraryDatabase();
    return;
  }
  reload();
}
