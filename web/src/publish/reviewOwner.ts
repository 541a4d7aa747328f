// Watched reviews belong to the account that started them: when the
// signed-in account changes (sign-out, another account) they are all
// dropped, so no poll asks with the new session about the old account's
// versions.

import { useAuthStore } from "../state/authStore";
import { cancelReviewPolls } from "./review";

let stop: (() => void) | null = null;

// Starts following the account (once per window; later calls do nothing).
export function followReviewOwner(): void {
  if (stop) return;
  let owner = useAuthStore.getState().session?.user.id ?? null;
  stop = useAuthStore.subscribe((state) => {
    const next = state.session?.user.id ?? null;
    if (next === owner) return;
    owner = next;
    cancelReviewPolls();
  });
}

// Test seam: forget the subscription.
export function stopFollowingReviewOwnerForTests(): void {
  stop?.();
  stop = null;
}
