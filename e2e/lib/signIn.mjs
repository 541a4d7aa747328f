// Signing a running app (lib/app.mjs) in through the sidebar's sign-in
// dialog by e-mail code, against the loopback cloud service
// (tools/dev-cloud), whose development code fills the code field.

import { waitFor } from "./app.mjs";
import { clickFound, clickInDialog, exec, waitForDialog, waitForDialogClosed } from "./devicePage.mjs";

export const SIGN_IN_DIALOG = "登录 Brevandor";

// Sets a text field the way typing does (React reads the input event).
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

// Clicks the sidebar button reading (or labelled) `label`.
export function clickSidebar(app, label) {
  return clickFound(
    app,
    `return [...document.querySelectorAll(".sidebar button")].find((b) => window.__e2e.norm(b.textContent) === arguments[0] || b.getAttribute("aria-label") === arguments[0]) || null;`,
    [label],
    label,
  );
}

export function accountName(app) {
  return exec(app, `return window.__e2e.norm(document.querySelector(".sidebar__account-name")?.textContent) || null;`);
}

// Signs in as `email`; resolves once the sidebar shows `accountLabel`.
export async function signInByEmail(app, email, accountLabel) {
  await clickSidebar(app, "点击登录");
  await waitForDialog(app, SIGN_IN_DIALOG);
  await clickInDialog(app, SIGN_IN_DIALOG, "邮箱登录");
  await waitFor(() => setInput(app, ".auth-form input[type=email]", email), "the e-mail field");
  await clickInDialog(app, SIGN_IN_DIALOG, "发送验证码");
  await waitFor(
    () => exec(app, `return /^\\d{6}$/.test(document.querySelector(".auth-form input[autocomplete=one-time-code]")?.value ?? "");`),
    "the development code filled in",
  );
  await clickInDialog(app, SIGN_IN_DIALOG, "立即登录");
  await waitForDialogClosed(app, SIGN_IN_DIALOG);
  await waitFor(async () => (await accountName(app)) === accountLabel, `the sidebar account ${accountLabel}`);
}
