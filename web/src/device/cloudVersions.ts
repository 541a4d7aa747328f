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
export function recordCloudVersions(sequence: number, versions: Iterable<readonly [string, KnownCloudVersion]>): void {
  for (const [skillId, version] of versions) {
    const held = known.get(skillId);
    if (held && held.sequence > sequence) continue;
    known.set(skillId, { id: version.id, contentHash: version.contentHash, sequence });
  }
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
