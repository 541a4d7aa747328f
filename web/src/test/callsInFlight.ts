// The calls a client under test makes through the functions it was given,
// so that a test can wait for the client's own step to have settled (its
// answer handled, its catch and finally run) rather than for a count seen
// at the service, which the client may still be handling.
export class CallsInFlight {
  private readonly pending = new Set<Promise<unknown>>();
  private made = 0;

  // `fn` as the client should call it, watched.
  watch<A extends unknown[], T>(fn: (...args: A) => Promise<T>): (...args: A) => Promise<T> {
    return (...args: A) => {
      this.made += 1;
      const call = fn(...args);
      const done = () => void this.pending.delete(call);
      this.pending.add(call);
      call.then(done, done);
      return call;
    };
  }

  // The calls made so far.
  get count(): number {
    return this.made;
  }

  // Resolves once no watched call is pending and everything their answers
  // set going in the same turn has run: a call the client makes after an
  // earlier one settled is waited for too.
  async settled(): Promise<void> {
    for (;;) {
      await Promise.allSettled([...this.pending]);
      // A task, not a microtask: the client's continuations run first.
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (this.pending.size === 0) return;
    }
  }
}
