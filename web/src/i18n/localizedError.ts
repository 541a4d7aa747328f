// A failure the page makes itself, named by its message key: whoever shows
// it reads the key in the reader's language. Its message is the maker's
// zh-CN text (what logs and error reports carry).

import type { TranslationKey, TranslationValues } from "./translate";

export class LocalizedError extends Error {
  readonly key: TranslationKey;
  readonly values: TranslationValues;

  constructor(key: TranslationKey, message: string, values: TranslationValues = {}) {
    super(message);
    this.name = "LocalizedError";
    this.key = key;
    this.values = values;
  }
}

export function isLocalizedError(value: unknown): value is LocalizedError {
  return value instanceof LocalizedError;
}
