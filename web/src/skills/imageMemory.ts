// Image URLs that finished loading once in this window. An image whose URL
// is here is shown at once when its component mounts again, without waiting
// for its load event, so lists that are re-created do not flash. The URLs are
// content-addressed object URLs or pictures shipped with the interface: equal
// URLs mean equal bytes.

const LIMIT = 512;
const decoded = new Set<string>();

export function isDecoded(url: string): boolean {
  return decoded.has(url);
}

export function rememberDecoded(url: string): void {
  if (decoded.has(url)) return;
  if (decoded.size >= LIMIT) decoded.clear();
  decoded.add(url);
}
