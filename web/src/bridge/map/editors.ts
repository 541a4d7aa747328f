// External editors a skill's directory can be opened in.

import type { NoArgs } from "./types";

// One installed editor: `id` goes back to launch_skill_editor, `label` is shown.
export interface SkillEditor {
  id: string;
  label: string;
}

export interface EditorsCommands {
  // The installed editors in the backend's fixed order; [] when none is.
  detect_skill_editors: { args: NoArgs; answer: SkillEditor[] };
  // Starts the editor on the directory and answers once it has started.
  launch_skill_editor: { args: { editorId: string; path: string }; answer: null };
}
