// Adding a project directory to the scan sources through the native folder
// picker: shared by the settings page and the sidebar, which report the
// outcome each in their own way.

import { canonicalizeScanSourcePath } from "../bridge/commands";
import { openDialog } from "../bridge/framework";
import { comparableSourcePath, sourcePathsOverlap } from "../shared/paths";
import { useSettingsStore } from "../state/settingsStore";

export type AddProjectOutcome =
  // No folder was chosen.
  | { kind: "cancelled" }
  // The picker or the canonical path failed.
  | { kind: "failed"; error: unknown }
  // The folder equals, contains or lies inside a listed one.
  | { kind: "duplicate"; path: string }
  | { kind: "added"; path: string };

// Asks for one folder (the picker titled `title`), makes its path canonical
// and adds it as a project source unless it overlaps a listed source (each
// compared by its canonical path, or its raw path when that fails).
export async function addProjectSource(title: string): Promise<AddProjectOutcome> {
  let canonical: string;
  try {
    const chosen = await openDialog({ directory: true, multiple: false, title });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (typeof path !== "string" || path === "") return { kind: "cancelled" };
    canonical = await canonicalizeScanSourcePath(path);
  } catch (error) {
    return { kind: "failed", error };
  }
  const candidate = comparableSourcePath(canonical);
  const current = useSettingsStore.getState().scanSources;
  const existing = await Promise.all(
    current.map((source) =>
      canonicalizeScanSourcePath(source.path).then(
        (path) => comparableSourcePath(path),
        () => comparableSourcePath(source.path),
      ),
    ),
  );
  if (existing.some((path) => sourcePathsOverlap(path, candidate))) return { kind: "duplicate", path: canonical };
  const { scanSources, setScanSources } = useSettingsStore.getState();
  setScanSources([...scanSources, { path: canonical, kind: "project" }]);
  return { kind: "added", path: canonical };
}
