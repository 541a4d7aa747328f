// Reclaim in the real app against the project's loopback cloud service: a
// library whose space entities carry no tie to the account's cloud skills
// (written on disk with no database record, as after a new device or a lost
// database). Signed in, the first sync pass ties the entities whose content
// is a cloud version's by itself (the latest through the backend, an older
// one through the version list) and offers the rest in the reclaim dialog,
// one tab per workspace; the choice ties one and dismisses the other, which
// stays away on later passes, also after the ties were cleared again and
// re-made without asking. A skill uploaded under a slug with an upload's
// suffix (its folder keeps its own name) is tied again by the claim kept
// beside the library, as after a reinstall with a new data folder. One
// service and one app start for the file.
import assert from "node:assert/strict";
import { access, mkdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { clickFound, exec, installProbes, probes, waitForDialog, waitForDialogClosed, clickInDialog } from "./lib/devicePage.mjs";
import { ipcCall, libraryRoot, seedStorage, skillMarkdown, writeSkill } from "./lib/deviceWorld.mjs";
import { signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const EMAIL = "reclaim-e2e@example.com";
const ACCOUNT = "Rica";
const TITLE = "关联云端技能";
const md = (slug, body) => skillMarkdown({ name: `${slug} local`, description: `the ${slug} skill`, body });
// Cloud skills by slug: workspace and versions, oldest first.
const CLOUD = {
  alpha: { space: "personal", versions: ["# Alpha one", "# Alpha two"] },
  beta: { space: "personal", versions: ["# Beta"] },
  gamma: { space: "personal", versions: ["# Gamma"] },
  delta: { space: "team-r", versions: ["# Delta"] },
  "notes-0a1b2c3d": { space: "personal", folder: "notes", versions: ["# Notes", "# Notes, newer"] },
};
// What the library holds of each: a version's content, or an edit of its own.
const LOCAL = { alpha: "# Alpha one", beta: "# Beta", gamma: "# Gamma, edited here", delta: "# Delta, edited here", "notes-0a1b2c3d": "# Notes" };

describe("cloud reclaim", () => {
  let cloud;
  let home;
  let app;
  let owner;
  let personal;
  const seeded = {};
  before(async () => {
    cloud = await startCloud();
    const answer = await cloud.admin("POST", "/seed", {
      users: [{ email: EMAIL, username: ACCOUNT }],
      workspaces: [{ id: "team-r", name: "Team R", workspaceType: "team", owner: EMAIL }],
      skills: Object.entries(CLOUD).map(([slug, skill]) => ({
        workspace: skill.space === "personal" ? `personal:${EMAIL}` : skill.space,
        name: slug,
        slug,
        description: `cloud ${slug}`,
        versions: skill.versions.map((body, i) => ({ versionNo: `1.${i}.0`, files: [{ path: "SKILL.md", text: md(slug, body) }] })),
      })),
    });
    owner = answer.users[0].id;
    personal = answer.users[0].personalWorkspaceId;
    for (const skill of answer.skills) seeded[skill.slug] = skill;

    home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    for (const [slug, body] of Object.entries(LOCAL)) {
      const space = CLOUD[slug].space === "personal" ? personal : CLOUD[slug].space;
      await writeSkill(path.join(libraryRoot(home), ".spaces", space, CLOUD[slug].folder ?? slug), { name: `${slug} local`, description: `the ${slug} skill`, body });
    }
    // The claim an earlier install of the app kept beside the library: the
    // folder "notes" holds the first version of the cloud skill uploaded as
    // "notes-0a1b2c3d".
    const notes = seeded["notes-0a1b2c3d"];
    const notesHash = (await ipcCall(home, "inspect_skill_manifest", { path: path.join(libraryRoot(home), ".spaces", personal, "notes") })).contentHash;
    const claimDir = path.join(libraryRoot(home), ".tarnix-index", "claims", personal);
    await mkdir(claimDir, { recursive: true });
    const claim = {
      ownerUserId: owner,
      librarySkillId: "an-earlier-install",
      cloudSkillId: notes.id,
      workspaceId: personal,
      workspaceType: "personal",
      baseVersion: notes.versions[0].id,
      baseHash: notesHash,
      latestCloudVersion: notes.versions[0].id,
      latestCloudHash: notesHash,
      listingHash: null,
      updatedAt: "2026-01-01T00:00:00Z",
    };
    await writeFile(path.join(claimDir, "notes.json"), JSON.stringify({ schemaVersion: 1, relPath: `.spaces/${personal}/notes`, claims: [claim] }, null, 2));
    app = await launchApp("cloud-reclaim", { home });
    await seedStorage(app);
    await installProbes(app);
  });
  after(async () => {
    if (app) await app.saveScreenshot("cloud-reclaim-end.png").catch(() => undefined);
    await app?.close();
    await home?.keepLog("cloud-reclaim");
    await cloud?.stop();
    await home?.remove();
  });

  const library = () => ipcCall(home, "list_library_skills", { refreshStatus: false, ownerUserId: owner, visibleWorkspaceIds: null });
  const ties = async () =>
    Object.fromEntries(
      (await library()).filter((view) => view.attribution?.ownerUserId === owner).map((view) => [view.slug, view.attribution.baseVersion]),
    );
  const version = (slug, i) => seeded[slug].versions[i].id;
  const reclaimState = () => exec(app, `return window.__tarnixHooks.cloudReclaim.state();`);
  const toastsSince = async (at, text) => (await probes(app)).toasts.filter((toast) => toast.at > at && toast.text === text);
  const now = () => exec(app, `return performance.now();`);
  const dialogTabs = () =>
    exec(app, `return [...document.querySelectorAll(".cloud-reclaim-dialog .cloud-reclaim-dialog__tab")].map((tab) => window.__e2e.norm(tab.textContent));`);
  const dialogCards = () =>
    exec(app, `return [...document.querySelectorAll(".cloud-reclaim-dialog .skill-card")].map((card) => card.getAttribute("aria-label"));`);
  // A whole sync pass and the reclaim scan it asks for.
  const pass = async () => {
    const before = (await reclaimState()).scansFinished;
    assert.equal(await exec(app, `return window.__tarnixHooks.cloudSync.pass();`), true, "a pass ran");
    await waitFor(async () => (await reclaimState()).scansFinished > before, "the reclaim scan of the pass");
  };

  test("signing in ties what the content proves and offers the rest by workspace", async () => {
    const started = await now();
    await signInByEmail(app, EMAIL, ACCOUNT);
    await waitForDialog(app, TITLE);
    assert.equal((await toastsSince(started, "已同步 3 个技能与云端的关联")).length, 1);
    assert.deepEqual(await ties(), { alpha: version("alpha", 0), beta: version("beta", 0), notes: version("notes-0a1b2c3d", 0) });
    // Tied to the skill it was uploaded as: no upload would make another.
    const notes = (await library()).find((view) => view.slug === "notes");
    assert.equal(notes.attribution.cloudSkillId, seeded["notes-0a1b2c3d"].id);
    assert.equal(notes.actionState, "can_update");
    await access(path.join(libraryRoot(home), ".tarnix-index", "claims", personal, "notes.json"));
    const tabs = await dialogTabs();
    assert.equal(tabs.length, 2);
    assert.match(tabs[0], /\(1\)$/);
    assert.notEqual(tabs[0], "Team R (1)");
    assert.equal(tabs[1], "Team R (1)");
    assert.deepEqual(await dialogCards(), ["gamma local"]);
  });

  test("confirming the team's candidate ties it to the latest version and dismisses the other", async () => {
    const started = await now();
    await clickInDialog(app, TITLE, "Team R (1)");
    await waitFor(async () => JSON.stringify(await dialogCards()) === '["delta local"]', "the team's tab");
    await clickFound(app, `return document.querySelector('.cloud-reclaim-dialog .skill-card[aria-label="delta local"]');`, [], "delta's card");
    await clickInDialog(app, TITLE, "关联所选");
    await waitForDialogClosed(app, TITLE);
    await waitFor(async () => (await toastsSince(started, "已同步 1 个技能与云端的关联")).length === 1, "the success toast");
    const delta = (await library()).find((view) => view.slug === "delta");
    assert.equal(delta.attribution.baseVersion, version("delta", 0));
    assert.equal(delta.actionState, "can_upload");
    assert.equal((await library()).find((view) => view.slug === "gamma").attribution, null, "gamma stays untied");

    await pass();
    assert.deepEqual((await reclaimState()).candidates, []);
    await waitForDialogClosed(app, TITLE);
  });

  test("ties cleared again are re-made by the next pass without asking, and the dismissed one stays away", async () => {
    const views = await library();
    for (const slug of ["alpha", "beta"]) {
      const view = views.find((v) => v.slug === slug);
      await ipcCall(home, "clear_library_skill_attribution", { ownerUserId: owner, librarySkillId: view.id });
    }
    // The ties are lost, not undone by the user: the marks an unbind leaves
    // beside the library go too.
    await rm(path.join(libraryRoot(home), ".tarnix-index", "unbound"), { recursive: true, force: true });
    assert.deepEqual(Object.keys(await ties()).sort(), ["delta", "notes"]);
    const started = await now();
    await pass();
    assert.deepEqual(await ties(), { alpha: version("alpha", 0), beta: version("beta", 0), delta: version("delta", 0), notes: version("notes-0a1b2c3d", 0) });
    assert.equal((await toastsSince(started, "已同步 2 个技能与云端的关联")).length, 1);
    assert.deepEqual((await reclaimState()).candidates, []);
    await waitForDialogClosed(app, TITLE);
  });
});
