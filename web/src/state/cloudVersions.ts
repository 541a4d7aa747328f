// The newest latest version of each cloud skill that any fetch of this
// window learned (the pages' catalogues and the sync passes' index). An
// answer counts only over what fetches started before it learned, so a
// catalogue fetched before a newer version appeared never takes a newer
// observation back.

export interface KnownCloudVersion {
  id: string;
  contentHash: string;
}

let fetchSequence = 0;
const known = new Map<string, KnownCloudVersion & { sequence: number }>();

// Numbers a fetch of latest versions as it starts.
export function startCloudVersionFetch(): number {
  return ++fetchSequence;
}

// What a fetch numbered `sequence` answered, kept per skill unless a fetch
// that started later already answered for it.
// Listeners learn when a skill's known latest version moved to another one.
export function recordCloudVersions(sequence: number, versions: Iterable<readonly [string, KnownCloudVersion]>): void {
  let moved = false;
  for (const [skillId, version] of versions) {
    const held = known.get(skillId);
    if (held && held.sequence > sequence) continue;
    if (held && (held.id !== version.id || held.contentHash !== version.contentHash)) moved = true;
    known.set(skillId, { id: version.id, contentHash: version.contentHash, sequence });
  }
  if (moved) for (const listener of [...listeners]) listener();
}

const listeners = new Set<() => void>();

// Calls `listener` whenever a fetch learned that a cloud skill has another
// latest version than an earlier fetch knew; answers the unsubscription.
export function onCloudVersionsMoved(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// The skill's latest version as the fetch started last that answered for it
// knows it, else `fetched`.
export function newestCloudVersion(skillId: string, fetched: KnownCloudVersion | undefined): KnownCloudVersion | undefined {
  const held = known.get(skillId);
  return held ? { id: held.id, contentHash: held.contentHash } : fetched;
}

export function forgetCloudVersions(): void {
  known.clear();
}
