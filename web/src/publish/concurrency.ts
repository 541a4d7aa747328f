// Runs one operation per item with at most `limit` running at once.
//
// Workers take the next item not yet started until none is left or `signal`
// is aborted; results keep the order of `items`. The first failure rejects the
// call at once, while the workers keep taking items unless the caller aborts
// the signal (uploads do). A caller that wants every outcome catches inside
// `operation`.
export function mapWithConcurrency<T, R>(
  items: readonly T[],
  limit: number,
  operation: (item: T, index: number) => Promise<R>,
  signal?: AbortSignal,
): Promise<R[]> {
  const results = new Array<R>(items.length);
  if (items.length === 0) return Promise.resolve(results);
  const workers = Math.max(1, Math.min(Math.floor(limit) || 1, items.length));
  let next = 0;
  return new Promise<R[]>((resolve, reject) => {
    let running = workers;
    let failed = false;
    const work = async () => {
      while (next < items.length && !signal?.aborted) {
        const index = next++;
        try {
          results[index] = await operation(items[index], index);
        } catch (error) {
          if (!failed) {
            failed = true;
            reject(error);
          }
        }
      }
      running -= 1;
      if (running === 0 && !failed) {
        if (next < items.length) reject(signal?.reason ?? new DOMException("Aborted", "AbortError"));
        else resolve(results);
      }
    };
    for (let i = 0; i < workers; i += 1) void work();
  });
}
