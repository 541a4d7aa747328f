// The account half of the cloud tests: signing the real app in through its
// sign-in dialog (the e-mail code the loopback service answers), the
// sidebar's account block and its menu, and the service's request record.

import { waitFor } from "./app.mjs";
import { clickFound, clickInDialog, exec, waitForDialog, waitForDialogClosed } from "./devicePage.mjs";

export const SIGN_IN_TITLE = "登录 Brevandor";

// Every request the service recorded (oldest first), from `since` on.
export async function recordedRequests(cloud, since = 0) {
  return (await cloud.admin("GET", `/requests?since=${since}`)).requests;
}

// The newest recorded request's sequence number (0 when none).
export async function lastSeq(cloud) {
  const all = await recordedRequests(cloud);
  return all.length === 0 ? 0 : all[all.length - 1].seq;
}

// Types `value` into the input `selector` the way React sees typing.
export function setInput(app, selector, value) {
  return exec(
    app,
    `const input = document.querySelector(arguments[0]);
     if (!input) return false;
     const proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, "value").set.call(input, arguments[1]);
     input.dispatchEvent(new Event("input", { bubbles: true }));
     return true;`,
    [selector, value],
  );
}

export function accountName(app) {
  return exec(app, `return window.__e2e.norm(document.querySelector(".sidebar__account-name")?.textContent ?? "") || null;`);
}

export function waitForAccount(app, name) {
  return waitFor(async () => (await accountName(app)) === name, `the sidebar account ${name}`);
}

// Clicks the sidebar button whose text or accessible name is `label`.
export function clickSidebarButton(app, label) {
  return clickFound(
    app,
    `return [...document.querySelectorAll(".sidebar button")].find((b) => b.textContent.trim() === arguments[0] || b.getAttribute("aria-label") === arguments[0]) || null;`,
    [label],
    label,
  );
}

// Opens the account menu of `accountLabel` and chooses `item`.
export async function chooseAccountMenuItem(app, accountLabel, item) {
  await clickSidebarButton(app, accountLabel);
  await clickFound(
    app,
    `return [...document.querySelectorAll(".sidebar-account-menu [role=menuitem]")].find((b) => b.textContent.trim() === arguments[0]) || null;`,
    [item],
    `${item} in the account menu`,
  );
}

// Signs in with `email` through the sign-in dialog; resolves once the
// sidebar shows the account (named after the address's local part).
export async function signInByEmail(app, email) {
  await clickSidebarButton(app, "点击登录");
  await waitForDialog(app, SIGN_IN_TITLE);
  await clickInDialog(app, SIGN_IN_TITLE, "邮箱登录");
  await waitFor(() => setInput(app, ".auth-form input[type=email]", email), "the e-mail field");
  await clickInDialog(app, SIGN_IN_TITLE, "发送验证码");
  await waitFor(
    () => exec(app, `return /^\\d{6}$/.test(document.querySelector(".auth-form input[autocomplete=one-time-code]")?.value ?? "");`),
    "the development code filled in",
  );
  await clickInDialog(app, SIGN_IN_TITLE, "立即登录");
  await waitForDialogClosed(app, SIGN_IN_TITLE);
  await waitForAccount(app, email.split("@")[0]);
}
