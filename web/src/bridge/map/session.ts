// The commands the cloud client calls: the refresh token's private file, the
// mirrors of its two logs, the redaction of what it sends, and the
// quick-capture trigger its feature-usage telemetry reads.

import type { NoArgs } from "./types";

export interface SessionCommands {
  store_refresh_token: { args: { token: string }; answer: null };
  load_refresh_token: { args: NoArgs; answer: string | null };
  // With `token`, the file is removed only while it holds exactly that token.
  delete_refresh_token: { args: { token?: string } | undefined; answer: null };
  // Refresh tokens whose revoke waits for the service, kept beside the token.
  queue_token_revoke: { args: { token: string }; answer: null };
  load_queued_revokes: { args: NoArgs; answer: string[] };
  forget_queued_revoke: { args: { token: string }; answer: null };
  record_client_event: { args: { event: object }; answer: null };
  record_http_event: { args: { event: object }; answer: null };
  // The value as it may leave the machine: the backend's one detector
  // applied by the value's structure.
  redact_outgoing: { args: { value: unknown }; answer: unknown };
  take_feature_usage_trigger: {
    args: { feature: string };
    answer: { feature: string; source: string; elapsed_ms: number } | null;
  };
}
