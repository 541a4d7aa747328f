// How many commands that may change the library (its records or the files
// of its skills and their deployments) have settled in this window. A
// listing of the library sent before the count moved may not show such a
// change; one sent after it does. Every command counts except those known
// to leave the library as it is: the window's framework operations and the
// reads below. A scan counts only when its answer does not say that it
// left the library's records as they were.

const KEEPS_LIBRARY: ReadonlySet<string> = new Set([
  "list_library_skills",
  "get_skill_scan_state",
  "library_database_state",
  "save_skill_scan_state",
  "configure_scan_watcher",
  "canonicalize_scan_source_path",
  "get_runtime_bundle_info",
  "get_machine_name",
  "detect_skill_editors",
  "inspect_skill_manifest",
  "read_skill_file",
  "read_staged_skill_icon",
  "read_cloud_media_cache",
  "write_cloud_media_cache",
  "credential_file_paths",
  "project_copy_credentials",
  "main_window_ready",
  "record_client_event",
  "record_http_event",
  "redact_outgoing",
  "take_feature_usage_trigger",
  "send_cloud_api_request",
  "cancel_cloud_api_request",
  "load_refresh_token",
  "store_refresh_token",
  "load_queued_revokes",
  "queue_token_revoke",
  "forget_queued_revoke",
  "delete_refresh_token",
  "set_capture_shortcut",
  "set_link_shortcut",
  "notify_critical_failure",
]);

let settled = 0;

// True when the answer of `name` says it changed nothing in the library.
function leftLibraryAsItWas(name: string, answer: unknown): boolean {
  return (
    name === "scan_agents" &&
    typeof answer === "object" &&
    answer !== null &&
    (answer as { libraryChanged?: unknown }).libraryChanged === false
  );
}

// True when the command `name` cannot change the library.
export function keepsLibrary(name: string): boolean {
  return name.startsWith("plugin:") || KEEPS_LIBRARY.has(name);
}

// Counts the command `name` once `answer` settles, when it may have changed
// the library; answers `answer` unchanged.
export function countLibraryChange<T>(name: string, answer: Promise<T>): Promise<T> {
  if (keepsLibrary(name)) return answer;
  const count = () => {
    settled += 1;
  };
  const counted = (value: T) => {
    if (!leftLibraryAsItWas(name, value)) count();
  };
  answer.then(counted, count);
  return answer;
}

// The commands that may have changed the library settled so far.
export function libraryChangesSettled(): number {
  return settled;
}
