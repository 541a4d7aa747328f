// The library database's health as the main window knows it, and putting a
// damaged one right: restore the newest sound backup, scan, and load the
// page again on the restored library.

import { create } from "zustand";

import { libraryDatabaseState, restoreLibraryDatabase, type LibraryDatabaseState } from "../bridge/commands";
import { runSilentScan } from "../device/scan";

export type RecoveryPhase = "idle" | "restoring" | "scanning" | "failed";

interface LibraryDatabaseStore {
  state: LibraryDatabaseState | null;
  phase: RecoveryPhase;
  failure: unknown;
}

export const useLibraryDatabaseStore = create<LibraryDatabaseStore>()(() => ({
  state: null,
  phase: "idle",
  failure: null,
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
  useLibraryDatabaseStore.setState({ phase: "restoring", failure: null });
  try {
    await restoreLibraryDatabase();
    useLibraryDatabaseStore.setState({ phase: "scanning" });
    await runSilentScan({ afterCurrent: true }).catch(() => undefined);
  } catch (failure) {
    useLibraryDatabaseStore.setState({ phase: "failed", failure });
    await checkLibraryDatabase();
    return;
  }
  reload();
}
