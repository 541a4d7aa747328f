// Locale-aware date, time, relative-time and size texts.

import type { Locale } from "./translate";

function toDate(value: string | number | Date): Date {
  return value instanceof Date ? value : new Date(value);
}

function valid(date: Date): boolean {
  return !Number.isNaN(date.getTime());
}

// The date in the locale's medium style and the time in its short style.
export function formatDateTime(locale: Locale, value: string | number | Date): string {
  const date = toDate(value);
  if (!valid(date)) return "";
  return new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" }).format(date);
}

// The time in the locale's medium style, with seconds.
export function formatTime(locale: Locale, value: string | number | Date): string {
  const date = toDate(value);
  if (!valid(date)) return "";
  return new Intl.DateTimeFormat(locale, { timeStyle: "medium" }).format(date);
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

// One formatter per locale: a card list formats many ages at once.
const relativeTimeFormats = new Map<string, Intl.RelativeTimeFormat>();

function relativeTimeFormat(locale: Locale): Intl.RelativeTimeFormat {
  let format = relativeTimeFormats.get(locale);
  if (!format) {
    format = new Intl.RelativeTimeFormat(locale, { numeric: "always" });
    relativeTimeFormats.set(locale, format);
  }
  return format;
}

// Relative age of a date-time, e.g. "3 hours ago"; under a minute (or in the
// future) the just-now text.
export function formatRelativeTime(
  value: string | number | Date,
  locale: Locale,
  justNow: string,
  now: number | Date = Date.now(),
): string {
  const then = toDate(value);
  if (!valid(then)) return "";
  const current = toDate(now);
  const age = current.getTime() - then.getTime();
  if (age < MINUTE) return justNow;
  const rtf = relativeTimeFormat(locale);
  if (age < HOUR) return rtf.format(-Math.floor(age / MINUTE), "minute");
  if (age < DAY) return rtf.format(-Math.floor(age / HOUR), "hour");
  let months =
    (current.getFullYear() - then.getFullYear()) * 12 + (current.getMonth() - then.getMonth());
  if (current.getDate() < then.getDate()) months -= 1;
  if (months >= 12) return rtf.format(-Math.floor(months / 12), "year");
  if (months >= 1) return rtf.format(-months, "month");
  const days = Math.floor(age / DAY);
  if (days < 7) return rtf.format(-days, "day");
  return rtf.format(-Math.floor(days / 7), "week");
}

const UNITS = ["B", "KiB", "MiB", "GiB"];

// 900 -> "900 B", 1572864 -> "1.5 MiB".
export function formatByteSize(bytes: number): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = Number.isInteger(value) || value >= 10 ? String(Math.round(value)) : value.toFixed(1);
  return `${text} ${UNITS[unit]}`;
}
