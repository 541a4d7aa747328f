import { memo, useEffect, useState, type CSSProperties, type KeyboardEvent, type ReactNode, type SyntheticEvent } from "react";

import type { SkillDisplayStyle } from "../bridge/map";
import { countRender } from "../chrome/e2eHooks";
import { cx } from "../ui/classNames";
import { useSkillCover } from "./coverLoader";
import { isDecoded } from "./imageMemory";
import { sameProps } from "../shared/sameProps";
import { SkillIcon, SkillImage } from "./SkillIcon";
import { StatusAction, type StatusTone } from "./StatusAction";
import "./skills.css";

export type SkillCardVariant = "agent" | "project" | "library" | "cloud-personal" | "cloud-team";

export interface SkillCardAction {
  tone: StatusTone;
  busy?: boolean;
  disabled?: boolean;
  label: string;
  onClick: () => void;
}

export interface SkillCardProps {
  variant: SkillCardVariant;
  iconUrl?: string | null;
  tone?: number | null;
  coverUrl?: string | null;
  coverReference?: string | null;
  // The workspace and cloud skill a "blob:" cover belongs to.
  workspaceId?: string | null;
  cloudSkillId?: string | null;
  displayStyle?: SkillDisplayStyle | null;
  name: string;
  description: string;
  // Display labels of the skill's tags, in order (cloud variants only).
  tags?: readonly string[];
  updatedLabel?: string | null;
  versionLabel?: string | null;
  titleExtra?: ReactNode;
  titleAction?: ReactNode;
  footerLeft?: ReactNode;
  footerMiddle?: ReactNode;
  action?: SkillCardAction | null;
  menu?: ReactNode;
  pressed?: boolean;
  onOpen?: () => void;
  // Told once when the cover could not be loaded (the card then shows its icon).
  onCoverFailed?: () => void;
  className?: string;
  style?: CSSProperties;
}

const isCloud = (variant: SkillCardVariant) => variant === "cloud-personal" || variant === "cloud-team";

const present = (node: ReactNode) => node !== undefined && node !== null && node !== false && node !== "";

// Stops a click inside the action or the menu (menus render in the page
// body, but their events still pass through here) from opening the detail.
const keepInside = (event: SyntheticEvent) => event.stopPropagation();

// The badge row of the cloud variants: the first two tags, "+N" for the rest,
// the updated label and the version label.
function badgeTexts(tags: readonly string[], updated?: string | null, version?: string | null): string[] {
  const texts = tags.slice(0, 2).filter(Boolean);
  if (tags.length > 2) texts.push(`+${tags.length - 2}`);
  if (updated) texts.push(updated);
  if (version) texts.push(version);
  return texts;
}

function SkillCardView(props: SkillCardProps) {
  countRender("skill-card");
  const {
    variant,
    iconUrl,
    tone,
    coverUrl,
    coverReference,
    workspaceId,
    cloudSkillId,
    displayStyle,
    name,
    description,
    tags = [],
    updatedLabel,
    versionLabel,
    titleExtra,
    titleAction,
    footerLeft,
    footerMiddle,
    action,
    menu,
    pressed,
    onOpen,
    onCoverFailed,
    className,
    style,
  } = props;
  const cover = useSkillCover(coverUrl ? null : coverReference, workspaceId, cloudSkillId);
  const coverFailed = cover.state === "failed";
  useEffect(() => {
    if (coverFailed) onCoverFailed?.();
  }, [coverFailed, onCoverFailed]);

  const coverShown = coverUrl ?? cover.url;
  const [decodedCover, setDecodedCover] = useState<string | null>(null);
  const coverDecoded = coverShown !== null && (decodedCover === coverShown || isDecoded(coverShown));
  const coverLayout =
    (displayStyle === "cover" || displayStyle == null) &&
    (Boolean(coverUrl) || (Boolean(coverReference) && !coverFailed && (cover.url !== null || cover.state === "pending")));
  const badges = isCloud(variant) ? badgeTexts(tags, updatedLabel, versionLabel) : [];
  const hasFooter = present(footerLeft) || present(footerMiddle) || Boolean(action) || present(menu);

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      onOpen?.();
    }
  };

  return (
    <article
      className={cx("skill-card", `skill-card--${variant}`, coverLayout && "skill-card--cover", className)}
      style={style}
      role="button"
      tabIndex={0}
      aria-pressed={pressed}
      aria-label={name}
      onClick={() => onOpen?.()}
      onKeyDown={onKeyDown}
    >
      <div className="skill-card__main">
        {coverLayout ? (
          <div className="skill-card__cover" data-pending={coverDecoded ? undefined : ""}>
            {coverShown && (
              <SkillImage
                key={coverShown}
                url={coverShown}
                className="skill-card__cover-image"
                onLoad={() => setDecodedCover(coverShown)}
              />
            )}
          </div>
        ) : (
          <div className="skill-card__icon">
            <SkillIcon name={name} tone={tone} imageUrl={iconUrl} />
          </div>
        )}
        <div className="skill-card__content">
          <div className="skill-card__heading">
            <h3 className="skill-card__name" title={name}>
              {name}
            </h3>
            {present(titleExtra) && <span className="skill-card__title-extra">{titleExtra}</span>}
            {present(titleAction) && (
              <span className="skill-card__title-action" onClick={keepInside}>
                {titleAction}
              </span>
            )}
          </div>
          <p className="skill-card__description">{description}</p>
          {badges.length > 0 && (
            <div className="skill-card__badges">
              {badges.map((text, index) => (
                <span key={`${index}:${text}`} className="skill-card__tag">
                  {text}
                </span>
              ))}
            </div>
          )}
        </div>
      </div>
      {hasFooter && (
        <div className="skill-card__footer">
          {present(footerLeft) && <div className="skill-card__footer-left">{footerLeft}</div>}
          {present(footerMiddle) && <div className="skill-card__footer-middle">{footerMiddle}</div>}
          {(action || present(menu)) && (
            <div className="skill-card__footer-actions">
              {action && (
                <span className="skill-card__action" onClick={keepInside}>
                  <StatusAction
                    tone={action.tone}
                    busy={action.busy}
                    disabled={action.disabled}
                    label={action.label}
                    onClick={action.onClick}
                  />
                </span>
              )}
              {present(menu) && (
                <span className="skill-card__menu" onClick={keepInside}>
                  {menu}
                </span>
              )}
            </div>
          )}
        </div>
      )}
    </article>
  );
}

// A skill as a card. Memoised on the structure of its props, so a caller that
// rebuilds equal props renders nothing.
export const SkillCard = memo(SkillCardView, sameProps);
SkillCard.displayName = "SkillCard";

export interface FooterBadgesProps {
  texts: readonly (string | null | undefined)[];
}

// Footer badges: the texts that are not empty, or nothing.
export function FooterBadges({ texts }: FooterBadgesProps) {
  const shown = texts.filter((text): text is string => Boolean(text));
  if (shown.length === 0) return null;
  return (
    <>
      {shown.map((text, index) => (
        <span key={`${index}:${text}`} className="skill-card__badge">
          {text}
        </span>
      ))}
    </>
  );
}
