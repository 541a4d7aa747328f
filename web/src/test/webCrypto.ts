// The page's hashing uses crypto.subtle, which the web view has and jsdom's
// window lacks: tests run each file in a window of their own, given Node's
// implementation of the same interface.
import { webcrypto } from "node:crypto";

if (!globalThis.crypto?.subtle) {
  Object.defineProperty(globalThis, "crypto", { value: webcrypto, configurable: true, writable: true });
}
