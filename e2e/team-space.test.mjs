// The team space page in the real app against the project's loopback cloud
// service: for each role the account holds in a space (owner, admin,
// member, viewer of a team, viewer of a skill circle, and a member who
// created the skill shown), which of install, remove, share, trial, edit
// and import the page offers. One service and one app start for the file.
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { ARTIFACTS_DIR, createHome, launchApp, waitFor } from "./lib/app.mjs";
import { recordedRequests } from "./lib/cloudAccount.mjs";
import { clickFound, exec, waitForCards } from "./lib/devicePage.mjs";
import { seedStorage } from "./lib/deviceWorld.mjs";
import { signInByEmail } from "./lib/signIn.mjs";
import { clickInDetail, detailState, waitForDetail, waitForDetailClosed } from "./lib/skillDetail.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const EMAIL = "team-e2e@example.com";
const ACCOUNT = "Tia";
const OTHER = "team-e2e-owner@example.com";

// Space id, type, the account's role there, its skills (name, creator).
const SPACES = [
  ["team-own", "team", "owner", [["Owned", OTHER]]],
  ["team-adm", "team", "admin", [["Admined", OTHER]]],
  ["team-mem", "team", "member", [["Mine", EMAIL], ["Theirs", OTHER]]],
  ["team-view", "team", "viewer", [["Viewed", OTHER]]],
  ["circle-view", "creator", "viewer", [["Circled", OTHER]]],
];

// role, space, skill; then what shows: install, remove, share, trial, edit, import.
const MATRIX = [
  ["owner", "team-own", "Owned", [true, true, true, true, true, true]],
  ["admin", "team-adm", "Admined", [true, true, true, true, true, true]],
  ["member, another's skill", "team-mem", "Theirs", [true, false, true, true, true, true]],
  ["member, own skill", "team-mem", "Mine", [true, true, true, true, true, true]],
  ["viewer of a team", "team-view", "Viewed", [true, false, true, true, false, false]],
  ["viewer of a skill circle", "circle-view", "Circled", [true, false, false, false, false, false]],
];

describe("the team space page", () => {
  let cloud;
  let home;
  let app;
  before(async () => {
    cloud = await startCloud();
    await cloud.admin("POST", "/seed", {
      users: [{ email: EMAIL, username: ACCOUNT }, { email: OTHER }],
      workspaces: SPACES.map(([id, workspaceType, role]) => ({
        id,
        name: id,
        workspaceType,
        owner: role === "owner" ? EMAIL : OTHER,
        members: role === "owner" ? [] : [{ user: EMAIL, role }],
      })),
      skills: SPACES.flatMap(([id, , , skills]) =>
        skills.map(([name, createdBy]) => ({
          workspace: id,
          name,
          slug: name.toLowerCase(),
          createdBy,
          versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: `---\nname: ${name}\n---\n# ${name}\n` }] }],
        })),
      ),
    });
    home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    app = await launchApp("team-space", { home });
    await seedStorage(app);
    await signInByEmail(app, EMAIL, ACCOUNT);
  });
  after(async () => {
    if (app) await app.saveScreenshot("team-space-end.png").catch(() => undefined);
    if (cloud) {
      await mkdir(ARTIFACTS_DIR, { recursive: true });
      await writeFile(path.join(ARTIFACTS_DIR, "team-space.requests.json"), JSON.stringify(await recordedRequests(cloud), null, 1)).catch(() => undefined);
    }
    await app?.close();
    await home?.keepLog("team-space");
    await cloud?.stop();
    await home?.remove();
  });

  // Opens the space from the sidebar and waits for its cards.
  const openSpace = async (spaceId) => {
    await clickFound(app, `return document.querySelector('.sidebar [data-space-id="' + arguments[0] + '"]');`, [spaceId], `the space ${spaceId} in the sidebar`);
    const names = SPACES.find(([id]) => id === spaceId)[3].map(([name]) => name);
    await waitForCards(app, names, `the skills of ${spaceId}`);
  };
  // The card's menu items, its trial button and the page header's buttons.
  const readPage = async (name) => {
    await clickFound(app, `return window.__e2e.cardNamed(arguments[0])?.querySelector('[aria-haspopup="menu"]');`, [name], `the actions menu of ${name}`);
    const items = await waitFor(
      () =>
        exec(
          app,
          `const items = [...document.querySelectorAll('[role="menuitem"]')].filter((m) => !m.closest(".skill-card"));
           return items.length > 0 && items.map((item) => window.__e2e.norm(item.textContent));`,
        ),
      `the menu of ${name}`,
    );
    const rest = await exec(
      app,
      `const header = document.querySelector(".team-space-page .page-header");
       return {
         trial: !!window.__e2e.cardNamed(arguments[0])?.querySelector(".skill-trial-button"),
         header: [...header.querySelectorAll("button")].map((b) => window.__e2e.norm(b.textContent)),
       };`,
      [name],
    );
    return { items, ...rest };
  };

  test("the role matrix: each role is offered what its role allows", async () => {
    const seen = [];
    for (const [role, spaceId, name] of MATRIX) {
      await openSpace(spaceId);
      const { items, trial, header } = await readPage(name);
      // The menu's first item opens the detail, which holds the edit action.
      await clickFound(
        app,
        `return [...document.querySelectorAll('[role="menuitem"]')].find((m) => window.__e2e.norm(m.textContent) === "查看详情");`,
        [],
        "查看详情",
      );
      const detail = await waitForDetail(app, name, (state) => state.text.includes(name), "the detail");
      const edit = await exec(
        app,
        `return [...document.querySelectorAll(".skill-detail-page button")].some((b) => window.__e2e.norm(b.textContent) === "编辑信息");`,
      );
      seen.push([
        role,
        [
          items.includes("安装到其他工具"),
          items.includes("移出空间"),
          items.includes("分享安装链接"),
          trial,
          edit,
          header.includes("导入技能"),
        ],
      ]);
      assert.ok(detail.open);
      await clickInDetail(app, "返回", ".skill-detail-page__nav");
      await waitForDetailClosed(app);
      assert.equal((await detailState(app)).open, false);
    }
    assert.deepEqual(
      seen,
      MATRIX.map(([role, , , expected]) => [role, expected]),
    );
  });
});
