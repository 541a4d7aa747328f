import type { ReactNode } from "react";

export interface TeamImportOptions {
  defaultSpaceKey: string;
  refresh(): Promise<unknown> | void;
}

// The team page's import dialog.
export function useTeamImport(options: TeamImportOptions): { open(): void; dialog: ReactNode } {
  void options;
  return { open: () => undefined, dialog: null };
}
