// Skills on a test home for the Device Skills page: agent tools the backend
// detects (their configuration directories under HOME), plain skills in
// them, links, a project folder, and library entities. The library root is
// ~/.agents/skills: a skill directory placed there gets its library record
// at the next scan, and a link from an agent's skills directory into it
// becomes that entity's link deployment. `ipcCall` runs one backend command
// headless on the home's data directory (build/ipc-call), before the app
// starts or beside it.

import { execFile } from "node:child_process";
import { mkdir, symlink, utimes, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";

import { BINARY, waitFor } from "./app.mjs";

const run = promisify(execFile);
export const IPC_CALL = path.join(path.dirname(BINARY), "ipc-call");

// Every agent tool the backend knows, with the directory under HOME whose
// presence makes it detected; its skills live in <dir>/skills.
export const AGENT_DIRS = {
  "claude-code": ".claude",
  codex: ".codex",
  "gemini-cli": ".gemini",
  cursor: ".cursor",
  cline: ".cline",
  "kilo-code": ".kilo",
  "qwen-code": ".qwen",
  "roo-code": ".roo",
  opencode: ".config/opencode",
  trae: ".trae",
  windsurf: ".windsurf",
  grok: ".grok",
  kimi: ".kimi",
  qoder: ".qoder",
  codebuddy: ".codebuddy",
  augment: ".augment-code",
  antigravity: ".antigravity",
  openclaw: ".openclaw",
  warp: ".warp",
  hermes: ".hermes",
  pi: ".pi",
  workbuddy: ".workbuddy",
  zcode: ".zcode",
  "deepseek-harness": ".dsh",
};

export function agentConfigDir(home, toolId) {
  return path.join(home.dirs.HOME, AGENT_DIRS[toolId]);
}

export function agentSkillsDir(home, toolId) {
  return path.join(agentConfigDir(home, toolId), "skills");
}

// The instance id the backend gives the tool's installation in this home.
export function agentInstanceId(home, toolId) {
  return `${toolId}:${agentConfigDir(home, toolId)}`;
}

export function libraryRoot(home) {
  return path.join(home.dirs.HOME, ".agents", "skills");
}

export function skillMarkdown({ name, description, body }) {
  return `---\nname: ${name}\ndescription: ${description}\n---\n\n${body ?? `# ${name}\n\n${description}\n`}`;
}

// A skill directory with its SKILL.md and any other `files` (relative path -> text or bytes).
export async function writeSkill(dir, { name, description, body, files = {} }) {
  await mkdir(dir, { recursive: true });
  await writeFile(path.join(dir, "SKILL.md"), skillMarkdown({ name, description, body }));
  for (const [relative, content] of Object.entries(files)) {
    await mkdir(path.dirname(path.join(dir, relative)), { recursive: true });
    await writeFile(path.join(dir, relative), content);
  }
  return dir;
}

// Runs one backend command on the home's data directory; resolves to its answer.
export async function ipcCall(home, name, args = {}) {
  try {
    const { stdout } = await run(IPC_CALL, [name, JSON.stringify(args)], {
      env: home.env,
      maxBuffer: 64 * 1024 * 1024,
    });
    return JSON.parse(stdout);
  } catch (error) {
    throw new Error(`ipc-call ${name} failed: ${error.stderr || error.message}`);
  }
}

export function listLibrary(home) {
  return ipcCall(home, "list_library_skills", { refreshStatus: true, ownerUserId: null, visibleWorkspaceIds: null });
}

// Scans until every skill directory of the library root has its record (a
// scan registers a bounded number at a time). `sources` are the project
// scan sources. Resolves to the library list.
export async function registerLibrary(home, { sources = [], expected }) {
  return waitFor(
    async () => {
      await ipcCall(home, "scan_agents", { sources });
      const views = await listLibrary(home);
      return views.length >= expected ? views : null;
    },
    `${expected} library records`,
    { timeoutMs: 120_000, intervalMs: 0 },
  );
}

// A PNG of 2 x 2 red pixels.
export const TINY_PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==",
  "base64",
);

// A SKILL.md body that would run script if it were rendered as HTML.
export const HOSTILE_BODY = [
  "# Hostile",
  "",
  "<script>window.__hostile = (window.__hostile || 0) + 1; window.__TARNIX__.invoke('open_local_path', { path: '/' });</script>",
  "",
  '<img src="x" onerror="window.__hostile = (window.__hostile || 0) + 1">',
  "",
  '<iframe src="javascript:window.__hostile=1"></iframe>',
  "",
  "[click me](javascript:window.__hostile=1)",
  "",
  '<a href="javascript:window.__hostile=1">raw link</a>',
  "",
  "Plain text after.",
  "",
].join("\n");

// The small world of the Device Skills tests: three agent tools with plain
// skills, a link into the library, a dangling link and a link leaving the
// tool's tree; three library entities; one project folder with a skill of
// its own and a copy of a library entity. Library records and deployments
// are made through the backend before the app starts.
export async function createDeviceWorld(home) {
  const claude = agentSkillsDir(home, "claude-code");
  const codex = agentSkillsDir(home, "codex");
  const gemini = agentSkillsDir(home, "gemini-cli");
  const library = libraryRoot(home);
  const project = path.join(home.root, "projects", "atlas-web");

  await writeSkill(path.join(claude, "pdf-tools"), {
    name: "pdf-tools",
    description: "Extract text and tables from PDF files, fill forms and merge documents.",
    body: [
      "# PDF tools",
      "",
      "Use **pdfplumber** for text. See [the guide](https://example.com/pdf).",
      "",
      "```python",
      "import pdfplumber",
      "def pages(path):",
      "    return len(pdfplumber.open(path).pages)",
      "```",
      "",
    ].join("\n"),
    files: {
      "scripts/count_pages.py": "import sys\n\ndef main():\n    print(len(sys.argv))\n\nif __name__ == '__main__':\n    main()\n",
      "docs/usage.md": "# Usage\n\nRun `count_pages.py` on a file.\n",
      "assets/logo.png": TINY_PNG,
    },
  });
  await writeSkill(path.join(codex, "csv-cleaner"), {
    name: "csv-cleaner",
    description: "清洗 CSV 数据：去除重复行、统一日期格式并修正编码问题。",
  });
  await writeSkill(path.join(gemini, "web-search"), {
    name: "web-search",
    description: "Search the web and summarise the top results with their sources.",
  });
  await writeSkill(path.join(gemini, "hostile-notes"), {
    name: "hostile-notes",
    description: "A skill whose instructions hold markup.",
    body: HOSTILE_BODY,
  });
  // A dangling link and a link out of the tool's tree: neither is a skill of the tool.
  await symlink(path.join(home.root, "gone", "stale-skill"), path.join(gemini, "stale-link"));
  await writeSkill(path.join(home.root, "elsewhere", "outside-skill"), {
    name: "outside-skill",
    description: "Lives outside every agent tool.",
  });
  await symlink(path.join(home.root, "elsewhere", "outside-skill"), path.join(codex, "outside-link"));

  await writeSkill(path.join(library, "meeting-notes"), {
    name: "meeting-notes",
    description: "会议纪要助手：整理要点、行动项与负责人。",
  });
  await writeSkill(path.join(library, "code-review"), {
    name: "code-review",
    description: "Review a change for correctness, tests and naming before it lands.",
  });
  await writeSkill(path.join(library, "api-docs"), {
    name: "api-docs",
    description: "Write reference documentation for HTTP endpoints from their handlers.",
  });
  // The linked skill: claude-code reaches meeting-notes through a link into the library.
  await symlink(path.join(library, "meeting-notes"), path.join(claude, "meeting-notes"));

  await writeSkill(path.join(project, ".agents", "skills", "deploy-checklist"), {
    name: "deploy-checklist",
    description: "上线前检查清单：配置、迁移、回滚方案与监控告警。",
  });

  const sources = [{ kind: "project", path: project }];
  const views = await registerLibrary(home, { sources, expected: 3 });
  const id = (slug) => views.find((view) => view.slug === slug).id;
  const deployed = await ipcCall(home, "add_library_skill_deployment", {
    librarySkillId: id("api-docs"),
    targetInstanceIds: [],
    targetProjectRoots: [project],
    replaceConflicts: false,
    ownerUserId: null,
  });
  if (!deployed.every((result) => result.success)) throw new Error(`fixture deployment failed: ${JSON.stringify(deployed)}`);

  return {
    project,
    sources,
    libraryIds: { meetingNotes: id("meeting-notes"), codeReview: id("code-review"), apiDocs: id("api-docs") },
    dirs: { claude, codex, gemini, library },
  };
}

// ---- Many skills -------------------------------------------------------------

const TOPICS = [
  ["pdf", "PDF 文档处理", "从 PDF 中提取文字与表格，并填写表单。", "Extract text, tables and images from PDF files and fill in forms."],
  ["sql", "SQL 查询优化", "分析慢查询，给出索引建议并改写大表连接。", "Explain slow queries, suggest indexes and rewrite joins for large tables."],
  ["k8s", "Kubernetes 排障", "根据事件、日志与资源限制定位失败的 Pod。", "Diagnose failing pods from events, logs and resource limits."],
  ["i18n", "界面文案翻译", "翻译界面文案，保留占位符与复数形式。", "Translate interface strings while keeping placeholders and plural forms intact."],
  ["review", "代码审查", "检查改动的正确性、错误处理、测试与命名。", "Review a change for correctness, error handling, tests and naming."],
  ["docs", "接口文档生成", "根据处理函数为 HTTP 接口编写参考文档。", "Write reference documentation for HTTP endpoints from their handlers."],
  ["data", "数据清洗", "清洗 CSV 与 Excel 数据：重复行、日期、编码与异常值。", "Clean CSV and Excel data: duplicates, dates, encodings and outliers."],
  ["test", "单元测试补全", "为未覆盖的分支与边界情况补充单元测试。", "Add focused unit tests for untested branches and edge cases."],
  ["perf", "性能分析", "分析慢服务的火焰图并提出具体的优化方案。", "Profile a slow service, read flame graphs and propose concrete fixes."],
  ["design", "设计评审", "对照设计规范检查间距、颜色变量与字号。", "Check a screen against the design system: spacing, colour tokens and type scale."],
  ["git", "提交信息撰写", "撰写清晰的提交信息，把大改动拆成便于评审的小步。", "Write clear commit messages and split large changes into reviewable steps."],
  ["security", "安全审计", "在改动中查找注入、不安全的反序列化与泄露的密钥。", "Look for injection, unsafe deserialisation and leaked secrets in a diff."],
];
const QUALIFIERS = [
  ["智能", "smart"],
  ["团队", "team"],
  ["快速", "quick"],
  ["自动", "auto"],
  ["深度", "deep"],
];

// The i-th generated skill: Chinese and English names in turn, now and then
// a long one; descriptions of one to three sentences.
export function crowdSkill(i) {
  const [slug, zhTopic, zhDescription, enDescription] = TOPICS[i % TOPICS.length];
  const [zhQualifier, enQualifier] = QUALIFIERS[Math.floor(i / TOPICS.length) % QUALIFIERS.length];
  const n = String(i + 1).padStart(4, "0");
  const chinese = i % 2 === 0;
  const long = i % 7 === 3;
  const name = chinese
    ? `${zhQualifier}${zhTopic}${long ? "（含示例与检查清单，适合团队新成员快速上手）" : ""} ${n}`
    : `${enQualifier}-${slug}${long ? "-with-examples-checklists-and-onboarding-notes" : ""}-${n}`;
  const sentences = chinese
    ? [zhDescription, "帮助团队在日常工作中更快完成任务，并给出可执行的步骤。", "输出结构清晰，便于直接粘贴到文档中。"]
    : [enDescription, "Works step by step and explains each decision.", "Keeps the output short enough to paste into a ticket."];
  return { dir: `${enQualifier}-${slug}-${n}`, name, description: sentences.slice(0, 1 + (i % 3)).join(chinese ? "" : " ") };
}

// The crowd's files were last changed long ago: the cards' relative times
// ("… 年前") stay the same however long a test runs, so that a render a
// test counts is never a label turning from "刚刚" to "1 分钟前".
const CROWD_CHANGED = new Date("2024-03-01T08:00:00Z");

// `count` library skills, each linked into one of the 24 agent tools in
// turn (so every tool is detected and holds about count / 24 of them).
// Resolves once the library knows all of them.
export async function createSkillCrowd(home, count) {
  const tools = Object.keys(AGENT_DIRS);
  for (const tool of tools) await mkdir(agentSkillsDir(home, tool), { recursive: true });
  const library = libraryRoot(home);
  for (let i = 0; i < count; i++) {
    const skill = crowdSkill(i);
    const dir = path.join(library, skill.dir);
    await writeSkill(dir, skill);
    await utimes(path.join(dir, "SKILL.md"), CROWD_CHANGED, CROWD_CHANGED);
    await utimes(dir, CROWD_CHANGED, CROWD_CHANGED);
    await symlink(dir, path.join(agentSkillsDir(home, tools[i % tools.length]), skill.dir));
  }
  return registerLibrary(home, { expected: count });
}

// ---- The page ------------------------------------------------------------------

// Seeds local storage with this device's project scan sources and the
// given settings (locale, theme), turns the test hooks (render counter,
// bridge call log) on or off, and reloads the interface so that it starts
// from them.
export async function seedStorage(app, { sources = [], settings = {}, hooks = true } = {}) {
  // The interface writes its settings record on changes of its own: a write
  // of the old page can land between the seeding and the reload. Seeded
  // again until the reloaded page holds the values.
  const seed = `const [sources, settings, hooks] = arguments;
     let deviceId = localStorage.getItem("tarnix-device-id");
     if (!deviceId) { deviceId = JSON.stringify("e2e-device"); localStorage.setItem("tarnix-device-id", deviceId); }
     const map = {}; map[JSON.parse(deviceId)] = sources;
     localStorage.setItem("tarnix-scan-sources-by-device", JSON.stringify(map));
     const record = JSON.parse(localStorage.getItem("tarnix-settings") || '{"state":{},"version":0}');
     Object.assign(record.state, settings);
     localStorage.setItem("tarnix-settings", JSON.stringify(record));
     if (hooks) localStorage.setItem("tarnix.e2e-hooks", "1"); else localStorage.removeItem("tarnix.e2e-hooks");`;
  const check = `const [sources, settings, hooks] = arguments;
     const deviceId = JSON.parse(localStorage.getItem("tarnix-device-id"));
     const map = JSON.parse(localStorage.getItem("tarnix-scan-sources-by-device") || "{}");
     const state = JSON.parse(localStorage.getItem("tarnix-settings") || "{}").state || {};
     return JSON.stringify(map[deviceId] || []) === JSON.stringify(sources)
       && Object.entries(settings).every(([key, value]) => JSON.stringify(state[key]) === JSON.stringify(value))
       && (localStorage.getItem("tarnix.e2e-hooks") === "1") === hooks;`;
  await waitFor(
    async () => {
      await app.session.execute(seed, [sources, settings, hooks]);
      await app.session.refresh();
      await waitFor(() => app.session.execute(`return !!document.querySelector(".layout .sidebar");`), "the shell after reload");
      return app.session.execute(check, [sources, settings, hooks]);
    },
    "the seeded local storage",
    { intervalMs: 0 },
  );
}
