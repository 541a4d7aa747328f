// Closing the account's pending conflicts of one cloud skill on the
// service, before a side is kept by a new version or an update. A conflict
// another window closed meanwhile is no failure.

import { resolveConflict, type Conflict } from "../../cloud/operations/installations";
import { isApiError } from "../../errors/cloudErrors";

export async function closePendingConflicts(pending: readonly Conflict[]): Promise<void> {
  for (const conflict of pending) {
    try {
      await resolveConflict(conflict.id, "keep_remote");
    } catch (error) {
      if (!(isApiError(error) && error.status === 409)) throw error;
    }
  }
}
