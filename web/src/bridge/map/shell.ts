// The shell's own commands: the ready report, the packaging kind, the web
// inspector, exports, revealing a path, the capture shortcuts, notices and
// the end-to-end probes.

import type { JsonBytes, NoArgs } from "./types";

export interface RuntimeBundleInfo {
  legacyBundle: boolean;
  installer: string | null;
}

export interface ShellCommands {
  main_window_ready: { args: NoArgs; answer: null };
  open_diagnostics_console: { args: NoArgs; answer: null };
  get_runtime_bundle_info: { args: NoArgs; answer: Partial<RuntimeBundleInfo> | null };
  get_machine_name: { args: NoArgs; answer: string | null };
  save_exported_file: { args: { path: string; bytes: JsonBytes }; answer: null };
  open_local_path: { args: { path: string }; answer: null };
  export_diagnostics: { args: { savePath: string }; answer: null };
  notify_critical_failure: { args: { title: string; message: string }; answer: null };
  // null makes the backend register its default shortcut.
  set_capture_shortcut: { args: { shortcut: string | null }; answer: null };
  set_link_shortcut: { args: { shortcut: string | null }; answer: null };
  e2e_paths: { args: NoArgs; answer: null };
  e2e_macos_window_appearance: { args: NoArgs; answer: null };
  e2e_device_key: { args: NoArgs; answer: null };
}
