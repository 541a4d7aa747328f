import { useEffect, useRef, useState } from "react";

import { useTranslation } from "../../i18n";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { Icon } from "../../ui/Icon";
import type { AnnouncementCampaign } from "./campaigns";

function SoundIcon({ muted }: { muted: boolean }) {
  return (
    <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.5">
      <path d="M2.5 6h2.5l3.5-3v10l-3.5-3h-2.5z" fill="currentColor" stroke="none" />
      {muted ? <path d="M11 6l3.5 4M14.5 6l-3.5 4" strokeLinecap="round" /> : <path d="M11 5.5a3.5 3.5 0 0 1 0 5M12.5 3.5a6 6 0 0 1 0 9" strokeLinecap="round" />}
    </svg>
  );
}

function Media({ media, muted }: { media: AnnouncementCampaign["media"]; muted: boolean }) {
  const video = useRef<HTMLVideoElement | null>(null);
  useEffect(() => {
    if (video.current) video.current.muted = muted;
  }, [muted]);
  if (media.kind === "video") {
    return <video ref={video} className="announcement__media-item" src={media.src} poster={media.poster} muted={muted} loop playsInline autoPlay />;
  }
  return <img className="announcement__media-item" src={media.src} alt="" />;
}

export interface AnnouncementDialogProps {
  campaigns: AnnouncementCampaign[];
  // The dialog is done: closed at any page, or the main button pressed on
  // the last (`primary` true then).
  onFinish(primary: boolean): void;
}

// The campaigns of one showing, paged one at a time.
export function AnnouncementDialog({ campaigns, onFinish }: AnnouncementDialogProps) {
  const { t } = useTranslation();
  const [index, setIndex] = useState(0);
  const [muted, setMuted] = useState(true);
  const campaign = campaigns[index];
  const count = campaigns.length;
  const last = index === count - 1;
  const title = t(campaign.titleKey);

  return (
    <Dialog open bare initialFocusPanel title={title} className="announcement" onClose={() => onFinish(false)}>
      <div className="announcement__media">
        <Media key={campaign.id} media={campaign.media} muted={muted} />
        {campaign.media.kind === "video" && (
          <button
            type="button"
            className="announcement__round announcement__mute"
            aria-label={t("announcement.toggleMute")}
            aria-pressed={!muted}
            onClick={() => setMuted((value) => !value)}
          >
            <SoundIcon muted={muted} />
          </button>
        )}
        <button type="button" className="announcement__round announcement__close" aria-label={t("common.closeDialog")} onClick={() => onFinish(false)}>
          <Icon name="x-bold" />
        </button>
      </div>
      <div className="announcement__text">
        <div className="announcement__heading">
          <h2 className="announcement__title">{title}</h2>
          {count > 1 && (
            <span className="announcement__pager">
              {index + 1}/{count}
            </span>
          )}
        </div>
        <p className="announcement__body">{t(campaign.bodyKey)}</p>
      </div>
      <div className="announcement__actions">
        {count > 1 && (
          <Button disabled={index === 0} onClick={() => setIndex((value) => value - 1)}>
            {t("announcement.prev")}
          </Button>
        )}
        <Button variant="primary" onClick={() => (last ? onFinish(true) : setIndex((value) => value + 1))}>
          {!last ? t("announcement.next") : campaign.primary ? t(campaign.primary.labelKey) : t("announcement.gotIt")}
        </Button>
      </div>
    </Dialog>
  );
}
