// Reading a skill's files for the blob transfer in batches: one bridge call
// brings many small files, and the next batch is read while the current one
// is being sent. Memory stays bounded: a batch holds at most `batchBytes`
// (a larger file comes alone), and only the batches of files being sent
// plus one batch ahead are held.

export interface ReadAheadOptions {
  batchBytes: number;
  batchFiles: number;
  signal?: AbortSignal;
}

// Half a megabyte a call: a batch's bytes cross from the backend to the page
// as one answer, and answers of several megabytes cost both processes far
// more per byte (fresh memory each time) than this size; the call count
// stays small (about a hundred for 50 MB).
export const READ_BATCH_BYTES = 512 * 1024;
export const READ_BATCH_FILES = 512;

// Consecutive runs of `sizes` (as [start, end) index pairs) of at most
// `batchBytes` and `batchFiles` each; a file larger than `batchBytes` alone.
export function cutBatches(sizes: readonly number[], batchBytes: number, batchFiles: number): [number, number][] {
  const batches: [number, number][] = [];
  let start = 0;
  let bytes = 0;
  for (let i = 0; i < sizes.length; i++) {
    const size = Math.max(0, sizes[i]);
    if (i > start && (bytes + size > batchBytes || i - start >= batchFiles)) {
      batches.push([start, i]);
      start = i;
      bytes = 0;
    }
    bytes += size;
  }
  if (start < sizes.length) batches.push([start, sizes.length]);
  return batches;
}

export interface ReadAhead {
  // The bytes of file `index`; reads its batch (and the next) when needed.
  bytesOf(index: number): Promise<Uint8Array>;
  // File `index` was sent: its batch is let go once all of its files were.
  release(index: number): void;
}

export function createReadAhead(
  files: readonly { path: string; size: number }[],
  read: (paths: string[]) => Promise<Uint8Array[]>,
  options: ReadAheadOptions,
): ReadAhead {
  const batches = cutBatches(
    files.map((file) => file.size),
    options.batchBytes,
    options.batchFiles,
  );
  const batchOf = new Int32Array(files.length);
  batches.forEach(([start, end], b) => batchOf.fill(b, start, end));
  const loaded = new Map<number, Promise<Uint8Array[]>>();
  const left = batches.map(([start, end]) => end - start);

  const load = (b: number) => {
    if (b >= batches.length || left[b] === 0) return undefined;
    let pending = loaded.get(b);
    if (!pending && !options.signal?.aborted) {
      const [start, end] = batches[b];
      pending = read(files.slice(start, end).map((file) => file.path));
      // A batch read ahead may fail before anyone waits for it; whoever
      // waits later gets the failure.
      pending.catch(() => undefined);
      loaded.set(b, pending);
    }
    return pending;
  };

  return {
    async bytesOf(index) {
      const b = batchOf[index];
      const pending = load(b);
      void load(b + 1);
      if (!pending) throw options.signal?.reason ?? new DOMException("Aborted", "AbortError");
      const bytes = await pending;
      return bytes[index - batches[b][0]];
    },
    release(index) {
      const b = batchOf[index];
      left[b] -= 1;
      if (left[b] === 0) loaded.delete(b);
    },
  };
}
