// The signed-in account's user id, read by the scans, the navigation's start
// page and the quick-import window. The account store registers where it
// keeps the session when it loads; until then the answer is no account.
let readSignedInUser: () => string | null = () => null;

export function setSignedInUserSource(read: () => string | null): void {
  readSignedInUser = read;
}

export function signedInUserId(): string | null {
  return readSignedInUser();
}
