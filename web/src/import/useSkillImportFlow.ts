// A host's import flow (the Personal Skills page, a team's space page, the
// quick-import window): one flow per host, its messages in the host's
// language, its target spaces and cloud state following the signed-in
// account, and the import upload as its import callback.

import type { ImportFlow, ImportFlowState, ImportTarget } from "./flow";
import type { ImportRow } from "./sources";

export interface ImportSpaceOption {
  key: string;
  label: string;
}

export interface SkillImportHostOptions {
  // "personal" or a workspace id.
  defaultSpaceKey: string;
  // The message every item fails with when no account is signed in.
  loginMessage: string;
  // The host's list refresh after an upload.
  refresh: () => unknown;
}

export interface SkillImportHost {
  flow: ImportFlow;
  state: ImportFlowState;
  rows: ImportRow[];
  spaceOptions: ImportSpaceOption[];
  resolveTarget: (spaceKey: string) => ImportTarget | null;
}

export function useSkillImportFlow(options: SkillImportHostOptions): SkillImportHost {
  void options;
  throw new Error("not built yet");
}
