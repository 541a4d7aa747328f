// Waits for what a page shows get a few seconds, not the library's one:
// tests that talk to the loopback cloud share a loaded two-core machine with
// the rest of the suite, and a wait only ever lasts as long as it takes.
import { configure } from "@testing-library/dom";

configure({ asyncUtilTimeout: 8_000 });
