// The texts of a space skill card that follow from the record alone.

import { formatRelativeTime, type Locale, type TranslateFn } from "../i18n";
import { primaryTagOf, tagLabel } from "../shared/tagVocabulary";

// "{time}更新" with the age of the skill's last change; none for a missing or
// unreadable date.
export function spaceSkillUpdatedLabel(
  updatedAt: string | null | undefined,
  locale: Locale,
  t: TranslateFn,
  now: number = Date.now(),
): string | null {
  if (!updatedAt) return null;
  const time = formatRelativeTime(updatedAt, locale, t("common.justNow"), now);
  return time ? t("deviceSkills.badgeUpdated", { time }) : null;
}

// The version number as written when it starts with "v" or "V", else "v "
// before it; none without a version number.
export function spaceSkillVersionLabel(versionNo: string | null | undefined): string | null {
  if (!versionNo) return null;
  return /^[vV]/.test(versionNo) ? versionNo : `v ${versionNo}`;
}

// The skill's first primary tag as the card's only chip.
export function spaceSkillTagLabels(tags: readonly string[] | null | undefined, locale: Locale): string[] {
  const primary = primaryTagOf(tags ?? []);
  return primary ? [tagLabel(primary, locale)] : [];
}
