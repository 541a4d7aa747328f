// Dictionaries and the lookup with placeholders.

import enUS from "./locales/en-US.json";
import jaJP from "./locales/ja-JP.json";
import koKR from "./locales/ko-KR.json";
import zhCN from "./locales/zh-CN.json";

export type Locale = "zh-CN" | "en-US" | "ja-JP" | "ko-KR";

// The keys of the locale table; every locale has exactly these.
export type TranslationKey = keyof typeof zhCN;

export type TranslationValues = Record<string, unknown>;
export type TranslateFn = (key: TranslationKey, values?: TranslationValues) => string;

// In the order the language selector lists them, each labelled in its own language.
export const LOCALES: readonly { value: Locale; label: string }[] = [
  { value: "zh-CN", label: "简体中文" },
  { value: "en-US", label: "English" },
  { value: "ja-JP", label: "日本語" },
  { value: "ko-KR", label: "한국어" },
];

export const DEFAULT_LOCALE: Locale = "zh-CN";

export const DICTIONARIES: Record<Locale, Record<TranslationKey, string>> = {
  "zh-CN": zhCN,
  "en-US": enUS,
  "ja-JP": jaJP,
  "ko-KR": koKR,
};

export function isLocale(value: unknown): value is Locale {
  return value === "zh-CN" || value === "en-US" || value === "ja-JP" || value === "ko-KR";
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// Fills every "{name}" whose name is an own key of `values`; any other
// placeholder stays as written, braces included.
export function fillPlaceholders(text: string, values?: TranslationValues): string {
  if (!values) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

// The key's text in the locale with its placeholders filled. Every key exists
// in every locale; a missing one shows the key itself.
export function translate(locale: Locale, key: TranslationKey, values?: TranslationValues): string {
  const text = DICTIONARIES[locale]?.[key] ?? DICTIONARIES[DEFAULT_LOCALE][key] ?? key;
  return fillPlaceholders(text, values);
}

// The placeholder names a text holds, sorted and without repeats.
export function placeholdersOf(text: string): string[] {
  return [...new Set([...text.matchAll(PLACEHOLDER)].map((m) => m[1]))].sort();
}
