// Whether a cloud skill can be tried in an agent without installing it, and
// the skill name as it goes into the trial and install-link texts.

import type { CloudSkillVersion, SkillManifest } from "../../cloud/records";
import type { TranslationKey } from "../../i18n";

export type TrialAvailability = "available" | "requires-install" | "unavailable";

// A version tried from its link: few and small files, no scripts, a SKILL.md.
export const TRIAL_MAX_FILES = 512;
export const TRIAL_MAX_BYTES = 16 * 1024 * 1024;
const SCRIPT_EXTENSIONS = new Set(["py", "sh", "bash", "zsh", "js", "mjs", "cjs", "ts", "rb", "pl", "ps1", "bat", "cmd"]);

export function trialManifestAllowed(manifest: SkillManifest): boolean {
  if (manifest.files.length > TRIAL_MAX_FILES || manifest.totalSize > TRIAL_MAX_BYTES) return false;
  let total = 0;
  let hasSkillMd = false;
  for (const file of manifest.files) {
    const path = file.path.replace(/\\/g, "/").toLowerCase();
    if (file.executable) return false;
    if (path.startsWith("scripts/") || path.includes("/scripts/")) return false;
    const dot = path.lastIndexOf(".");
    if (dot >= 0 && SCRIPT_EXTENSIONS.has(path.slice(dot + 1))) return false;
    total += file.size;
    if (total > TRIAL_MAX_BYTES) return false;
    if (path === "skill.md") hasSkillMd = true;
  }
  return hasSkillMd;
}

type TrialVersion = Pick<CloudSkillVersion, "remoteMode" | "moderationStatus" | "manifest">;

export function trialAvailability(lifecycleStatus: string | null | undefined, latest: TrialVersion | null | undefined): TrialAvailability {
  if (!latest) return "unavailable";
  if (lifecycleStatus && lifecycleStatus !== "active") return "unavailable";
  if (latest.moderationStatus === "pending" || latest.moderationStatus === "rejected") return "unavailable";
  if (latest.remoteMode) return latest.remoteMode === "prompt_only" ? "available" : "requires-install";
  return trialManifestAllowed(latest.manifest) ? "available" : "requires-install";
}

// The translation key of why a trial is not offered; null when it is.
export function trialDisabledReasonKey(availability: TrialAvailability): TranslationKey | null {
  if (availability === "unavailable") return "deviceSkills.trialUnavailable";
  if (availability === "requires-install") return "deviceSkills.trialRequiresInstall";
  return null;
}

const NAME_LIMIT = 40;

// A skill name safe to paste into an agent's chat: control characters become
// spaces, only letters, digits, white space and a few marks stay, runs of
// white space collapse, and at most 40 characters remain.
export function cleanSkillNameForShare(name: string): string {
  const spaced = Array.from(name, (ch) => {
    const code = ch.codePointAt(0)!;
    return code < 32 || (code >= 127 && code <= 159) ? " " : ch;
  }).join("");
  const kept = spaced.replace(/[^\p{L}\p{Nd}\s\-_.()（）「」【】,，·]/gu, "");
  return Array.from(kept.replace(/\s+/g, " ").trim()).slice(0, NAME_LIMIT).join("");
}
