import { useMemo, type KeyboardEvent, type MouseEvent } from "react";

import type { ManifestFile, SkillManifest } from "../bridge/map";
import { cx } from "../ui/classNames";
import { Icon } from "../ui/Icon";
import { Tooltip } from "../ui/Tooltip";
import { derivedTone } from "../shared/iconTone";
import type { CloudFileReader } from "./media";
import { SkillIcon } from "./SkillIcon";
import { useResolvedSkillIcon } from "./useSkillIcon";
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
  latestVersion: { id: string; contentHash?: string | null; manifest?: CatalogManifest | null } | null;
}

// The parts of a version's manifest an icon is read by: the declared icon
// path and the blob of each file.
export interface CatalogManifest {
  rootPath?: string | null;
  contentHash?: string | null;
  totalSize?: number | null;
  declaredIcon?: string | null;
  files: readonly { path: string; blobHash?: string | null; size?: number | null; mime?: string | null; executable?: boolean }[];
}

export interface SkillInstallCardLabels {
  add: string;
  added: string;
  versionUnavailable: string;
}

// Reads one manifest file of a cloud version (for icons kept inside the skill).
export type SkillFileReader = CloudFileReader;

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

function readableManifest(manifest: CatalogManifest | null | undefined): SkillManifest | null {
  if (!manifest) return null;
  const files: ManifestFile[] = manifest.files.flatMap((file) =>
    typeof file.blobHash === "string" && file.blobHash
      ? [{ path: file.path, blobHash: file.blobHash, size: file.size ?? 0, mime: file.mime ?? null, executable: file.executable ?? false }]
      : [],
  );
  return {
    rootPath: manifest.rootPath ?? "",
    contentHash: manifest.contentHash ?? "",
    totalSize: manifest.totalSize ?? 0,
    files,
    declaredIcon: manifest.declaredIcon ?? null,
  };
}

// The picture of a catalogue item's icon: its stored icon for the given
// space, else the file its latest version declares, read with the reader.
export function useCatalogItemIcon(item: CatalogItemView, workspaceId?: string | null, fileReader?: SkillFileReader | null): string | null {
  const source = item.latestVersion?.manifest;
  const manifest = useMemo(() => readableManifest(source), [source]);
  return useResolvedSkillIcon([
    {
      icon: typeof item.skill.icon === "string" ? item.skill.icon : null,
      declaredIcon: manifest?.declaredIcon ?? null,
      manifest,
      fileReader: fileReader ?? null,
      workspaceId: workspaceId ?? null,
      skillId: item.skill.id,
    },
  ]);
}

// A cloud skill offered for adding to this device.
export function SkillInstallCard({
  item,
  ownerLabel,
  installed,
  busy = false,
  disabled = false,
  labels,
  fileReader,
  workspaceId,
  tagLabel,
  onAdd,
  onOpen,
}: SkillInstallCardProps) {
  const { skill, latestVersion } = item;
  const iconUrl = useCatalogItemIcon(item, workspaceId, fileReader);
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
      <SkillIcon name={skill.name} tone={catalogTone(item)} imageUrl={iconUrl} />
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
