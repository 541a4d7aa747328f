// Driving the skill detail view (`skill-detail-page`) of a running app:
// what it shows, clicks on its controls by their text or accessible name,
// and a flag that a hostile document would set if any of it ran.

import { waitFor } from "./app.mjs";
import { clickFound, exec } from "./devicePage.mjs";

// What the open detail view shows, or null when none is open.
export function detailState(app) {
  return exec(
    app,
    `const page = document.querySelector(".skill-detail-page .ui-dialog__panel");
     const base = { hostile: window.__hostile, location: location.href, startLocation: window.__e2eStartLocation };
     if (!page) return { ...base, open: false };
     const norm = window.__e2e.norm;
     const image = page.querySelector(".skill-detail-page__image");
     const code = page.querySelector(".skill-detail-page__code code, .skill-detail-page__text");
     const dangerous = [...page.querySelectorAll("script, iframe, object, embed, [onerror], [onload], [onclick], a[href^='javascript' i]")]
       .map((el) => el.outerHTML.slice(0, 80));
     return {
       ...base,
       open: true,
       title: norm(page.querySelector(".skill-detail-page__title")?.textContent),
       text: norm(page.textContent),
       headings: [...page.querySelectorAll(".markdown-body h1, .markdown-body h2, .markdown-body h3")].map((h) => norm(h.textContent)),
       rows: [...page.querySelectorAll(".skill-file-browser__row")].map((row) => norm(row.querySelector(".skill-file-browser__name")?.textContent)),
       crumbs: [...page.querySelectorAll(".skill-detail-page__crumb")].map((c) => norm(c.textContent)),
       code: code ? code.textContent : null,
       codeSpans: page.querySelectorAll("pre [class^='hljs-']").length,
       image: image && image.complete ? { src: image.currentSrc || image.src, naturalWidth: image.naturalWidth, sized: image.hasAttribute("data-sized"), width: Math.round(image.getBoundingClientRect().width * 10) / 10 } : null,
       zoom: norm(page.querySelector(".skill-detail-page__zoom-value")?.textContent) || null,
       dangerous,
     };`,
  );
}

// Waits until the detail view of `title` is open and `ready(state)` holds;
// resolves to that state.
export async function waitForDetail(app, title, ready, what) {
  let last;
  try {
    return await waitFor(async () => {
      last = await detailState(app);
      return last.open && last.title === title && ready(last) ? last : null;
    }, `${what} of ${title}`);
  } catch (error) {
    throw new Error(`${error.message}; shown: ${JSON.stringify(last)}`);
  }
}

export function waitForDetailClosed(app) {
  return waitFor(async () => !(await detailState(app)).open, "the detail view to close");
}

// Clicks the control of the detail view (inside `within`, when given)
// whose accessible name or text is `label`.
export function clickInDetail(app, label, within = null) {
  return clickFound(
    app,
    `const [label, within] = arguments;
     const page = document.querySelector(".skill-detail-page .ui-dialog__panel");
     const root = page && (within ? page.querySelector(within) : page);
     if (!root) return null;
     const named = [...root.querySelectorAll("button, a, [role='button']")].find(
       (el) => window.__e2e.visible(el) && el.getAttribute("aria-label") === label);
     return named || window.__e2e.clickableByText(root, (text, el) =>
       text === label || window.__e2e.norm(el.querySelector(".skill-file-browser__name")?.textContent) === label);`,
    [label, within],
    `${label} in the detail view`,
  );
}

// Plants the global flag the hostile document's script would change, and
// notes the page's address.
export function plantHostileFlag(app) {
  return exec(app, `window.__hostile = null; window.__e2eStartLocation = location.href;`);
}
