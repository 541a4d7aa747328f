import type { KeyboardEvent, MouseEvent } from "react";

import { cx } from "../ui/classNames";
import { Icon } from "../ui/Icon";
import { Tooltip } from "../ui/Tooltip";
import { derivedTone } from "./iconTone";
import { displayableIcon } from "./iconUrl";
import { SkillIcon } from "./SkillIcon";
import "./skills.css";

// The parts of a cloud catalogue item an install card shows.
export interface CatalogItemView {
  skill: {
    id: string;
    name: string;
    slug?: string | null;
    description?: string | null;
    icon?: string | null;
    iconTone?: number | null;
    tags?: readonly string[] | null;
  };
  latestVersion: { id: string; contentHash?: string | null } | null;
}

export interface SkillInstallCardLabels {
  add: string;
  added: string;
  versionUnavailable: string;
}

// Reads one manifest file of a cloud version (for icons kept inside the skill).
export type SkillFileReader = (blobHash: string) => Promise<Uint8Array>;

export interface SkillInstallCardProps {
  item: CatalogItemView;
  ownerLabel?: string | null;
  installed: boolean;
  busy?: boolean;
  disabled?: boolean;
  labels: SkillInstallCardLabels;
  fileReader?: SkillFileReader;
  workspaceId?: string | null;
  // The display name of a tag slug; the slug itself when absent.
  tagLabel?: (slug: string) => string;
  onAdd: (item: CatalogItemView) => void;
  onOpen?: (item: CatalogItemView) => void;
}

export function catalogTone(item: CatalogItemView): number {
  const tone = item.skill.iconTone;
  if (typeof tone === "number" && tone > 0) return tone;
  return derivedTone(item.latestVersion?.contentHash, item.skill.slug, item.skill.id);
}

// Labels of the first two tags and "+N" for the rest.
export function tagBadges(tags: readonly string[], label: (slug: string) => string = (slug) => slug): string[] {
  const texts = tags.slice(0, 2).map(label);
  if (tags.length > 2) texts.push(`+${tags.length - 2}`);
  return texts;
}

// A cloud skill offered for adding to this device.
export function SkillInstallCard({
  item,
  ownerLabel,
  installed,
  busy = false,
  disabled = false,
  labels,
  tagLabel,
  onAdd,
  onOpen,
}: SkillInstallCardProps) {
  const { skill, latestVersion } = item;
  const unavailable = !latestVersion;
  const addDisabled = installed || busy || disabled || unavailable;
  const addTip = unavailable ? labels.versionUnavailable : labels.add;
  const badges = tagBadges(skill.tags ?? [], tagLabel);

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      onOpen?.(item);
    }
  };
  const add = (event: MouseEvent) => {
    event.stopPropagation();
    if (!addDisabled) onAdd(item);
  };

  return (
    <article
      className={cx("skill-install-card", installed && "skill-install-card--installed")}
      role="button"
      tabIndex={0}
      aria-label={skill.name}
      onClick={() => onOpen?.(item)}
      onKeyDown={onKeyDown}
    >
      <SkillIcon name={skill.name} tone={catalogTone(item)} imageUrl={displayableIcon(skill.icon)} />
      <div className="skill-install-card__content">
        <div className="skill-install-card__heading">
          <span className="skill-install-card__name" title={skill.name}>
            {skill.name}
          </span>
          {ownerLabel && <span className="skill-install-card__owner">{ownerLabel}</span>}
        </div>
        <p className="skill-install-card__description">{skill.description || "—"}</p>
        {badges.length > 0 && (
          <div className="skill-install-card__tags">
            {badges.map((text, index) => (
              <span key={`${index}:${text}`} className="skill-card__tag">
                {text}
              </span>
            ))}
          </div>
        )}
      </div>
      <div className="skill-install-card__action">
        {installed ? (
          <Tooltip content={labels.added}>
            <span className="skill-install-card__added" role="img" aria-label={labels.added}>
              <Icon name="check-bold" />
            </span>
          </Tooltip>
        ) : (
          <Tooltip content={addTip}>
            <button
              type="button"
              className="skill-install-card__add"
              aria-label={addTip}
              aria-busy={busy || undefined}
              disabled={addDisabled}
              onClick={add}
            >
              {busy ? <span className="status-action__spinner" aria-hidden="true" /> : <Icon name="add-blod" />}
            </button>
          </Tooltip>
        )}
      </div>
    </article>
  );
}
