// Driving the Device Skills page of a running app (lib/app.mjs): the
// sidebar's entries, the cards with their menus, dialogs and toasts, found
// by the texts the user sees. Clicks go through WebDriver (real pointer
// events); lookups run in the page.

import { ELEMENT_KEY } from "./webdriver.mjs";
import { waitFor } from "./app.mjs";

// Page-side helpers (window.__e2e), defined once per document by the first
// lookup that runs there.
const PAGE_HELPERS = `if (!window.__e2e) {
  const norm = (text) => (text || "").replace(/\\s+/g, " ").trim();
  const visible = (el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0; };
  const CLICKABLE = 'button, a, [role="button"], [role="menuitem"], [role="menuitemradio"], [role="option"], [role="tab"], [role="radio"], [role="switch"], label, li';
  // The deepest visible clickable element under \`root\` whose text matches.
  const clickableByText = (root, match) => {
    const found = [...root.querySelectorAll(CLICKABLE)].filter((el) => visible(el) && match(norm(el.textContent), el));
    return found.find((el) => !found.some((other) => other !== el && el.contains(other))) || null;
  };
  const nameOf = (card) => norm((card.querySelector(".skill-card__name, .skill-card__title, h3, h4") || card).textContent);
  const cards = () => [...document.querySelectorAll(".skill-card")];
  const cardNamed = (name) => cards().find((card) => nameOf(card) === name || nameOf(card).startsWith(name + " ")) || null;
  window.__e2e = { norm, visible, clickableByText, nameOf, cards, cardNamed };
}`;

// Runs `script` in the page with the helpers defined.
export function exec(app, script, args = []) {
  return app.session.execute(`${PAGE_HELPERS}\n${script}`, args);
}

// Records in the page, from now on: every toast shown (text, variant,
// when) and calls of window.open. Bridge calls (name, args, when and how
// they settled) come from the interface's own log, kept while the test
// hooks are on (seedStorage turns them on). Lost on reload: call again
// after one.
export async function installProbes(app) {
  await exec(
    app,
    `
    if (window.__e2eProbes) return;
    const probes = (window.__e2eProbes = { toasts: [], opened: [] });
    const open = window.open;
    window.open = (...args) => { probes.opened.push(String(args[0])); return open.apply(window, args); };
    const seen = new WeakSet();
    const note = () => {
      for (const toast of document.querySelectorAll(".ui-toast")) {
        if (seen.has(toast)) continue;
        seen.add(toast);
        const variant = [...toast.classList].find((c) => c.startsWith("ui-toast--"))?.slice(10) ?? "";
        probes.toasts.push({ text: window.__e2e.norm(toast.querySelector(".ui-toast__message")?.textContent ?? toast.textContent), variant, at: performance.now() });
      }
    };
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true });
    note();`,
  );
}

// { calls, toasts, opened } recorded in the page so far.
export function probes(app) {
  return exec(app, `return { ...window.__e2eProbes, calls: window.__tarnixBridgeCalls ?? [] };`);
}

// Clicks the element; false when something passing (a toast, a card still
// moving) intercepted the click.
async function clickUnlessIntercepted(app, ref) {
  try {
    await app.session.click(ref[ELEMENT_KEY]);
    return true;
  } catch (error) {
    if (error.error !== "element click intercepted") throw error;
    return false;
  }
}

// Clicks the element the script finds; an intercepted click is tried again.
export async function clickFound(app, script, args, what) {
  let intercepted = 0;
  await waitFor(
    async () => {
      const ref = await exec(app, script, args);
      if (!ref) return false;
      if (await clickUnlessIntercepted(app, ref)) return true;
      if (intercepted++ === 0) await app.saveScreenshot(`${app.name}-intercepted.png`);
      return false;
    },
    what,
  );
}

// ---- Sidebar --------------------------------------------------------------------

// The sidebar entry labelled `label` (its text is the label and its count).
const ENTRY = `
  const [label] = arguments;
  const sidebar = document.querySelector(".sidebar");
  if (!sidebar) return null;
  return window.__e2e.clickableByText(sidebar, (text) => text === label || (text.startsWith(label) && /^ ?[0-9]+$/.test(text.slice(label.length))));`;

// The sidebar's lists grow as the spaces and tools come in, which can move
// an entry between the moment the driver finds it and the moment its click
// lands: a click that marked another entry as the current page is made
// again. A click that leads nowhere in the sidebar (no entry current) counts.
export async function clickSidebarEntry(app, label) {
  const current = `const entry = (() => { ${ENTRY} })();
     if (entry?.getAttribute("aria-current") === "page") return "this";
     return document.querySelector('.sidebar [aria-current="page"]') ? "other" : "none";`;
  await waitFor(async () => {
    const ref = await exec(app, ENTRY, [label]);
    if (!ref || !(await clickUnlessIntercepted(app, ref))) return false;
    let where = "none";
    for (let waited = 0; waited < 2_000; waited += 100) {
      where = await exec(app, current, [label]);
      if (where === "this") return true;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return where === "none";
  }, `the sidebar entry ${label}`);
}

// The count shown on the sidebar entry `label`, or null without a number.
export async function sidebarCount(app, label) {
  return exec(app, 
    `const entry = (() => { ${ENTRY} })();
     if (!entry) return null;
     const rest = window.__e2e.norm(entry.textContent).slice(arguments[0].length).trim();
     return rest === "" ? null : Number(rest);`,
    [label],
  );
}

// Chooses the tool list ("工具") or the project list ("项目") of the local section.
export function chooseScopeList(app, label) {
  return clickFound(
    app,
    `const [label] = arguments;
     const group = document.querySelector('.sidebar [aria-label="切换工具与项目"]');
     return group && window.__e2e.clickableByText(group, (text) => text === label);`,
    [label],
    `the scope switch ${label}`,
  );
}

// ---- The page ---------------------------------------------------------------------

// Clicks the enabled button of the page labelled (or reading) `label`.
export function clickPageButton(app, label) {
  return clickFound(
    app,
    `const page = document.querySelector(".device-skills-page");
     return (page && [...page.querySelectorAll("button")].find(
       (b) => !b.disabled && (b.getAttribute("aria-label") === arguments[0] || window.__e2e.norm(b.textContent) === arguments[0]))) || null;`,
    [label],
    `the page button ${label}`,
  );
}

// ---- Cards ----------------------------------------------------------------------

export function cardNames(app) {
  return exec(app, `return window.__e2e.cards().map(window.__e2e.nameOf);`);
}

// Waits until the page lists exactly `names` (in any order).
export async function waitForCards(app, names, what = "the cards") {
  const want = [...names].sort();
  let last;
  try {
    await waitFor(async () => {
      last = (await cardNames(app)).sort();
      return JSON.stringify(last) === JSON.stringify(want);
    }, what);
  } catch (error) {
    throw new Error(`${error.message}; shown: ${JSON.stringify(last)}, expected: ${JSON.stringify(want)}`);
  }
}

// Text of the card named `name` (badges, description, button), or null.
export function cardText(app, name) {
  return exec(app, `const card = window.__e2e.cardNamed(arguments[0]); return card && window.__e2e.norm(card.textContent);`, [
    name,
  ]);
}

export function clickCardButton(app, name, label) {
  return clickFound(
    app,
    `const card = window.__e2e.cardNamed(arguments[0]);
     return card && window.__e2e.clickableByText(card, (text) => text === arguments[1]);`,
    [name, label],
    `the button ${label} of ${name}`,
  );
}

// Opens the actions menu of the card `name` and chooses `item`. A menu that
// closed before its item was chosen (the list refreshed under it) is opened
// again.
export async function chooseCardMenuItem(app, name, item) {
  const MENU_BUTTON = `const card = window.__e2e.cardNamed(arguments[0]);
     return card && card.querySelector('[aria-haspopup="menu"]');`;
  const CLOSED_MENU_BUTTON = `const card = window.__e2e.cardNamed(arguments[0]);
     const button = card && card.querySelector('[aria-haspopup="menu"]');
     return button && button.getAttribute("aria-expanded") !== "true" ? button : null;`;
  const MENU_ITEM = `const menus = [...document.querySelectorAll('[role="menu"], .skill-actions-menu')].filter((m) => !m.closest(".skill-card"));
     if (menus.length === 0) return "closed";
     for (const menu of menus) {
       const hit = window.__e2e.clickableByText(menu, (text) => text === arguments[0]);
       if (hit) return hit;
     }
     return null;`;
  await clickFound(app, MENU_BUTTON, [name], `the actions menu of ${name}`);
  await waitFor(
    async () => {
      const found = await exec(app, MENU_ITEM, [item]);
      if (found === "closed") {
        const button = await exec(app, CLOSED_MENU_BUTTON, [name]);
        if (button) await app.session.click(button[ELEMENT_KEY]).catch(() => undefined);
        return false;
      }
      return found ? clickUnlessIntercepted(app, found) : false;
    },
    `the menu item ${item}`,
  );
}

// ---- Dialogs and toasts ---------------------------------------------------------

const DIALOG = `
  const dialogs = [...document.querySelectorAll(".ui-dialog")].filter((d) => window.__e2e.visible(d.querySelector(".ui-dialog__panel") || d));
  const dialog = dialogs.find((d) => window.__e2e.norm(d.querySelector(".ui-dialog__title")?.textContent) === arguments[0]);`;

export function waitForDialog(app, title) {
  return waitFor(() => exec(app, `${DIALOG} return !!dialog;`, [title]), `the dialog ${title}`);
}

export function waitForDialogClosed(app, title) {
  return waitFor(() => exec(app, `${DIALOG} return !dialog;`, [title]), `the dialog ${title} to close`);
}

// Clicks the control labelled `label` (a button, an option, a choice) in the
// dialog titled `title`, once it is enabled: a dialog holds its buttons while
// it works (looking something up, saving), and a click then does nothing.
export function clickInDialog(app, title, label) {
  return clickFound(
    app,
    `${DIALOG}
     // An option's own label (beside a sublabel such as its path) counts as its text.
     const labelled = (el) => [...el.querySelectorAll('[class*="__label"]')].some((l) => window.__e2e.norm(l.textContent) === arguments[1]);
     const found = dialog && window.__e2e.clickableByText(dialog, (text, el) => text === arguments[1] || labelled(el));
     return found && !found.disabled && found.getAttribute("aria-disabled") !== "true" ? found : null;`,
    [title, label],
    `${label} in the dialog ${title}`,
  );
}

// Waits for a toast with exactly `text`; resolves to it ({ text, variant, at }).
// `text` is the toast's whole text, or a RegExp it must match (for a text
// that names a place the app chose).
export async function waitForToast(app, text) {
  const matches = (shown) => (text instanceof RegExp ? text.test(shown) : shown === text);
  try {
    return await waitFor(async () => (await probes(app)).toasts.find((toast) => matches(toast.text)), `the toast ${text}`);
  } catch (error) {
    const shown = (await probes(app)).toasts.map((toast) => toast.text);
    throw new Error(`${error.message}; toasts: ${JSON.stringify(shown)}`);
  }
}
