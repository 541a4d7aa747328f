// How many times a device upload's review is polled. The end-to-end suite
// lowers it through a test hook so an undecided review runs out quickly.

import { exposeToTests } from "../../chrome/e2eHooks";
import { recheckPendingReviews, setReviewSleepForTests } from "../review";

let maxAttempts: number | undefined;

export function reviewPollSettings(): { maxAttempts?: number } {
  return maxAttempts === undefined ? {} : { maxAttempts };
}

exposeToTests("reviewPolls", () => ({
  setMaxAttempts: (value: number | null) => {
    maxAttempts = value ?? undefined;
  },
  // Polls without waiting between them.
  skipWaits: () => setReviewSleepForTests(() => Promise.resolve()),
  recheck: () => recheckPendingReviews(),
}));
