import { memo, useCallback, useMemo, useRef, useState, type ReactNode } from "react";

import type { DeviceSkillRecord } from "../model/deviceSkills";
import { coverAvailable, useSkillMediaSources } from "./coverLoader";
import { derivedTone } from "../shared/iconTone";
import { displayableIcon } from "./iconUrl";
import { SkillActionsMenu, type SkillMenuItem } from "./SkillActionsMenu";
import { SkillCard, type SkillCardAction, type SkillCardProps, type SkillCardVariant } from "./SkillCard";
import { SkillCardMasonry } from "./SkillCardMasonry";
import { sameProps } from "../shared/sameProps";
import { useResolvedSkillIcon, type SkillIconCandidate } from "./useSkillIcon";

export interface LibraryCardGridProps {
  records: readonly DeviceSkillRecord[];
  variant: SkillCardVariant;
  // Display URLs of cloud skills' icons, by cloud skill id.
  cloudIcons?: Readonly<Record<string, string>>;
  // Icons the user picked, by skill id.
  iconOverrides?: Readonly<Record<string, string>>;
  iconReloadToken?: number;
  action?: (record: DeviceSkillRecord) => SkillCardAction | null | undefined;
  footer?: (record: DeviceSkillRecord) => ReactNode;
  titleExtra?: (record: DeviceSkillRecord) => ReactNode;
  menuItems?: (record: DeviceSkillRecord) => readonly SkillMenuItem[];
  menuLabel: string;
  onOpen?: (record: DeviceSkillRecord) => void;
  className?: string;
}

function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? "";
}

// A card's identity: the last segment of its library path, else its slug,
// else its id; records sharing that key use their skill id instead.
export function cardKeys(records: readonly DeviceSkillRecord[]): string[] {
  const wanted = records.map(
    (record) => (record.library && lastSegment(record.library.relPath)) || record.skill.slug || record.skill.id,
  );
  const counts = new Map<string, number>();
  for (const key of wanted) counts.set(key, (counts.get(key) ?? 0) + 1);
  return wanted.map((key, index) => (counts.get(key)! > 1 ? records[index].skill.id : key));
}

export function recordTone(record: DeviceSkillRecord): number {
  const tone = record.library?.iconTone;
  if (typeof tone === "number" && tone > 0) return tone;
  return derivedTone(record.skill.contentHash, record.skill.slug, record.skill.id);
}

// Where a card's icon may come from, in priority order: the icon the user
// just picked (a custom one), then the skill's own icon with its source and
// the author's declared file, read from the library entity's folder (else
// the skill's) or from its cloud skill.
export function recordIconCandidates(record: DeviceSkillRecord, override?: string | null): SkillIconCandidate[] {
  const { skill, library } = record;
  const candidates: SkillIconCandidate[] = [];
  if (override?.trim()) candidates.push({ icon: override, iconSource: "custom" });
  candidates.push({
    icon: skill.icon,
    iconSource: library?.displayIconSource ?? null,
    declaredIcon: library?.declaredIcon || record.latestVersion?.manifest?.declaredIcon || null,
    rootPath: library?.libraryPath || skill.paths[0] || null,
    workspaceId: library?.workspaceId ?? null,
    skillId: library?.cloudSkillId ?? null,
  });
  return candidates;
}

interface LibrarySkillCardProps extends Omit<SkillCardProps, "iconUrl"> {
  iconCandidates: readonly SkillIconCandidate[];
  iconReloadToken?: number;
  // Shown when none of the candidates gives a picture.
  fallbackIconUrl?: string | null;
}

// A card whose icon is resolved only once it is rendered, so the windowed
// grid reads the pictures of the cards in view and no others; until a
// picture is found, and when none is, the card shows its letter.
const LibrarySkillCard = memo(function LibrarySkillCard({
  iconCandidates,
  iconReloadToken = 0,
  fallbackIconUrl,
  ...card
}: LibrarySkillCardProps) {
  const resolved = useResolvedSkillIcon(iconCandidates, iconReloadToken);
  return <SkillCard {...card} iconUrl={resolved ?? fallbackIconUrl ?? null} />;
}, sameProps);

const NO_CANDIDATES: readonly SkillIconCandidate[] = [];

// True when the record asks for the cover layout.
function wantsCover(record: DeviceSkillRecord): boolean {
  const library = record.library;
  if (!library?.coverBlobRef) return false;
  return library.displayStyle === "cover" || library.displayStyle == null;
}

// The previous array while the new one holds the same items, so that the
// masonry keeps its placement when a caller rebuilds equal records.
function useSameArray<T>(next: readonly T[]): readonly T[] {
  const kept = useRef(next);
  const previous = kept.current;
  if (previous !== next && (previous.length !== next.length || previous.some((item, index) => item !== next[index]))) {
    kept.current = next;
  }
  return kept.current;
}

interface Handlers {
  open: () => void;
  act: () => void;
  select: Map<number, () => void>;
  coverFailed: () => void;
}

// The cards of the Device Skills page: one `skill-card` per record in the
// windowed masonry. The callbacks handed to the cards stay the same from
// render to render and call the caller's latest functions, so a render with
// equal records and equal per-record parts renders no card.
export function LibraryCardGrid(props: LibraryCardGridProps) {
  const { records, variant, cloudIcons, iconOverrides, className } = props;
  const sources = useSkillMediaSources();
  const keys = useSameArray(useMemo(() => cardKeys(records), [records]));
  const [failedCovers, setFailedCovers] = useState<ReadonlySet<string>>(() => new Set());

  const latest = useRef({ props, byKey: new Map<string, DeviceSkillRecord>() });
  latest.current.props = props;
  const byKey = new Map<string, DeviceSkillRecord>();
  keys.forEach((key, index) => byKey.set(key, records[index]));
  latest.current.byKey = byKey;

  const handlers = useRef(new Map<string, Handlers>());
  const handlersOf = useCallback((key: string): Handlers => {
    let entry = handlers.current.get(key);
    if (entry) return entry;
    const record = () => latest.current.byKey.get(key);
    entry = {
      open: () => {
        const current = record();
        if (current) latest.current.props.onOpen?.(current);
      },
      act: () => {
        const current = record();
        if (current) latest.current.props.action?.(current)?.onClick();
      },
      select: new Map(),
      coverFailed: () =>
        setFailedCovers((previous) => (previous.has(key) ? previous : new Set(previous).add(key))),
    };
    handlers.current.set(key, entry);
    return entry;
  }, []);
  const selectHandler = (entry: Handlers, key: string, index: number) => {
    let handler = entry.select.get(index);
    if (!handler) {
      handler = () => {
        const current = latest.current.byKey.get(key);
        if (!current) return;
        const item = latest.current.props.menuItems?.(current)[index];
        if (item && !item.disabled) item.onSelect();
      };
      entry.select.set(index, handler);
    }
    return handler;
  };

  const weights = useSameArray(
    useMemo(
      () =>
        records.map((record, index) =>
          wantsCover(record) &&
          !failedCovers.has(keys[index]) &&
          coverAvailable(record.library?.coverBlobRef, sources, record.library?.workspaceId, record.library?.cloudSkillId)
            ? 2
            : 1,
        ),
      [records, keys, failedCovers, sources],
    ),
  );

  const renderCard = (index: number) => {
    const record = records[index];
    const key = keys[index];
    const entry = handlersOf(key);
    const { skill, library } = record;
    const action = props.action?.(record);
    const items = props.menuItems?.(record) ?? [];
    const cloudIcon = library?.cloudSkillId ? cloudIcons?.[library.cloudSkillId] : undefined;
    const showCover = weights[index] === 2;
    return (
      <LibrarySkillCard
        variant={variant}
        // A card in the cover layout reads no icon; one whose cover failed
        // is given its candidates again.
        iconCandidates={showCover ? NO_CANDIDATES : recordIconCandidates(record, iconOverrides?.[skill.id])}
        iconReloadToken={props.iconReloadToken}
        fallbackIconUrl={displayableIcon(cloudIcon)}
        tone={recordTone(record)}
        coverReference={showCover ? library?.coverBlobRef : null}
        workspaceId={library?.workspaceId}
        cloudSkillId={library?.cloudSkillId}
        displayStyle={showCover ? "cover" : "icon"}
        name={skill.name}
        description={skill.description || "—"}
        titleExtra={props.titleExtra?.(record)}
        footerLeft={props.footer?.(record)}
        action={
          action
            ? { tone: action.tone, busy: action.busy, disabled: action.disabled, label: action.label, onClick: entry.act }
            : null
        }
        menu={
          items.length > 0 ? (
            <SkillActionsMenu
              label={props.menuLabel}
              items={items.map((item, itemIndex) => ({
                label: item.label,
                disabled: item.disabled,
                danger: item.danger,
                separatorBefore: item.separatorBefore,
                onSelect: selectHandler(entry, key, itemIndex),
              }))}
            />
          ) : null
        }
        onOpen={entry.open}
        onCoverFailed={entry.coverFailed}
      />
    );
  };

  return <SkillCardMasonry className={className} keys={keys} weights={weights} renderCard={renderCard} />;
}
