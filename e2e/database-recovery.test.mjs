// A library database damaged while the app was closed, met as a user meets
// it: the app starts all the same and says the database is damaged, names
// the backup a restore puts in place, and after "从备份恢复" shows the
// library again from that backup and a scan. The damaged file stays beside
// the database under a dated name, and the skill folder is as it was. One
// app start, without test hooks.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { open, readdir, readFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { clickFound, exec, installProbes } from "./lib/devicePage.mjs";
import { agentSkillsDir, ipcCall, writeSkill } from "./lib/deviceWorld.mjs";

const run = promisify(execFile);

// Every file below `dir` with its bytes, by relative path.
async function tree(dir) {
  const out = {};
  for (const entry of await readdir(dir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const full = path.join(entry.parentPath ?? entry.path, entry.name);
    out[path.relative(dir, full)] = (await readFile(full)).toString("base64");
  }
  return out;
}

describe("a damaged library database", () => {
  let home;
  let app;
  let skillDir;
  let skillsBefore;
  let damagedHeader;
  let skillId;

  before(async () => {
    home = await createHome();
    const source = path.join(agentSkillsDir(home, "claude-code"), "pdf-tools");
    await writeSkill(source, { name: "pdf-tools", description: "Extract text and tables from PDF files." });
    const ingested = await ipcCall(home, "ingest_skill_into_library", { paths: [source], workspaceId: "w1" });
    skillId = ingested.librarySkillId;
    assert.ok(skillId);
    // The next opening backs the library up.
    await ipcCall(home, "list_library_skills", { refreshStatus: false });
    skillDir = path.join(home.dirs.HOME, ".agents", "skills");
    skillsBefore = await tree(skillDir);
    // What the WAL holds goes into the file (as when the last connection
    // closes normally), then the file's header is overwritten: SQLite no
    // longer takes it for a database.
    await run("python3", [
      "-c",
      "import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute('PRAGMA wal_checkpoint(TRUNCATE)'); c.close()",
      path.join(home.dataDir, "tarnix.db"),
    ]);
    damagedHeader = Buffer.alloc(100, 0xa5);
    const file = await open(path.join(home.dataDir, "tarnix.db"), "r+");
    await file.write(damagedHeader, 0, 100, 0);
    await file.close();
    app = await launchApp("database-recovery", { home });
    await installProbes(app);
  });
  after(async () => {
    await app?.close();
    await home?.remove();
  });

  const screen = () =>
    exec(
      app,
      `const found = document.querySelector('[data-testid="database-recovery"]');
       return found ? window.__e2e.norm(found.textContent) : null;`,
    );

  test("the app starts, says the database is damaged and names the backup it would restore", async () => {
    const text = await waitFor(screen, "the damaged-database screen");
    assert.match(text, /技能库数据库已损坏/);
    const backups = (await readdir(path.join(home.dataDir, "db-backups"))).filter((name) => name.endsWith(".db"));
    assert.equal(backups.length, 1);
    assert.ok(text.includes(`将恢复的备份：${path.join(home.dataDir, "db-backups", backups[0])}`), text);
  });

  test("restoring from the backup shows the library again, keeps the damaged file and leaves the skills as they were", async () => {
    await clickFound(
      app,
      `const found = document.querySelector('[data-testid="database-recovery"]');
       return found && window.__e2e.clickableByText(found, (text) => text === "从备份恢复");`,
      [],
      "the restore button",
    );
    await waitFor(async () => (await screen()) === null, "the library's pages again", { timeoutMs: 30_000 });
    await waitFor(
      async () => (await exec(app, `return window.__e2e.cards().map(window.__e2e.nameOf).join();`)) === "pdf-tools",
      "the restored skill on the first screen",
    );
    const listed = await ipcCall(home, "list_library_skills", { refreshStatus: false });
    assert.deepEqual(
      listed.map((skill) => skill.id),
      [skillId],
    );
    const kept = (await readdir(home.dataDir)).filter((name) => /^tarnix-damaged-\d{8}-\d{6}\.db$/.test(name));
    assert.equal(kept.length, 1);
    const keptHeader = (await readFile(path.join(home.dataDir, kept[0]))).subarray(0, 100);
    assert.deepEqual(keptHeader, damagedHeader);
    assert.deepEqual(await tree(skillDir), skillsBefore);
    const state = await ipcCall(home, "library_database_state");
    assert.equal(state.damaged, false);
  });
});
