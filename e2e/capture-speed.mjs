// Speed of the capture road's last stretch: from the end of a capture to the
// quick-import window shown beside the pointer, less the time the backend
// waited for the page's acknowledgement. The backend records both for each
// shown delivery ("delivery …#n shown T ms after it began, A ms of them
// waiting for the ack"; the delivery begins on a thread of its own as the
// capture ends); the figure of one capture is T − A. One capture to warm
// the page, then five measured ones, each of a different picture; prints
// each figure and the median, and fails only when the median is over twice
// the 150 ms target.
//
//   scripts/e2e.sh BUILD-DIR capture-speed.mjs
import assert from "node:assert/strict";
import { after, test } from "node:test";

import { launchApp, waitFor } from "./lib/app.mjs";
import {
  appLog,
  captureArea,
  deliveryRecords,
  geometry,
  invoke,
  mainWindow,
  quickWindow,
  showBoard,
} from "./lib/quickCapture.mjs";

const RUNS = 5;
const TARGET_MS = 150;
const LIMIT_MS = 2 * TARGET_MS;

let app;
after(async () => {
  await app?.close();
});

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// One capture of a fresh picture; resolves to its delivery record.
async function captureOnce(index) {
  await showBoard(app, `${index} npx skills add owner/repo`);
  const area = await geometry(await mainWindow(app));
  const middle = area.y + Math.round(area.height / 2);
  const before = deliveryRecords(await appLog(app)).length;
  const shown = async () => deliveryRecords(await appLog(app)).length > before;
  await captureArea(app, [area.x + 20, middle - 60], [area.x + 800, middle + 60], shown);
  const record = deliveryRecords(await appLog(app)).at(-1);
  await waitFor(() => quickWindow(app), "the quick-import window");
  await invoke(app, "quick_import_close");
  await waitFor(async () => !(await quickWindow(app)), "the window to hide");
  return record;
}

test(`a capture's window is shown within ${LIMIT_MS} ms of its end, less the acknowledgement (median; target ${TARGET_MS} ms)`, async () => {
  app = await launchApp("capture-speed");
  await captureOnce(0);
  const records = [];
  for (let i = 1; i <= RUNS; i++) records.push(await captureOnce(i));
  const figures = records.map((r) => r.shownMs - r.ackMs);
  const figure = median(figures);
  console.log(
    `capture-speed: capture end to window shown, less the acknowledgement, ${figure.toFixed(1)} ms median over ${RUNS} captures (${figures
      .map((f) => f.toFixed(1))
      .join(", ")} ms); acknowledgement ${median(records.map((r) => r.ackMs)).toFixed(1)} ms median; target ${TARGET_MS} ms, limit ${LIMIT_MS} ms`,
  );
  assert.ok(figure <= LIMIT_MS, `median ${figure.toFixed(1)} ms is over the ${LIMIT_MS} ms limit`);
});
