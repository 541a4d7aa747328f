// Prompts the user asked never to see again, by id, in local storage.

export const SUPPRESSED_PROMPTS_KEY = "tarnix-suppressed-prompts";

export function suppressedPrompts(): string[] {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(SUPPRESSED_PROMPTS_KEY) ?? "null");
    return Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

export function isPromptSuppressed(id: string): boolean {
  return suppressedPrompts().includes(id);
}

export function suppressPrompt(id: string): void {
  const ids = suppressedPrompts();
  if (ids.includes(id)) return;
  try {
    localStorage.setItem(SUPPRESSED_PROMPTS_KEY, JSON.stringify([...ids, id]));
  } catch {
    // shown again next time
  }
}
