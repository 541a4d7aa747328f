// Routes as the compiler holds callers to them: a page's name is one of the
// pages the main window has, so a misspelt one does not build.
import { describe, expectTypeOf, it } from "vitest";

import { useNavigationStore, type Page, type Route } from "./navigation";

describe("routes", () => {
  it("name exactly the main window's pages", () => {
    expectTypeOf<Route["page"]>().toEqualTypeOf<Page>();
    expectTypeOf<Page>().toEqualTypeOf<"device-skills" | "personal-skills" | "team-skills" | "settings">();
    // @ts-expect-error a misspelt page
    const misspelt: Route = { page: "setings" };
    void misspelt;
    // @ts-expect-error any text is not a page
    useNavigationStore.getState().navigate({ page: "x" as string });
  });
});
