// The rules of the sign-in form: dial codes, target normalisation and
// validation, e-mail domain suggestions, and which verification addresses
// may be opened in the browser.

import { primaryBaseUrls } from "../cloud";

export type Channel = "phone" | "email";

export interface DialCountry {
  code: string;
  dial: string;
  label: string;
}

export const DIAL_COUNTRIES: readonly DialCountry[] = [
  { code: "CN", dial: "+86", label: "中国大陆" },
  { code: "HK", dial: "+852", label: "中国香港" },
  { code: "MO", dial: "+853", label: "中国澳门" },
  { code: "TW", dial: "+886", label: "中国台湾" },
  { code: "US", dial: "+1", label: "美国" },
  { code: "CA", dial: "+1", label: "加拿大" },
  { code: "GB", dial: "+44", label: "英国" },
  { code: "AU", dial: "+61", label: "澳大利亚" },
  { code: "JP", dial: "+81", label: "日本" },
  { code: "KR", dial: "+82", label: "韩国" },
  { code: "SG", dial: "+65", label: "新加坡" },
  { code: "MY", dial: "+60", label: "马来西亚" },
  { code: "TH", dial: "+66", label: "泰国" },
  { code: "VN", dial: "+84", label: "越南" },
  { code: "DE", dial: "+49", label: "德国" },
  { code: "FR", dial: "+33", label: "法国" },
  { code: "IT", dial: "+39", label: "意大利" },
  { code: "RU", dial: "+7", label: "俄罗斯" },
  { code: "BR", dial: "+55", label: "巴西" },
  { code: "IN", dial: "+91", label: "印度" },
];

const ZONE_DIALS: Record<string, string> = {
  "Asia/Shanghai": "+86",
  "Asia/Hong_Kong": "+852",
  "Asia/Macau": "+853",
  "Asia/Taipei": "+886",
  "Asia/Seoul": "+82",
  "Asia/Tokyo": "+81",
  "Asia/Singapore": "+65",
  "Asia/Kuala_Lumpur": "+60",
  "Asia/Bangkok": "+66",
  "Asia/Ho_Chi_Minh": "+84",
  "Asia/Kolkata": "+91",
  "Europe/London": "+44",
  "Europe/Paris": "+33",
  "Europe/Berlin": "+49",
  "Europe/Rome": "+39",
  "Europe/Moscow": "+7",
  "America/New_York": "+1",
  "America/Los_Angeles": "+1",
  "America/Sao_Paulo": "+55",
  "Australia/Sydney": "+61",
};

// The selector shows the first country with the selected dial code.
export function countryOfDial(dial: string): DialCountry | undefined {
  return DIAL_COUNTRIES.find((country) => country.dial === dial);
}

export function defaultDialCode(language: string, timeZone: string | undefined): string {
  const region = language.includes("-") ? language.slice(language.lastIndexOf("-") + 1).toUpperCase() : "";
  const byRegion = DIAL_COUNTRIES.find((country) => country.code === region);
  if (byRegion) return byRegion.dial;
  return (timeZone && ZONE_DIALS[timeZone]) || "+86";
}

export function normalizeTarget(channel: Channel, input: string, dial: string): string {
  if (channel === "email") return input.trim().toLowerCase();
  const digits = input.replace(/[\s()-]/g, "");
  if (digits === "") return "";
  return digits.startsWith("+") ? digits : `${dial}${digits}`;
}

export function isValidTarget(channel: Channel, target: string): boolean {
  return channel === "email" ? /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(target) : /^\+[1-9]\d{7,14}$/.test(target);
}

export const isValidCode = (code: string) => /^\d{6}$/.test(code);

export const codeInput = (text: string) => text.replace(/\D/g, "").slice(0, 6);

export const MAIL_DOMAINS = ["gmail.com", "outlook.com", "qq.com", "163.com", "icloud.com"] as const;

export function emailSuggestions(input: string): string[] {
  const text = input.trim();
  if (text === "" || /\s/.test(text)) return [];
  const at = text.indexOf("@");
  if (at === 0 || (at >= 0 && text.indexOf("@", at + 1) >= 0)) return [];
  const local = at < 0 ? text : text.slice(0, at);
  const prefix = at < 0 ? "" : text.slice(at + 1).toLowerCase();
  return MAIL_DOMAINS.filter((domain) => domain.startsWith(prefix) && domain !== prefix).map((domain) => `${local}@${domain}`);
}

function isLoopbackHost(host: string): boolean {
  return host === "127.0.0.1" || host === "localhost" || host === "[::1]";
}

// True when this window talks to a loopback cloud service: only a test or
// development build can be pointed at one.
export function loopbackCloud(baseUrls: readonly string[] = primaryBaseUrls()): boolean {
  return (
    baseUrls.length > 0 &&
    baseUrls.every((url) => {
      try {
        return isLoopbackHost(new URL(url).hostname);
      } catch {
        return false;
      }
    })
  );
}

// A verification address the service handed over may be opened only when it
// is https, or loopback http while the window talks to a loopback service.
export function verificationUriAllowed(uri: string, loopback: boolean = loopbackCloud()): boolean {
  let url: URL;
  try {
    url = new URL(uri);
  } catch {
    return false;
  }
  if (url.username || url.password) return false;
  if (url.protocol === "https:") return true;
  return loopback && url.protocol === "http:" && isLoopbackHost(url.hostname);
}
