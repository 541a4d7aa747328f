// A loopback HTTP server that stands in for the services the import
// downloads from: GitHub's archive service and SkillHub's API. A test build
// of the app sends every import download to it when its environment holds
// `env` (TARNIX_IMPORT_BASE_URL); links in pasted text keep their public
// hosts (github.com, skillhub.cn), only the downloads come here.
//
//   const sources = await start();
//   sources.addRepo("acme", "tools", { files: { "skills/lint/SKILL.md": "..." } });
//   sources.addSkillHub("acme", "lint", { "SKILL.md": "..." });
//   Object.assign(home.env, sources.env);
//   ... sources.requests ...
//   await sources.close();
//
// Answers, as the real services do:
//   GET /OWNER/REPO/zip/HEAD | /zip/refs/heads/BRANCH | /zip/COMMIT
//       the repository's zip archive, everything below one top folder
//       "REPO-BRANCH" (owner and repository names match in any case);
//   GET /api/v1/skills/SLUG[?namespace=NS]   the skill's detail (JSON);
//   GET /api/v1/download?slug=SLUG[&namespace=NS]
//       the skill's package: its files at the top, with a "_meta.json";
//   anything else 404 (the app reads it as a missing or private source).
import { createServer } from "node:http";
import { crc32, deflateRawSync } from "node:zlib";

// ---- zip archives ------------------------------------------------------------

// 1980-01-01 00:00, the earliest time a zip header can hold.
const DOS_TIME = 0;
const DOS_DATE = (0 << 9) | (1 << 5) | 1;
const UTF8_NAMES = 1 << 11;
const MADE_BY_UNIX = (3 << 8) | 20;

// A zip archive of `files` ({path: string | Buffer}); the folders on the way
// get entries of their own, as GitHub's archives have. Each file is
// deflated, or stored when deflating does not make it smaller (random
// bytes). Archives up to 4 GiB (no zip64 records).
export function makeZip(files) {
  const entries = [];
  const folders = new Set();
  for (const name of Object.keys(files)) {
    const parts = name.split("/");
    for (let i = 1; i < parts.length; i++) {
      const folder = `${parts.slice(0, i).join("/")}/`;
      if (!folders.has(folder)) {
        folders.add(folder);
        entries.push({ name: folder, data: Buffer.alloc(0) });
      }
    }
    const content = files[name];
    entries.push({ name, data: Buffer.isBuffer(content) ? content : Buffer.from(String(content), "utf8") });
  }

  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data } of entries) {
    const nameBytes = Buffer.from(name, "utf8");
    const folder = name.endsWith("/");
    const packed = folder ? data : deflateRawSync(data);
    const deflated = !folder && packed.length < data.length;
    const body = deflated ? packed : data;
    const crc = crc32(data);

    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(UTF8_NAMES, 6);
    local.writeUInt16LE(deflated ? 8 : 0, 8);
    local.writeUInt16LE(DOS_TIME, 10);
    local.writeUInt16LE(DOS_DATE, 12);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(body.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    local.writeUInt16LE(0, 28);
    locals.push(local, nameBytes, body);

    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(MADE_BY_UNIX, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(UTF8_NAMES, 8);
    central.writeUInt16LE(deflated ? 8 : 0, 10);
    central.writeUInt16LE(DOS_TIME, 12);
    central.writeUInt16LE(DOS_DATE, 14);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(body.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    // extra 30, comment 32, disk 34, internal attributes 36: zero
    central.writeUInt32LE(((folder ? 0o040755 : 0o100644) << 16) >>> 0, 38);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, nameBytes);

    offset += local.length + nameBytes.length + body.length;
  }

  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

// ---- the server ----------------------------------------------------------------

const key = (...parts) => parts.map((part) => String(part).toLowerCase()).join("/");

// Starts the server on a free loopback port. `requests` records every
// request in arrival order ({method, path, query, at}: `at` from
// performance.now(), when the request arrived).
export async function start() {
  const repos = new Map(); // "owner/repo" -> { branch, zip }
  const hubSkills = new Map(); // "namespace/slug" and "/slug" -> { detail, zip }
  const cut = new Set(); // "owner/repo" whose downloads lose their connection
  const requests = [];

  const server = createServer((request, response) => {
    const url = new URL(request.url, "http://loopback");
    requests.push({ method: request.method, path: url.pathname, query: url.search, at: performance.now() });
    request.resume();
    const send = (status, body, type) => {
      response.writeHead(status, { "content-type": type, "content-length": body.length });
      response.end(body);
    };
    const missing = () => send(404, Buffer.from('{"message":"Not Found"}'), "application/json");
    if (request.method !== "GET") return missing();

    const archive = /^\/([^/]+)\/([^/]+)\/zip\/(.+)$/.exec(url.pathname);
    if (archive) {
      const name = key(decodeURIComponent(archive[1]), decodeURIComponent(archive[2]));
      if (cut.has(name)) return request.socket.destroy();
      const repo = repos.get(name);
      const ref = decodeURIComponent(archive[3]);
      if (!repo) return missing();
      const branch = ref.startsWith("refs/heads/") ? ref.slice("refs/heads/".length) : null;
      const commit = /^[0-9a-f]{7,40}$/i.test(ref);
      if (ref !== "HEAD" && branch !== repo.branch && !commit) return missing();
      return send(200, repo.zip, "application/zip");
    }

    const namespace = url.searchParams.get("namespace") ?? "";
    const detail = /^\/api\/v1\/skills\/([^/]+)$/.exec(url.pathname);
    if (detail) {
      const skill = hubSkills.get(key(namespace, decodeURIComponent(detail[1])));
      if (!skill) return missing();
      return send(200, Buffer.from(JSON.stringify(skill.detail)), "application/json");
    }
    if (url.pathname === "/api/v1/download") {
      const skill = hubSkills.get(key(namespace, url.searchParams.get("slug") ?? ""));
      if (!skill) return missing();
      return send(200, skill.zip, "application/zip");
    }
    return missing();
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const url = `http://127.0.0.1:${server.address().port}`;

  return {
    url,
    // The app's environment for this server.
    env: { TARNIX_IMPORT_BASE_URL: url },
    requests,
    // Serves a repository: `files` ({path: string | Buffer}) below the top
    // folder "REPO-BRANCH", or `zipBuffer` (a zip archive) as it stands.
    // Answers for HEAD, its branch and any commit; replaces an earlier one.
    // Returns the archive.
    addRepo(owner, repo, { branch = "main", files, zipBuffer } = {}) {
      let zip = zipBuffer;
      if (!zip) {
        const top = `${repo}-${branch}`;
        zip = makeZip(Object.fromEntries(Object.entries(files ?? {}).map(([p, c]) => [`${top}/${p}`, c])));
      }
      repos.set(key(owner, repo), { branch, zip });
      return zip;
    },
    // Downloads of the repository lose their connection (`off`: answered
    // again), as a source out of reach.
    cutRepo(owner, repo, off = true) {
      if (off) cut.add(key(owner, repo));
      else cut.delete(key(owner, repo));
    },
    // Serves a SkillHub skill "@NAMESPACE/SLUG" whose package holds `files`
    // ({path: string | Buffer}, SKILL.md at the top). Its detail names the
    // namespace and `version`. The skill is found with its namespace and,
    // when `namespace` is the only one with this slug, without it too.
    addSkillHub(namespace, slug, files, { version = "1.0.0" } = {}) {
      const detail = {
        namespace: { canonicalName: `@${namespace}/${slug}`, handle: namespace, publicSlug: slug },
        latestVersion: { version },
        skill: { upstreamUrl: null },
      };
      const zip = makeZip({ "_meta.json": JSON.stringify({ slug, version }), ...files });
      hubSkills.set(key(namespace, slug), { detail, zip });
      if (!hubSkills.has(key("", slug))) hubSkills.set(key("", slug), { detail, zip });
      return zip;
    },
    close() {
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
