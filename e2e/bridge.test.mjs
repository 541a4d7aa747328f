// Calls and events through the bridge, end to end: page -> WebKit -> the
// dispatcher's commands -> back to the page.
import assert from "node:assert/strict";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { launchApp } from "./lib/app.mjs";

describe("bridge calls", () => {
  let app;
  before(async () => {
    app = await launchApp("bridge-calls");
  });
  after(async () => {
    await app?.close();
  });

  test("an asynchronous command answers from the worker pool", async () => {
    const result = await app.settle(`return await window.__TARNIX__.invoke("e2e_macos_window_appearance");`);
    assert.deepEqual(result, { status: "fulfilled", value: null });
  });

  test("JSON arguments reach the command unchanged", async () => {
    const target = path.join(app.home.root, "导出 é.bin");
    const bytes = Array.from({ length: 70_000 }, (_, i) => (i * 7 + 3) % 256);
    const result = await app.settle(
      `return await window.__TARNIX__.invoke("save_exported_file", { path: args[0], bytes: args[1] });`,
      [target, bytes],
    );
    assert.deepEqual(result, { status: "fulfilled", value: null });
    assert.deepEqual([...(await readFile(target))], bytes);
  });

  test("a command's failure arrives as a BackendError with its text", async () => {
    const target = path.join(app.home.root, "missing-dir", "out.bin");
    const result = await app.settle(
      `return await window.__TARNIX__.invoke("save_exported_file", { path: args[0], bytes: [1] });`,
      [target],
    );
    assert.equal(result.status, "rejected");
    assert.equal(result.type, "backend");
    assert.ok(result.reason.startsWith("写入文件失败："), result.reason);
  });

  test("typed arrays and array buffers travel as a raw byte body", async () => {
    const expected =
      "invalid args `path` for command `save_exported_file`: command save_exported_file " +
      "expected a value for key path but the IPC call used a bytes payload";
    for (const body of [
      "new Uint8Array([1, 2, 3])",
      "new Uint8Array([9, 1, 2, 3]).subarray(1)",
      "new Uint8Array([1, 2, 3]).buffer",
      "new Uint8Array(0)",
    ]) {
      const result = await app.settle(`return await window.__TARNIX__.invoke("save_exported_file", ${body});`);
      assert.deepEqual(result, { status: "rejected", reason: expected, type: "backend" }, body);
    }
  });

  test("a byte body beside JSON arguments reaches the command whole", async () => {
    // The staging command cuts the body by the sizes given and refuses a
    // body of any other length.
    const result = await app.settle(`
      const every = Uint8Array.from({ length: 256 }, (_, i) => i);
      const stage = (sizes, body) =>
        window.__TARNIX__
          .invoke("stage_cloud_skill_files", { stagingId: "bridge-body", files: sizes.map((size, i) => ({ path: "f" + i, size })) }, body)
          .then((value) => ["ok", value], (reason) => ["refused", reason.message ?? reason]);
      const answers = [
        await stage([200, 56], every),
        await stage([0], new Uint8Array(0)),
        await stage([3], new Uint8Array([9, 0, 255, 1, 9]).subarray(1, 4)),
        await stage([255], every),
        await stage([257], every),
        await window.__TARNIX__.invoke("stage_cloud_skill_files", { stagingId: "x", files: [] }, "AQID").catch((reason) => ["refused", reason.message ?? reason]),
      ];
      await window.__TARNIX__.invoke("discard_staged_cloud_skill_files", { stagingId: "bridge-body" });
      return answers;`);
    const mismatch = ["refused", "下载暂存的文件大小与所传字节数不一致"];
    assert.deepEqual(result, {
      status: "fulfilled",
      value: [["ok", null], ["ok", null], ["ok", null], mismatch, mismatch, ["refused", "the body is not bytes"]],
    });
  });

  test("a command's byte answer arrives as one Uint8Array, whole", async () => {
    const root = path.join(app.home.root, "byte-skill");
    await mkdir(root, { recursive: true });
    const bytes = Array.from({ length: 70_000 }, (_, i) => (i * 11 + 5) % 256);
    await writeFile(path.join(root, "data.bin"), Buffer.from(bytes));
    await writeFile(path.join(root, "empty.bin"), "");
    const result = await app.settle(
      `const read = (relativePath, encoding) =>
         window.__TARNIX__.invoke("read_skill_file", { rootPath: args[0], relativePath, encoding });
       const whole = await read("data.bin", "bytes");
       const empty = await read("empty.bin", "bytes");
       const listed = await read("data.bin");
       const outside = await read("../byte-skill/data.bin", "bytes").catch((reason) => reason.message);
       return [whole instanceof Uint8Array, Array.from(whole), empty instanceof Uint8Array, empty.length, Array.isArray(listed), outside];`,
      [root],
    );
    assert.equal(result.status, "fulfilled");
    const [isBytes, whole, emptyIsBytes, emptyLength, listed, outside] = result.value;
    assert.deepEqual([isBytes, emptyIsBytes, emptyLength, listed, outside], [true, true, 0, true, "技能文件路径不安全"]);
    assert.deepEqual(whole, bytes);
  });

  test("arguments that are not JSON reject without reaching the backend", async () => {
    const result = await app.settle(`
      const cyclic = {};
      cyclic.self = cyclic;
      return await window.__TARNIX__.invoke("e2e_paths", cyclic);`);
    assert.equal(result.status, "rejected");
    assert.equal(result.type, "string");
    assert.match(result.reason, /JSON|cyclic/i);
    // The bridge goes on working.
    assert.deepEqual(await app.settle(`return await window.__TARNIX__.invoke("e2e_paths");`), {
      status: "fulfilled",
      value: null,
    });
  });

  test("a command name holding NUL is refused whole, not cut short at the NUL", async () => {
    const result = await app.settle(`return await window.__TARNIX__.invoke("e2e_paths\\u0000junk");`);
    assert.deepEqual(result, { status: "rejected", reason: "Command e2e_paths\u0000junk not found", type: "backend" });
  });

  test("arguments nested too deep are refused before the backend builds them", async () => {
    const result = await app.settle(`
      let deep = [];
      for (let i = 1; i < 5000; i++) deep = [deep];
      const refused = await window.__TARNIX__.invoke("e2e_paths", { deep }).catch((reason) => reason.message);
      return [refused, await window.__TARNIX__.invoke("e2e_paths")];`);
    assert.deepEqual(result, { status: "fulfilled", value: ["JSON 嵌套层级过深（超过 512 层）", null] });
  });

  test("concurrent calls each get their own answer", async () => {
    const result = await app.settle(`
      const names = Array.from({ length: 60 }, (_, i) =>
        i % 3 === 0 ? "e2e_paths" : i % 3 === 1 ? "e2e_macos_window_appearance" : "missing_" + i);
      const settled = await Promise.allSettled(names.map((name) => window.__TARNIX__.invoke(name)));
      return settled.map((s) => (s.status === "fulfilled" ? s.value : s.reason.message));`);
    assert.equal(result.status, "fulfilled");
    const expected = Array.from({ length: 60 }, (_, i) => (i % 3 === 2 ? `Command missing_${i} not found` : null));
    assert.deepEqual(result.value, expected);
  });

  test("page scripts cannot replace the bridge", async () => {
    const result = await app.settle(`
      const original = window.__TARNIX__;
      try { window.__TARNIX__ = { invoke: () => Promise.resolve("fake") }; } catch (e) {}
      try { original.invoke = () => Promise.resolve("fake"); } catch (e) {}
      return [window.__TARNIX__ === original, await window.__TARNIX__.invoke("e2e_paths")];`);
    assert.deepEqual(result, { status: "fulfilled", value: [true, null] });
  });
});

describe("bridge events", () => {
  let app;
  before(async () => {
    app = await launchApp("bridge-events");
  });
  after(async () => {
    await app?.close();
  });

  test("an emitted event reaches every listener of that name through the backend", async () => {
    const result = await app.settle(`
      const bridge = window.__TARNIX__;
      const seen = [];
      const first = await bridge.listen("e2e-ping", (payload) => seen.push(["first", payload]));
      const second = await bridge.listen("e2e-ping", (payload) => seen.push(["second", payload]));
      await bridge.listen("e2e-other", (payload) => seen.push(["other", payload]));
      const payload = { n: 1, text: "技能 ✓", list: [1.5, null, true] };
      await bridge.emit("e2e-ping", payload);
      const deadline = Date.now() + 5000;
      while (seen.length < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
      return { ids: [typeof first, first !== second], seen };`);
    assert.equal(result.status, "fulfilled");
    const payload = { n: 1, text: "技能 ✓", list: [1.5, null, true] };
    assert.deepEqual(result.value.ids, ["number", true]);
    assert.deepEqual(result.value.seen, [
      ["first", payload],
      ["second", payload],
    ]);
  });

  test("an event is not delivered synchronously but only after the round trip", async () => {
    const result = await app.settle(`
      const seen = [];
      await window.__TARNIX__.listen("e2e-async", (payload) => seen.push(payload));
      const pending = window.__TARNIX__.emit("e2e-async", 7);
      const before = seen.length;
      await pending;
      const deadline = Date.now() + 5000;
      while (seen.length < 1 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
      return [before, seen];`);
    assert.deepEqual(result, { status: "fulfilled", value: [0, [7]] });
  });

  test("unlisten stops delivery to that listener only", async () => {
    const result = await app.settle(`
      const bridge = window.__TARNIX__;
      const seen = [];
      const gone = await bridge.listen("e2e-stop", (payload) => seen.push(["gone", payload]));
      await bridge.listen("e2e-stop", (payload) => seen.push(["kept", payload]));
      bridge.unlisten("e2e-stop", gone);
      await bridge.emit("e2e-stop", "x");
      await bridge.emit("e2e-stop");
      const deadline = Date.now() + 5000;
      // A listener still registered would have been called in the same
      // dispatch as the kept one.
      while (seen.length < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
      return seen;`);
    assert.deepEqual(result, {
      status: "fulfilled",
      value: [
        ["kept", "x"],
        ["kept", null],
      ],
    });
  });
});
