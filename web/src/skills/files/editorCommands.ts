// The backend commands of the editor button: detecting and launching the
// external editors, and revealing a directory in the file manager.

import { invoke } from "../../bridge/core";

export { detectSkillEditors, launchSkillEditor, type SkillEditor } from "../../bridge/commands";

// Shows the path in the system file manager.
export async function openLocalPath(path: string): Promise<void> {
  await invoke("open_local_path", { path });
}
