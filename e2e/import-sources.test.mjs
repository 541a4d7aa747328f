// The loopback import sources the end-to-end tests use: a test build sends
// its GitHub and SkillHub downloads to e2e/lib/importServers.mjs when the
// environment names it, while the links keep their public hosts. Checked
// headless through ipc-call on a fresh home (no app start).
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { createHome } from "./lib/app.mjs";
import { ipcCall, skillMarkdown } from "./lib/deviceWorld.mjs";
import { start } from "./lib/importServers.mjs";

const skill = (name) => skillMarkdown({ name, description: `${name} helps` });
let sources;
let home;

before(async () => {
  sources = await start();
  home = await createHome();
  Object.assign(home.env, sources.env);
  sources.addRepo("acme", "Tools", {
    files: { "README.md": "tools", "skills/lint/SKILL.md": skill("lint"), "skills/fmt/SKILL.md": skill("fmt") },
  });
  sources.addRepo("zeta", "one", { branch: "dev", files: { "SKILL.md": skill("solo") } });
  sources.addSkillHub("hubns", "helper", { "SKILL.md": skill("helper") });
});

after(async () => {
  await sources?.close();
  await home?.remove();
});

test("pasted links resolve and their catalogues come from the loopback server", async () => {
  const text =
    "https://github.com/acme/Tools, https://github.com/zeta/one/tree/dev, " +
    "https://skillhub.cn/skills/hubns/helper and https://github.com/acme/gone";
  const { sources: found } = await ipcCall(home, "resolve_import_sources", { input: { text } });
  // GitHub addresses are found before SkillHub pages.
  const cases = [
    { sourceKey: "github:acme/tools", sourceUrl: "https://github.com/acme/Tools", skills: ["fmt", "lint"] },
    { sourceKey: "github:zeta/one", sourceUrl: "https://github.com/zeta/one", skills: ["solo"] },
    { error: /仓库不存在或为私有仓库/ },
    { sourceKey: "skillhub:@hubns/helper", sourceUrl: "https://skillhub.cn/skills/hubns/helper", skills: ["helper"] },
  ];
  assert.equal(found.length, cases.length);
  for (const [index, expected] of cases.entries()) {
    const fetching = ipcCall(home, "fetch_import_source", { source: found[index] });
    if (expected.error) {
      await assert.rejects(fetching, expected.error);
      continue;
    }
    const catalog = await fetching;
    assert.equal(catalog.sourceKey, expected.sourceKey);
    assert.equal(catalog.sourceUrl, expected.sourceUrl);
    assert.deepEqual(catalog.skills.map((s) => s.name).sort(), expected.skills);
  }
  assert.deepEqual(
    sources.requests.map((r) => r.path + r.query),
    [
      "/acme/Tools/zip/HEAD",
      "/zeta/one/zip/refs/heads/dev",
      "/acme/gone/zip/HEAD",
      "/api/v1/skills/helper?namespace=hubns",
      "/api/v1/download?slug=helper&namespace=hubns",
    ],
  );
});
