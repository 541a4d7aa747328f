import { memo, useCallback, useEffect, useMemo, useState, type ReactNode } from "react";

import type { SkillManifest as LibraryManifest } from "../bridge/map";
import { listVersions } from "../cloud/operations/skills";
import type { SkillCatalogItem } from "../cloud/records";
import { useTranslation } from "../i18n";
import { coverAvailable, coverReferenceKind, type SkillMediaSources } from "../skills/coverLoader";
import { derivedTone } from "../shared/iconTone";
import { InstalledTargetsStrip, type InstallTargetChip } from "../skills/InstalledTargetsStrip";
import type { CloudFileReader } from "../skills/media";
import { sameProps } from "../shared/sameProps";
import { SkillActionsMenu, type SkillMenuItem } from "../skills/SkillActionsMenu";
import { SkillCard, type SkillCardVariant } from "../skills/SkillCard";
import { SkillTrialButton, type SkillTrialButtonProps } from "../skills/trials/SkillTrialButton";
import { useResolvedSkillIcon } from "../skills/useSkillIcon";
import { Icon } from "../ui/Icon";
import { Tooltip } from "../ui/Tooltip";
import "./spaceSkills.css";
import { spaceSkillTagLabels, spaceSkillUpdatedLabel, spaceSkillVersionLabel } from "./spaceSkillLabels";

export interface SpaceSkillStatusBadge {
  kind: string;
  text: string;
  title: string;
}

export type SpaceSkillTrial = SkillTrialButtonProps;

export interface SpaceSkillCardProps {
  record: SkillCatalogItem;
  variant: SkillCardVariant;
  menuLabel: string;
  menuItems?: readonly SkillMenuItem[];
  statusBadges?: readonly SpaceSkillStatusBadge[];
  trial?: SpaceSkillTrial | null;
  fileReader?: CloudFileReader | null;
  // The space the page shows; a record of its own space wins.
  workspaceId?: string | null;
  // Where this skill is installed on this device.
  deployments?: readonly InstallTargetChip[];
  // The key of the target whose deployment is being removed.
  removingTargetKey?: string | null;
  onRemoveDeployment?: (target: InstallTargetChip) => void;
  onAddDeployment?: () => void;
  onOpen?: () => void;
  // Told once when the cover could not be loaded.
  onCoverFailed?: () => void;
}

const textOf = (value: unknown): string | null => (typeof value === "string" && value.trim() !== "" ? value : null);

// The cover reference of a record when it is one the card can load: a
// "blob:" or "local:" reference.
export function spaceSkillCoverReference(record: SkillCatalogItem): string | null {
  const cover = textOf(record.skill.cover);
  return cover && coverReferenceKind(cover) ? cover : null;
}

// True when the record's card lays out its cover: it has a loadable cover
// that has not failed and asks for the cover style (or none).
export function spaceSkillShowsCover(
  record: SkillCatalogItem,
  sources: SkillMediaSources,
  pageWorkspaceId: string | null | undefined,
  failed: boolean,
): boolean {
  const style = record.skill.displayStyle;
  if (failed || (style != null && style !== "cover")) return false;
  const reference = spaceSkillCoverReference(record);
  return reference !== null && coverAvailable(reference, sources, record.skill.workspaceId || pageWorkspaceId, record.skill.id);
}

export function spaceSkillTone(record: SkillCatalogItem): number {
  const tone = record.skill.iconTone;
  if (typeof tone === "number" && tone > 0) return tone;
  return derivedTone(record.latestVersion?.contentHash, record.skill.slug, record.skill.id);
}

function StatusBadges({ badges }: { badges: readonly SpaceSkillStatusBadge[] }) {
  return (
    <>
      {badges.map((badge, index) => (
        <Tooltip key={`${index}:${badge.kind}`} content={badge.title}>
          <span className={`skill-status-badge skill-status-badge--${badge.kind}`}>{badge.text}</span>
        </Tooltip>
      ))}
    </>
  );
}

// Why a skill without a version has none, when its newest version waits
// for the space's content review or was refused by it (one read of its
// versions; nothing is said when they cannot be read).
function useWithheldReview(workspaceId: string | null, skillId: string): "pending" | "rejected" | null {
  const [review, setReview] = useState<{ key: string; status: "pending" | "rejected" | null } | null>(null);
  const key = workspaceId ? `${workspaceId}/${skillId}` : null;
  useEffect(() => {
    if (!key || !workspaceId) return;
    let current = true;
    listVersions(workspaceId, skillId).then(
      (versions) => {
        const newest = [...versions].sort((a, b) => ((a.createdAt ?? "") < (b.createdAt ?? "") ? 1 : -1))[0];
        const status = newest?.moderationStatus === "rejected" || newest?.moderationStatus === "pending" ? newest.moderationStatus : null;
        if (current) setReview({ key, status });
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [key, workspaceId, skillId]);
  return review?.key === key ? review.status : null;
}

function SpaceSkillCardView(props: SpaceSkillCardProps) {
  const { record, variant, menuLabel, menuItems = [], statusBadges = [], trial, fileReader, onCoverFailed } = props;
  const { skill, latestVersion } = record;
  const { t, locale } = useTranslation();
  const workspaceId = skill.workspaceId || props.workspaceId || null;

  const cloudManifest = latestVersion?.manifest ?? null;
  const manifest = useMemo<LibraryManifest | null>(
    () => (cloudManifest ? { ...cloudManifest, rootPath: cloudManifest.rootPath ?? "" } : null),
    [cloudManifest],
  );
  const iconUrl = useResolvedSkillIcon([
    {
      icon: textOf(skill.icon),
      declaredIcon: cloudManifest?.declaredIcon ?? null,
      fileReader: fileReader ?? null,
      manifest,
      workspaceId,
      skillId: skill.id,
    },
  ]);

  // A cover that failed to load is no longer handed to the card: it shows its icon.
  const reference = spaceSkillCoverReference(record);
  const [failedReference, setFailedReference] = useState<string | null>(null);
  const coverFailed = reference !== null && failedReference === reference;
  const handCover = reference !== null && !coverFailed;
  const coverFailedHandler = useCallback(() => {
    setFailedReference(reference);
    onCoverFailed?.();
  }, [reference, onCoverFailed]);

  // A skill left without any version (an upload cut short, a publication
  // refused) can be neither installed, tried nor opened: its card says why,
  // and the page's menu offers only its removal.
  const unavailable = latestVersion == null;
  const review = useWithheldReview(unavailable ? workspaceId : null, skill.id);
  const { onRemoveDeployment, onAddDeployment } = props;
  let footer: ReactNode = null;
  if (unavailable) {
    const reason =
      review === "rejected" ? "skills.reviewRejectedNoVersion" : review === "pending" ? "skills.reviewPendingNoVersion" : "skills.noAvailableVersion";
    footer = <span className="space-skill-card__unavailable">{t(reason)}</span>;
  } else if (onRemoveDeployment && onAddDeployment) {
    footer = (
      <InstalledTargetsStrip
        targets={props.deployments ?? []}
        folderIcon={<Icon name="wenjianjia" />}
        labels={{
          installed: t("skills.installedLabel"),
          more: t("skills.installedMoreLabel"),
          add: t("skills.addInstallTargetLabel"),
        }}
        removingKey={props.removingTargetKey ?? null}
        onRemove={onRemoveDeployment}
        onAdd={onAddDeployment}
      />
    );
  }

  return (
    <SkillCard
      variant={variant}
      iconUrl={iconUrl}
      tone={spaceSkillTone(record)}
      coverReference={handCover ? reference : null}
      workspaceId={workspaceId}
      cloudSkillId={skill.id}
      displayStyle={skill.displayStyle}
      name={skill.name}
      description={skill.description || "—"}
      tags={spaceSkillTagLabels(skill.tags, locale)}
      updatedLabel={spaceSkillUpdatedLabel(skill.updatedAt, locale, t)}
      versionLabel={spaceSkillVersionLabel(latestVersion?.versionNo)}
      titleExtra={statusBadges.length > 0 ? <StatusBadges badges={statusBadges} /> : null}
      titleAction={
        trial && !unavailable ? <SkillTrialButton busy={trial.busy} disabledReason={trial.disabledReason} onTry={trial.onTry} /> : null
      }
      footerLeft={footer}
      menu={menuItems.length > 0 ? <SkillActionsMenu label={menuLabel} items={menuItems} /> : null}
      onOpen={unavailable ? undefined : props.onOpen}
      onCoverFailed={handCover ? coverFailedHandler : undefined}
    />
  );
}

// A cloud skill of a space as a card. Memoised on the structure of its props.
export const SpaceSkillCard = memo(SpaceSkillCardView, sameProps);
SpaceSkillCard.displayName = "SpaceSkillCard";

export interface SpaceSkillsSkeletonProps {
  label: string;
  count?: number;
}

// Placeholder cards while a space's skills load.
export function SpaceSkillsSkeleton({ label, count = 6 }: SpaceSkillsSkeletonProps) {
  return (
    <ul className="space-skills-skeleton" role="status" aria-label={label}>
      {Array.from({ length: Math.max(0, count) }, (_, index) => (
        <li key={index} className="space-skills-skeleton__card" aria-hidden="true">
          <span className="space-skills-skeleton__icon" />
          <span className="space-skills-skeleton__line space-skills-skeleton__line--title" />
          <span className="space-skills-skeleton__line space-skills-skeleton__line--meta" />
          <span className="space-skills-skeleton__line space-skills-skeleton__line--footer" />
        </li>
      ))}
    </ul>
  );
}
