// Dictionaries and the lookup with placeholders. Each locale's table is a
// chunk of its own, loaded when first needed (loadLocale): the page's first
// script carries none of them, and a start reads only the one it shows.

import type zhCN from "./locales/zh-CN.json";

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

type Dictionary = Record<TranslationKey, string>;

const LOADERS: Record<Locale, () => Promise<{ default: Dictionary }>> = {
  "zh-CN": () => import("./locales/zh-CN.json"),
  "en-US": () => import("./locales/en-US.json"),
  "ja-JP": () => import("./locales/ja-JP.json"),
  "ko-KR": () => import("./locales/ko-KR.json"),
};

// The tables loaded so far.
export const DICTIONARIES: Partial<Record<Locale, Dictionary>> = {};

const loading = new Map<Locale, Promise<void>>();
const listeners = new Set<() => void>();

export function isLocaleLoaded(locale: Locale): boolean {
  return DICTIONARIES[locale] !== undefined;
}

// Loads the locale's table once; later calls share the first load. A load
// that fails is tried again by the next call.
export function loadLocale(locale: Locale): Promise<void> {
  if (isLocaleLoaded(locale)) return Promise.resolve();
  let pending = loading.get(locale);
  if (!pending) {
    pending = LOADERS[locale]().then(
      (module) => {
        DICTIONARIES[locale] = module.default;
        loading.delete(locale);
        for (const listener of [...listeners]) listener();
      },
      (error: unknown) => {
        loading.delete(locale);
        throw error;
      },
    );
    loading.set(locale, pending);
  }
  return pending;
}

// Calls `listener` whenever a table has been loaded; returns the unsubscribe.
export function onLocaleLoaded(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function isLocale(value: unknown): value is Locale {
  return value === "zh-CN" || value === "en-US" || value === "ja-JP" || value === "ko-KR";
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
const PLURAL_START = /\{([A-Za-z0-9_]+),\s*plural,/g;

// A plural choice in a text: "{name, plural, =0 {...} one {...} other {...}}".
// Each form is chosen by its exact number ("=1") or by the locale's plural
// category of the value; "other" is the fallback. "#" in the chosen form
// stands for the value, and the form may hold placeholders of its own.
interface PluralChoice {
  name: string;
  forms: Map<string, string>;
  start: number;
  end: number;
}

// The plural choice that starts at `start` (the index of its "{"), or null
// when the text there is not one.
function readPlural(text: string, start: number, name: string, formsAt: number): PluralChoice | null {
  const forms = new Map<string, string>();
  let at = formsAt;
  for (;;) {
    while (at < text.length && /\s/.test(text[at])) at++;
    if (text[at] === "}") return forms.has("other") ? { name, forms, start, end: at + 1 } : null;
    const selector = /^(=\d+|zero|one|two|few|many|other)\s*\{/.exec(text.slice(at));
    if (!selector) return null;
    let depth = 1;
    let index = at + selector[0].length;
    const bodyStart = index;
    for (; index < text.length && depth > 0; index++) {
      if (text[index] === "{") depth++;
      else if (text[index] === "}") depth--;
    }
    if (depth !== 0) return null;
    forms.set(selector[1], text.slice(bodyStart, index - 1));
    at = index;
  }
}

function pluralChoices(text: string): PluralChoice[] {
  const out: PluralChoice[] = [];
  for (const match of text.matchAll(PLURAL_START)) {
    const start = match.index ?? 0;
    if (out.some((choice) => start < choice.end)) continue;
    const choice = readPlural(text, start, match[1], start + match[0].length);
    if (choice) out.push(choice);
  }
  return out;
}

const pluralRules = new Map<string, Intl.PluralRules>();
function pluralCategory(locale: string, value: number): string {
  let rules = pluralRules.get(locale);
  if (!rules) {
    rules = new Intl.PluralRules(locale);
    pluralRules.set(locale, rules);
  }
  return rules.select(value);
}

function fillPlain(text: string, values: TranslationValues): string {
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

// Fills every "{name}" whose name is an own key of `values`; any other
// placeholder stays as written, braces included. A plural choice takes the
// form for its value in `locale`; without a numeric value it shows its
// "other" form with the placeholder as written.
export function fillPlaceholders(text: string, values?: TranslationValues, locale: string = DEFAULT_LOCALE): string {
  const given = values ?? {};
  const choices = pluralChoices(text);
  if (choices.length === 0) return values ? fillPlain(text, given) : text;
  let out = "";
  let at = 0;
  for (const choice of choices) {
    out += fillPlain(text.slice(at, choice.start), given);
    const has = Object.prototype.hasOwnProperty.call(given, choice.name);
    const value = has ? Number(given[choice.name]) : NaN;
    const form = Number.isFinite(value)
      ? (choice.forms.get(`=${value}`) ?? choice.forms.get(pluralCategory(locale, value)) ?? choice.forms.get("other")!)
      : choice.forms.get("other")!;
    const number = has ? String(given[choice.name]) : `{${choice.name}}`;
    out += fillPlaceholders(form.replace(/#/g, number), given, locale);
    at = choice.end;
  }
  return out + fillPlain(text.slice(at), given);
}

// The key's text in the locale with its placeholders filled. Every key exists
// in every locale; a missing one (or a locale whose table is not loaded yet)
// shows the default locale's text if that is loaded, else the key itself.
export function translate(locale: Locale, key: TranslationKey, values?: TranslationValues): string {
  const text = DICTIONARIES[locale]?.[key] ?? DICTIONARIES[DEFAULT_LOCALE]?.[key] ?? key;
  return fillPlaceholders(text, values, locale);
}

// The placeholder names a text holds (a plural choice counts as its name),
// sorted and without repeats.
export function placeholdersOf(text: string): string[] {
  const names = [...text.matchAll(PLACEHOLDER)].map((m) => m[1]);
  for (const choice of pluralChoices(text)) names.push(choice.name);
  return [...new Set(names)].sort();
}
