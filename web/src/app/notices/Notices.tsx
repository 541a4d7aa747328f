// What the main window tells the user besides its pages: the announcement
// dialog for the running version's campaigns, and the banner shown while the
// app still runs from the bundle of its former name.

import { useEffect, useState } from "react";

import { useAccountDialogs } from "../../account/AccountHost";
import { getRuntimeBundleInfo } from "../../bridge/commands";
import { isDesktop } from "../../bridge/core";
import { appVersion } from "../../bridge/framework";
import { primaryBaseUrls } from "../../cloud";
import { useNavigationStore } from "../../chrome/navigation";
import { useTranslation } from "../../i18n";
import { openExternalUrl } from "../../shared/external";
import { useSettingsStore } from "../../state/settingsStore";
import { Button } from "../../ui/Button";
import { AnnouncementDialog } from "./AnnouncementDialog";
import { campaignsFor, type AnnouncementCampaign } from "./campaigns";
import { isPromptSuppressed, suppressPrompt } from "./suppressedPrompts";
import "./notices.css";

export const ANNOUNCEMENT_DELAY_MS = 1_000;
export const LEGACY_BUNDLE_PROMPT = "legacy-macos-bundle";

// Shows the campaigns not yet seen one second after the inputs settle; every
// campaign of a showing is marked seen when it finishes, however it ends.
export function Announcements() {
  const signInOpen = useAccountDialogs((state) => state.signIn !== null);
  const seen = useSettingsStore((state) => state.seenAnnouncementIds);
  const markSeen = useSettingsStore((state) => state.markAnnouncementsSeen);
  const [showing, setShowing] = useState<AnnouncementCampaign[] | null>(null);

  useEffect(() => {
    if (!isDesktop() || signInOpen || showing !== null) return;
    let cancelled = false;
    const timer = setTimeout(() => {
      appVersion().then(
        (version) => {
          if (cancelled) return;
          const campaigns = campaignsFor(version, seen);
          if (campaigns.length > 0) setShowing(campaigns);
        },
        () => undefined,
      );
    }, ANNOUNCEMENT_DELAY_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [signInOpen, seen, showing]);

  if (showing === null) return null;
  const finish = (primary: boolean) => {
    const action = primary ? showing[showing.length - 1].primary?.action : undefined;
    if (action) {
      if ("url" in action) void openExternalUrl(action.url);
      else useNavigationStore.getState().navigate(action.route);
    }
    markSeen(showing.map((campaign) => campaign.id));
    setShowing(null);
  };
  return <AnnouncementDialog campaigns={showing} onFinish={finish} />;
}

// The download section of the product website, on the cloud service's origin.
function downloadPageUrl(): string | null {
  try {
    return `${new URL(primaryBaseUrls()[0]).origin}/#download`;
  } catch {
    return null;
  }
}

export function LegacyBundleBanner() {
  const { t } = useTranslation();
  const [shown, setShown] = useState(false);

  useEffect(() => {
    if (isPromptSuppressed(LEGACY_BUNDLE_PROMPT)) return;
    let active = true;
    void getRuntimeBundleInfo().then((info) => {
      if (active && info.legacyBundle) setShown(true);
    });
    return () => {
      active = false;
    };
  }, []);

  if (!shown) return null;
  const download = downloadPageUrl();
  return (
    <div className="legacy-bundle-banner" role="status">
      <div className="legacy-bundle-banner__text">
        <div className="legacy-bundle-banner__title">{t("legacyBundle.title")}</div>
        <div className="legacy-bundle-banner__hint">{t("legacyBundle.hint")}</div>
      </div>
      <div className="legacy-bundle-banner__actions">
        {download !== null && (
          <Button size="small" onClick={() => void openExternalUrl(download)}>
            {t("legacyBundle.download")}
          </Button>
        )}
        <Button
          size="small"
          variant="ghost"
          onClick={() => {
            suppressPrompt(LEGACY_BUNDLE_PROMPT);
            setShown(false);
          }}
        >
          {t("legacyBundle.dismiss")}
        </Button>
      </div>
    </div>
  );
}
