// The backend commands of the editor button: detecting and launching the
// external editors, and revealing a directory in the file manager.

import { invoke, isDesktop } from "../../bridge/core";

export interface SkillEditor {
  id: string;
  label: string;
}

type UntypedInvoke = (name: string, args?: unknown) => Promise<unknown>;
const invokeCommand = invoke as unknown as UntypedInvoke;

// The editors installed on this device, in the backend's order; none
// outside the desktop app.
export async function detectSkillEditors(): Promise<SkillEditor[]> {
  if (!isDesktop()) return [];
  return (await invokeCommand("detect_skill_editors")) as SkillEditor[];
}

// Opens the directory in the editor with that id.
export async function launchSkillEditor(editorId: string, path: string): Promise<void> {
  await invokeCommand("launch_skill_editor", { editorId, path });
}

// Shows the path in the system file manager.
export async function openLocalPath(path: string): Promise<void> {
  await invoke("open_local_path", { path });
}
