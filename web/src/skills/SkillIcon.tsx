import { useState } from "react";

import { useTranslation } from "../i18n";
import { cx } from "../ui/classNames";
import { shownTone, skillInitial } from "../shared/iconTone";
import { isDecoded, rememberDecoded } from "./imageMemory";
import "./skills.css";

export interface SkillIconProps {
  name: string;
  tone?: number | null;
  imageUrl?: string | null;
  className?: string;
}

// The letter placeholder in the skill's tone and, when there is an image, the
// image on top of it once it has loaded.
export function SkillIcon({ name, tone, imageUrl, className }: SkillIconProps) {
  const { locale } = useTranslation();
  return (
    <span className={cx("skill-icon", className)} aria-hidden="true">
      <span className="skill-icon__glyph" data-skill-icon-tone={shownTone(tone)}>
        {skillInitial(name, locale)}
      </span>
      {imageUrl ? <SkillImage key={imageUrl} url={imageUrl} className="skill-icon__image" /> : null}
    </span>
  );
}

// An image marked `data-loaded` once decoded (at once when its URL is in the
// decoded-image memory) and `data-pending` until then; a broken image stays hidden.
export function SkillImage({
  url,
  className,
  alt = "",
  onLoad,
}: {
  url: string;
  className?: string;
  alt?: string;
  onLoad?: () => void;
}) {
  const [state, setState] = useState<"pending" | "loaded" | "failed">(() => (isDecoded(url) ? "loaded" : "pending"));
  return (
    <img
      className={className}
      src={url}
      alt={alt}
      draggable={false}
      decoding="async"
      data-loaded={state === "loaded" ? "" : undefined}
      data-pending={state === "pending" ? "" : undefined}
      data-failed={state === "failed" ? "" : undefined}
      onLoad={() => {
        rememberDecoded(url);
        setState("loaded");
        onLoad?.();
      }}
      onError={() => setState("failed")}
    />
  );
}
