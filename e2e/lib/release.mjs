// What the update tests share: keys made for the run, a loopback HTTPS
// server with a certificate made for the run, and an older copy of the app
// installed below a temporary prefix and started against that server.
import { execFile, spawn } from "node:child_process";
import { copyFile, readFile, writeFile } from "node:fs/promises";
import https from "node:https";
import path from "node:path";
import { promisify } from "node:util";

import { BINARY, E2E_DIR, createHome, freePort } from "./app.mjs";

export const run = promisify(execFile);
export const BUILD_DIR = path.dirname(BINARY);
export const OLDER = path.join(BUILD_DIR, "brevandor-older");
export const MAKE_RELEASE = path.resolve(E2E_DIR, "../scripts/make-release.sh");

// Minisign key pairs DIR/NAME.pub and DIR/NAME.key for each of `names`, and
// a certificate for 127.0.0.1 (DIR/tls.pem, DIR/tls.key).
export async function makeKeys(dir, names) {
  const file = (name) => path.join(dir, name);
  for (const name of names) {
    await run("minisign", ["-G", "-W", "-p", file(`${name}.pub`), "-s", file(`${name}.key`)]);
  }
  await run("openssl", [
    "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-keyout", file("tls.key"), "-out", file("tls.pem"), "-days", "1",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
  ]);
}

// An HTTPS server on a free loopback port with DIR's certificate, answering
// through `handler`; its origin.
export async function serveTls(dir, handler) {
  const server = https.createServer(
    { key: await readFile(path.join(dir, "tls.key")), cert: await readFile(path.join(dir, "tls.pem")) },
    handler,
  );
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, origin: `https://127.0.0.1:${server.address().port}` };
}

// Answers the file DIR/FOLDER/NAME for a request "/FOLDER/NAME" of one of
// `folders`, or 404.
export async function serveFile(dir, folders, request, response) {
  const match = /^\/([A-Za-z0-9_-]+)\/([A-Za-z0-9._-]+)$/.exec(request.url);
  try {
    if (!match || !folders.includes(match[1])) throw new Error("not served");
    const body = await readFile(path.join(dir, match[1], match[2]));
    response.writeHead(200, { "content-length": body.length });
    response.end(body);
  } catch {
    response.writeHead(404).end();
  }
}

// The older app installed as the build installs itself (DIR/prefix), its
// updater's test configuration trusting DIR/release.pub and the run's
// certificate (with `extra` fields), started in a new home as WebKitWebDriver
// would start it, but by the test, so that no driver ends it when its
// connection drops at a restart.
export async function startOlderApp(dir, extra = {}) {
  const file = (name) => path.join(dir, name);
  const prefix = file("prefix");
  await run("cmake", ["--install", BUILD_DIR, "--prefix", prefix]);
  await copyFile(OLDER, path.join(prefix, "bin", "brevandor"));
  await writeFile(
    file("updater.json"),
    JSON.stringify({
      trustedHosts: "127.0.0.1",
      publicKey: (await readFile(file("release.pub"))).toString("base64"),
      caFile: file("tls.pem"),
      allowLoopback: true,
      ...extra,
    }),
  );
  const home = await createHome();
  home.env.TARNIX_UPDATER_TEST_CONFIG = file("updater.json");
  const app = spawn(path.join(prefix, "bin", "brevandor"), ["--automation"], {
    env: { ...home.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${await freePort()}` },
    stdio: "ignore",
  });
  return { prefix, home, app };
}
