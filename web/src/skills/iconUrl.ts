// An icon text the card can show as it is: a web or data address, an object
// URL, or a path of the app's own origin. Media references ("local:", "blob:"
// followed by a hash) and paths inside a skill are not.
export function displayableIcon(icon: string | null | undefined): string | null {
  const text = icon?.trim() ?? "";
  if (!text) return null;
  if (/^https?:\/\/\S+$/i.test(text) || /^data:image\//i.test(text)) return text;
  if (/^blob:[a-z][a-z0-9+.-]*:\/\//i.test(text)) return text;
  if (text.startsWith("/") && !text.startsWith("//")) return text;
  return null;
}
