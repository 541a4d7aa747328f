// The cloud service's address in a test build: the app started with
// TARNIX_CLOUD_BASE_URLS hands the page those base URLs, and the page's
// security policy lets it reach exactly them.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { createHome, launchApp } from "./lib/app.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

describe("cloud address", () => {
  let cloud;
  let app;
  before(async () => {
    // Two ports of one service: the app is told of the first only.
    cloud = await startCloud({ ports: [0, 0] });
    const home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = `${cloud.bases[0]}/, https://api.example.invalid`;
    app = await launchApp("cloud-address", { home });
    app.removeHome = () => home.remove();
  });
  after(async () => {
    await app?.close();
    await cloud?.stop();
  });

  const fetchFromPage = (url) =>
    app.settle(
      `const response = await fetch(args[0], { headers: { "X-Request-Id": "e2e" } });
       return { status: response.status, body: await response.json() };`,
      [url],
    );

  test("the page learns the loopback base URL and may fetch from it", async () => {
    const urls = await app.session.execute("return window.__TARNIX__.cloudBaseUrls;");
    assert.deepEqual(urls, [cloud.bases[0]]);
    const answer = await fetchFromPage(`${cloud.bases[0]}/v1/system/phase`);
    assert.deepEqual(answer, { status: "fulfilled", value: { status: 200, body: { phase: "ga", betaEndsAt: null } } });
  });

  test("another loopback origin stays closed to the page", async () => {
    const answer = await fetchFromPage(`${cloud.bases[1]}/v1/system/phase`);
    assert.equal(answer.status, "rejected");
    // The page's own requests (the phase it asks for at start among them)
    // all went to the first port.
    const seen = await cloud.admin("GET", "/requests");
    const phase = seen.requests.filter((r) => r.path === "/v1/system/phase");
    assert.ok(phase.some((r) => r.method === "GET" && r.headers["x-request-id"] === "e2e"));
    assert.deepEqual([...new Set(phase.map((r) => r.port))], [cloud.ports[0]]);
  });
});
