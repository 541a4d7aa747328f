// Translation keys as the compiler holds callers to them.
import { describe, expectTypeOf, it } from "vitest";

import { translate, type TranslateFn, type TranslationKey } from "./translate";

describe("translation keys", () => {
  it("are the keys of the locale table and nothing else", () => {
    expectTypeOf<"errors.network">().toExtend<TranslationKey>();
    expectTypeOf<"errors.noSuchText">().not.toExtend<TranslationKey>();
    // @ts-expect-error a key outside the locale table
    void translate("zh-CN", "errors.noSuchText");
    const t: TranslateFn = (key) => key;
    // @ts-expect-error a key outside the locale table
    void t("settings.nope");
    // @ts-expect-error any text is not a key
    void t("x" as string);
  });
});
