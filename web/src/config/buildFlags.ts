// What the build put into the page. The build defines __TARNIX_TEST_HOOKS__:
// true in test builds (the interface's own tests, and an app built with the
// commands only the tests call), false in a release, whose bundler then
// drops every hook for the end-to-end suite along with the code only they
// reach.

declare const __TARNIX_TEST_HOOKS__: boolean;

export const TEST_HOOKS_BUILT: boolean = __TARNIX_TEST_HOOKS__;

// Whether this page runs with the end-to-end suite's hooks: built in, and
// turned on by the suite, which sets local storage "tarnix.e2e-hooks" = "1"
// and reloads.
export function testHooksRequested(): boolean {
  if (!TEST_HOOKS_BUILT) return false;
  try {
    return typeof localStorage !== "undefined" && localStorage.getItem("tarnix.e2e-hooks") === "1";
  } catch {
    return false;
  }
}
