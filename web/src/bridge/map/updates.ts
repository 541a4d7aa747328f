// The application updater: the release information, the signed package and
// its installation, the package cache.

import type { NoArgs } from "./types";

// What the download answers: the cached package of `version`.
export interface DownloadedAppUpdate {
  version: string;
  filePath: string;
  size?: number;
}

// The payload of "app-update-download-progress".
export interface AppUpdateProgress {
  downloaded: number;
  total?: number | null;
}

export interface UpdatesCommands {
  // The release document, passed through unchanged.
  fetch_app_release: { args: { endpoint: string }; answer: unknown };
  download_signed_app_update: { args: { endpoint: string; expectedVersion: string }; answer: DownloadedAppUpdate };
  install_signed_app_update: { args: { endpoint: string; expectedVersion: string }; answer: null };
  clear_app_update_cache: { args: NoArgs; answer: null };
}
