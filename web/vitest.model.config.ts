// The two-device sync model (src/**/*.model.test.ts): the interface's test
// setup, against each device's real backend (a built ipc-call) and the
// loopback cloud service. scripts/sync-model.sh runs it.
import { defineConfig } from "vitest/config";

import base from "./vite.config";

export default defineConfig({
  ...base,
  test: {
    ...base.test,
    include: ["src/**/*.model.test.ts"],
    exclude: ["**/node_modules/**"],
    pool: "forks",
    testTimeout: 120_000,
    typecheck: { enabled: false },
  },
});
