import { invoke, isDesktop } from "../bridge/core";

// Writes a text to the clipboard: the shell's clipboard in the desktop app,
// else the browser's, else a selected hidden text area and the copy command.
export async function copyTextToClipboard(text: string): Promise<void> {
  const failed = () => Object.assign(new Error("clipboard-write-failed"), { name: "ClipboardWriteError" });
  if (isDesktop()) {
    try {
      await invoke("plugin:clipboard-manager|write_text", { text });
      return;
    } catch {
      throw failed();
    }
  }
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // tried below without the clipboard interface
  }
  const focused = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const area = document.createElement("textarea");
  area.value = text;
  area.readOnly = true;
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } finally {
    area.remove();
    focused?.focus();
  }
  if (!copied) throw failed();
}
