// The signed-in account's user id, read by the scans, the navigation's start
// page and the quick-import window. There is no sign-in in this build, so
// the answer is no account.
export function signedInUserId(): string | null {
  return null;
}
