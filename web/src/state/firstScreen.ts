// The window's first screen comes before the start-up's heavy work: the
// library as stored is listed and drawn first, and the calls that share the
// backend's processors with it for seconds on a large library (the listing
// that derives every health from the disk, the scan of the tools' folders,
// the watcher's set-up, the database check) are sent only once that screen
// has painted.

let held: Promise<void> | null = null;
let release: (() => void) | null = null;

// Holds back what waits in afterFirstScreen() until firstScreenDrawn().
// Once per window: a later call changes nothing.
export function holdUntilFirstScreen(): void {
  if (held !== null) return;
  held = new Promise((resolve) => {
    release = resolve;
  });
}

// The first screen painted, or there is none to wait for (its listing
// failed): what waited goes ahead.
export function firstScreenDrawn(): void {
  release?.();
  release = null;
}

// Calls `send` once the first screen painted, at once (in this call) when
// none is held back; answers what `send` answers.
export function afterFirstScreen<T>(send: () => Promise<T>): Promise<T> {
  return held !== null && release !== null ? held.then(send) : send();
}
