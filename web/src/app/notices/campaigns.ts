// The feature campaigns the announcement dialog shows, and which of them a
// running version is shown.

import type { TranslationKey } from "../../i18n";
import type { Route } from "../../chrome/navigation";
import { compareVersions } from "../../model/versions";
import captureShortcutPicture from "./capture-shortcut.svg";
import skillCoverPicture from "./skill-cover.svg";

export type AnnouncementAction = { type: "route"; route: Route } | { url: string };

export interface AnnouncementCampaign {
  id: string;
  minVersion: string;
  maxVersion?: string;
  priority?: number;
  media: { kind: "image" | "video"; src: string; poster?: string };
  titleKey: TranslationKey;
  bodyKey: TranslationKey;
  primary?: { labelKey: TranslationKey; action: AnnouncementAction };
}

export const ANNOUNCEMENT_CAMPAIGNS: readonly AnnouncementCampaign[] = [
  {
    id: "capture-shortcut",
    minVersion: "0.7.2",
    media: { kind: "image", src: captureShortcutPicture },
    titleKey: "announcement.campaign.captureShortcut.title",
    bodyKey: "announcement.campaign.captureShortcut.body",
  },
  {
    id: "skill-cover-styles",
    minVersion: "0.7.1",
    media: { kind: "image", src: skillCoverPicture },
    titleKey: "announcement.campaign.skillCover.title",
    bodyKey: "announcement.campaign.skillCover.body",
  },
];

// The campaigns for `version` not yet seen, highest priority first, the
// list's order kept among equals.
export function campaignsFor(
  version: string,
  seen: readonly string[],
  campaigns: readonly AnnouncementCampaign[] = ANNOUNCEMENT_CAMPAIGNS,
): AnnouncementCampaign[] {
  return campaigns
    .filter(
      (campaign) =>
        compareVersions(campaign.minVersion, version) <= 0 &&
        (campaign.maxVersion === undefined || compareVersions(campaign.maxVersion, version) > 0) &&
        !seen.includes(campaign.id),
    )
    .map((campaign, index) => ({ campaign, index }))
    .sort((a, b) => (b.campaign.priority ?? 0) - (a.campaign.priority ?? 0) || a.index - b.index)
    .map(({ campaign }) => campaign);
}
