// Watching a cloud version under content review until it is decided.
//
// A poll waits, asks the service, and repeats with the wait the service
// suggests (clamped to 3–15 s), at most `maxAttempts` times. A review still
// undecided after the last poll is not a failure: the caller hears
// `onExhausted` once and the review stays watched, so a later sync pass
// (`recheckPendingReviews`) still delivers its decision. Every watched review
// belongs to the account that started it; `cancelReviewPolls` drops them all
// when the account changes, so no poll runs with another account's session.

import { getReview } from "../cloud/operations/skills";

export interface ReviewPollOptions {
  workspaceId: string;
  skillId: string;
  versionId: string;
  retryAfterSeconds?: number;
  maxAttempts?: number;
  onApproved: () => void;
  onRejected: (labels: string[]) => void;
  onExhausted?: () => void;
}

const DEFAULT_WAIT_SECONDS = 5;
const DEFAULT_ATTEMPTS = 40;

export function clampReviewWait(seconds: number | undefined): number {
  const value = typeof seconds === "number" && Number.isFinite(seconds) ? seconds : DEFAULT_WAIT_SECONDS;
  return Math.min(15, Math.max(3, value));
}

// The wait between polls; tests replace it to run polls without real time.
type Sleep = (ms: number) => Promise<void>;
let sleep: Sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function setReviewSleepForTests(replacement: Sleep | null): void {
  sleep = replacement ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
}

interface WatchedReview {
  options: ReviewPollOptions;
  cancelled: boolean;
  // True while the poll loop runs; a recheck leaves such a review alone.
  polling: boolean;
  generation: number;
}

let generation = 0;
const watched = new Set<WatchedReview>();

// Applies one review answer; true when the review was decided. A decision
// is reported once, by whichever check found it first: a sync pass's check
// and another one may overlap.
function settle(review: WatchedReview, status: string, labels: string[]): boolean {
  if (status !== "approved" && status !== "rejected") return false;
  if (!watched.delete(review)) return true;
  if (status === "approved") review.options.onApproved();
  else review.options.onRejected(labels);
  return true;
}

function live(review: WatchedReview): boolean {
  return !review.cancelled && review.generation === generation;
}

async function run(review: WatchedReview): Promise<void> {
  const { options } = review;
  let wait = clampReviewWait(options.retryAfterSeconds);
  const attempts = options.maxAttempts ?? DEFAULT_ATTEMPTS;
  for (let attempt = 0; attempt < attempts; attempt += 1) {
    await sleep(wait * 1000);
    if (!live(review)) return;
    try {
      const answer = await getReview(options.workspaceId, options.skillId, options.versionId);
      if (!live(review)) return;
      if (settle(review, answer.status, answer.labels ?? [])) return;
      wait = clampReviewWait(answer.retryAfterSeconds);
    } catch {
      if (!live(review)) return;
    }
  }
  review.polling = false;
  if (live(review)) options.onExhausted?.();
}

// Starts watching one version; answers a function that stops it.
export function pollReviewStatus(options: ReviewPollOptions): () => void {
  const review: WatchedReview = { options, cancelled: false, polling: true, generation };
  watched.add(review);
  void run(review);
  return () => {
    review.cancelled = true;
    watched.delete(review);
  };
}

// Asks once about every review whose polls ran out; decided ones call their
// callbacks. Run by each sync pass.
export async function recheckPendingReviews(): Promise<void> {
  const idle = [...watched].filter((review) => !review.polling && live(review));
  await Promise.all(
    idle.map(async (review) => {
      const { workspaceId, skillId, versionId } = review.options;
      try {
        const answer = await getReview(workspaceId, skillId, versionId);
        if (live(review)) settle(review, answer.status, answer.labels ?? []);
      } catch {
        // Asked again on the next pass.
      }
    }),
  );
}

// Forgets every watched review (the account changed).
export function cancelReviewPolls(): void {
  generation += 1;
  for (const review of watched) review.cancelled = true;
  watched.clear();
}

export function watchedReviewCount(): number {
  return watched.size;
}
