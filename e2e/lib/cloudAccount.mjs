// The signed-in account in a running app (the sign-in itself is
// lib/signIn.mjs) and the loopback service's record of the requests it
// received.

import { waitFor } from "./app.mjs";
import { clickFound } from "./devicePage.mjs";
import { accountName, clickSidebar } from "./signIn.mjs";

// Every request the service recorded (oldest first), after sequence `since`.
export async function recordedRequests(cloud, since = 0) {
  return (await cloud.admin("GET", `/requests?since=${since}`)).requests;
}

// The newest recorded request's sequence number (0 when none).
export async function lastSeq(cloud) {
  const all = await recordedRequests(cloud);
  return all.length === 0 ? 0 : all[all.length - 1].seq;
}

export function waitForAccount(app, name) {
  return waitFor(async () => (await accountName(app)) === name, `the sidebar account ${name}`);
}

// Opens the account menu of `accountLabel` and chooses `item`.
export async function chooseAccountMenuItem(app, accountLabel, item) {
  await clickSidebar(app, accountLabel);
  await clickFound(
    app,
    `return [...document.querySelectorAll(".sidebar-account-menu [role=menuitem]")].find((b) => b.textContent.trim() === arguments[0]) || null;`,
    [item],
    `${item} in the account menu`,
  );
}
