import { useCallback, useMemo, useRef, useState } from "react";

import type { SkillCatalogItem } from "../cloud/records";
import { useSkillMediaSources } from "../skills/coverLoader";
import type { InstallTargetChip } from "../skills/InstalledTargetsStrip";
import type { CloudFileReader } from "../skills/media";
import type { SkillMenuItem } from "../skills/SkillActionsMenu";
import type { SkillCardVariant } from "../skills/SkillCard";
import { CLOUD_SKILL_CARD_UNIT_HEIGHT, SkillCardMasonry } from "../skills/SkillCardMasonry";
import {
  SpaceSkillCard,
  spaceSkillCoverReference,
  spaceSkillShowsCover,
  type SpaceSkillStatusBadge,
  type SpaceSkillTrial,
} from "./SpaceSkillCard";

export interface SpaceSkillGridProps {
  records: readonly SkillCatalogItem[];
  variant: SkillCardVariant;
  menuLabel: string;
  fileReader?: CloudFileReader | null;
  workspaceId?: string | null;
  menuItems?: (record: SkillCatalogItem) => readonly SkillMenuItem[];
  statusBadges?: (record: SkillCatalogItem) => readonly SpaceSkillStatusBadge[];
  trial?: (record: SkillCatalogItem) => SpaceSkillTrial | null | undefined;
  // This device's deployments, by cloud skill id.
  deployments?: Readonly<Record<string, readonly InstallTargetChip[]>>;
  // "skillId:targetKey" of the deployment being removed.
  removingTarget?: string | null;
  onRemoveDeployment?: (record: SkillCatalogItem, target: InstallTargetChip) => void;
  onAddDeployment?: (record: SkillCatalogItem) => void;
  onOpen?: (record: SkillCatalogItem) => void;
  className?: string;
}

// The target key a card of this skill is removing: what follows "skillId:"
// in the removing text, when it starts so.
export function removingTargetOf(removing: string | null | undefined, skillId: string): string | null {
  const prefix = `${skillId}:`;
  return removing && removing.startsWith(prefix) ? removing.slice(prefix.length) : null;
}

interface Bound {
  open: () => void;
  add: () => void;
  remove: (target: InstallTargetChip) => void;
  coverFailed: () => void;
  tryIt: () => void;
  select: Map<number, () => void>;
}

const NO_TARGETS: readonly InstallTargetChip[] = [];

// One card per record of a space, in record order, in the masonry. The
// handlers given to a card stay the same from render to render and reach the
// latest record and caller, so equal records render no card again.
export function SpaceSkillGrid(props: SpaceSkillGridProps) {
  const { records, variant, menuLabel, fileReader, workspaceId, deployments, removingTarget, className } = props;
  const sources = useSkillMediaSources();
  const [failedCovers, setFailedCovers] = useState<ReadonlyMap<string, string>>(() => new Map());

  const latest = useRef({ props, byId: new Map<string, SkillCatalogItem>() });
  latest.current.props = props;
  const byId = new Map<string, SkillCatalogItem>();
  for (const record of records) byId.set(record.skill.id, record);
  latest.current.byId = byId;

  const bound = useRef(new Map<string, Bound>());
  const handlersOf = useCallback((id: string): Bound => {
    let entry = bound.current.get(id);
    if (entry) return entry;
    const call = (act: (record: SkillCatalogItem) => void) => {
      const record = latest.current.byId.get(id);
      if (record) act(record);
    };
    entry = {
      open: () => call((record) => latest.current.props.onOpen?.(record)),
      add: () => call((record) => latest.current.props.onAddDeployment?.(record)),
      remove: (target) => call((record) => latest.current.props.onRemoveDeployment?.(record, target)),
      coverFailed: () =>
        call((record) => {
          const reference = spaceSkillCoverReference(record);
          if (reference === null) return;
          setFailedCovers((previous) =>
            previous.get(id) === reference ? previous : new Map(previous).set(id, reference),
          );
        }),
      tryIt: () => call((record) => latest.current.props.trial?.(record)?.onTry()),
      select: new Map(),
    };
    bound.current.set(id, entry);
    return entry;
  }, []);

  const keys = useMemo(() => records.map((record) => record.skill.id), [records]);
  const weights = useMemo(
    () =>
      records.map((record) => {
        const failed = failedCovers.get(record.skill.id) === spaceSkillCoverReference(record);
        return spaceSkillShowsCover(record, sources, workspaceId, failed) ? 2 : 1;
      }),
    [records, failedCovers, sources, workspaceId],
  );

  // Menu items whose choice reaches the caller's latest items.
  const boundItems = (entry: Bound, id: string, items: readonly SkillMenuItem[] | undefined) =>
    items?.map((item, index) => {
      let select = entry.select.get(index);
      if (!select) {
        select = () => {
          const record = latest.current.byId.get(id);
          const current = record ? latest.current.props.menuItems?.(record)[index] : undefined;
          if (current && !current.disabled) current.onSelect();
        };
        entry.select.set(index, select);
      }
      return { ...item, onSelect: select };
    });

  const withDeployments = Boolean(props.onRemoveDeployment && props.onAddDeployment);
  const renderCard = (index: number) => {
    const record = records[index];
    const id = record.skill.id;
    const entry = handlersOf(id);
    const trial = props.trial?.(record);
    return (
      <SpaceSkillCard
        record={record}
        variant={variant}
        menuLabel={menuLabel}
        menuItems={boundItems(entry, id, props.menuItems?.(record))}
        statusBadges={props.statusBadges?.(record)}
        trial={trial ? { busy: trial.busy, disabledReason: trial.disabledReason, onTry: entry.tryIt } : null}
        fileReader={fileReader}
        workspaceId={workspaceId}
        deployments={deployments?.[id] ?? NO_TARGETS}
        removingTargetKey={removingTargetOf(removingTarget, id)}
        onRemoveDeployment={withDeployments ? entry.remove : undefined}
        onAddDeployment={withDeployments ? entry.add : undefined}
        onOpen={entry.open}
        onCoverFailed={entry.coverFailed}
      />
    );
  };

  return (
    <SkillCardMasonry
      className={className}
      keys={keys}
      weights={weights}
      unitHeight={CLOUD_SKILL_CARD_UNIT_HEIGHT}
      renderCard={renderCard}
    />
  );
}
