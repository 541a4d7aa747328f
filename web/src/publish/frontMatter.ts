// The hints a skill's SKILL.md front matter gives an upload: its own icon
// and slug.

export interface FrontMatterHints {
  icon?: string;
  slug?: string;
}

// How much of a SKILL.md is read for its front matter: the hints sit at its
// start, and a file of any size costs no more than this.
export const FRONT_MATTER_BYTE_LIMIT = 256 * 1024;

const SKILL_MD = /(?:^|[/\\])skill\.md$/i;

export function isSkillMdPath(path: string): boolean {
  return SKILL_MD.test(path);
}

function unquote(value: string): string {
  let text = value.trim();
  if (text.length > 0 && (text[0] === '"' || text[0] === "'")) text = text.slice(1);
  if (text.length > 0 && (text.endsWith('"') || text.endsWith("'"))) text = text.slice(0, -1);
  return text.trim();
}

export function parseFrontMatterHints(text: string): FrontMatterHints {
  const lines = text.split("\n").map((line) => (line.endsWith("\r") ? line.slice(0, -1) : line));
  if (lines.length === 0 || lines[0].trim() !== "---") return {};
  const hints: FrontMatterHints = {};
  for (let i = 1; i < lines.length; i += 1) {
    const line = lines[i];
    if (line.trim() === "---") break;
    const colon = line.indexOf(":");
    if (colon < 0) continue;
    const key = line.slice(0, colon).trim().toLowerCase();
    if (key !== "icon" && key !== "slug") continue;
    const value = unquote(line.slice(colon + 1));
    if (value !== "") hints[key] = value;
  }
  return hints;
}
