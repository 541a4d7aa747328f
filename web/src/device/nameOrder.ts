// The order of skill names on the device pages: the Chinese collator's.
// Most names hold only Latin letters, digits, spaces and hyphens; two such
// names whose lower-case texts differ are ordered by the collator as those
// texts' code units are, so their order is decided without it. Ten thousand
// names sort in a fraction of the collator's time, in the same order.

const collator = new Intl.Collator("zh-CN");

const PLAIN_NAME = /^[A-Za-z0-9 -]*$/;

// A name with what decides its order quickly, worked out once per name.
export interface NameKey {
  readonly name: string;
  // The lower-case text of a plain name, else null.
  readonly plain: string | null;
}

export function nameKeyOf(name: string): NameKey {
  return { name, plain: PLAIN_NAME.test(name) ? name.toLowerCase() : null };
}

// Negative, zero or positive as the collator compares the two names.
export function compareNameKeys(a: NameKey, b: NameKey): number {
  if (a.plain !== null && b.plain !== null && a.plain !== b.plain) return a.plain < b.plain ? -1 : 1;
  return collator.compare(a.name, b.name);
}
