// The app's windows as assistive technologies read them (AT-SPI), for
// windows whose page the WebDriver session cannot reach. Needs the GTK
// accessibility bridge on: start the app from a home whose environment
// went through `withAccessibility`.
import { spawn } from "node:child_process";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const READER = path.join(path.dirname(fileURLToPath(import.meta.url)), "accessibility.py");

// The environment of `home` with the accessibility bridge on.
export function withAccessibility(home) {
  delete home.env.NO_AT_BRIDGE;
  return home;
}

// A reader of the accessible trees of process `pid`'s windows; close() ends it.
export function startReader(pid) {
  const child = spawn("/usr/bin/python3", [READER], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.resolve(JSON.parse(line)));
  child.on("exit", () => {
    for (const { reject } of waiting.splice(0)) reject(new Error("the accessibility reader ended"));
  });
  return {
    // The tree of the shown window whose name matches `title` (a regex), or null.
    async window(title) {
      const answer = await new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        child.stdin.write(`${JSON.stringify({ pid, title })}\n`);
      });
      if (answer.error) throw new Error(`reading the window ${title}: ${answer.error}`);
      return answer.tree;
    },
    close() {
      child.stdin.end();
      child.kill();
    },
  };
}

// Every node of `tree` with the chain of its ancestors, depth first.
export function* nodes(tree, ancestors = []) {
  if (!tree) return;
  yield { node: tree, ancestors };
  for (const child of tree.children) yield* nodes(child, [...ancestors, tree]);
}

// The middle of a node's box on the screen.
export const middle = (node) => ({ x: node.box[0] + Math.round(node.box[2] / 2), y: node.box[1] + Math.round(node.box[3] / 2) });
