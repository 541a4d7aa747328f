// The rules of the sign-in form: dial codes, target normalisation and
// validation, e-mail domain suggestions, and which verification addresses
// may be opened in the browser.

import { primaryBaseUrls } from "../cloud";
import type { Locale } from "../i18n";

export type Channel = "phone" | "email";

export interface DialCountry {
  code: string;
  dial: string;
  // The name in Simplified Chinese, and in the interface's other languages.
  label: string;
  labels: Record<Exclude<Locale, "zh-CN">, string>;
}

export const DIAL_COUNTRIES: readonly DialCountry[] = [
  { code: "CN", dial: "+86", label: "中国大陆", labels: { "en-US": "Chinese Mainland", "ja-JP": "中国本土", "ko-KR": "중국 본토" } },
  { code: "HK", dial: "+852", label: "中国香港", labels: { "en-US": "Hong Kong, China", "ja-JP": "中国香港", "ko-KR": "중국 홍콩" } },
  { code: "MO", dial: "+853", label: "中国澳门", labels: { "en-US": "Macao, China", "ja-JP": "中国マカオ", "ko-KR": "중국 마카오" } },
  { code: "TW", dial: "+886", label: "中国台湾", labels: { "en-US": "Taiwan, China", "ja-JP": "中国台湾", "ko-KR": "중국 타이완" } },
  { code: "US", dial: "+1", label: "美国", labels: { "en-US": "United States", "ja-JP": "アメリカ", "ko-KR": "미국" } },
  { code: "CA", dial: "+1", label: "加拿大", labels: { "en-US": "Canada", "ja-JP": "カナダ", "ko-KR": "캐나다" } },
  { code: "GB", dial: "+44", label: "英国", labels: { "en-US": "United Kingdom", "ja-JP": "イギリス", "ko-KR": "영국" } },
  { code: "AU", dial: "+61", label: "澳大利亚", labels: { "en-US": "Australia", "ja-JP": "オーストラリア", "ko-KR": "오스트레일리아" } },
  { code: "JP", dial: "+81", label: "日本", labels: { "en-US": "Japan", "ja-JP": "日本", "ko-KR": "일본" } },
  { code: "KR", dial: "+82", label: "韩国", labels: { "en-US": "South Korea", "ja-JP": "韓国", "ko-KR": "대한민국" } },
  { code: "SG", dial: "+65", label: "新加坡", labels: { "en-US": "Singapore", "ja-JP": "シンガポール", "ko-KR": "싱가포르" } },
  { code: "MY", dial: "+60", label: "马来西亚", labels: { "en-US": "Malaysia", "ja-JP": "マレーシア", "ko-KR": "말레이시아" } },
  { code: "TH", dial: "+66", label: "泰国", labels: { "en-US": "Thailand", "ja-JP": "タイ", "ko-KR": "태국" } },
  { code: "VN", dial: "+84", label: "越南", labels: { "en-US": "Vietnam", "ja-JP": "ベトナム", "ko-KR": "베트남" } },
  { code: "DE", dial: "+49", label: "德国", labels: { "en-US": "Germany", "ja-JP": "ドイツ", "ko-KR": "독일" } },
  { code: "FR", dial: "+33", label: "法国", labels: { "en-US": "France", "ja-JP": "フランス", "ko-KR": "프랑스" } },
  { code: "IT", dial: "+39", label: "意大利", labels: { "en-US": "Italy", "ja-JP": "イタリア", "ko-KR": "이탈리아" } },
  { code: "RU", dial: "+7", label: "俄罗斯", labels: { "en-US": "Russia", "ja-JP": "ロシア", "ko-KR": "러시아" } },
  { code: "BR", dial: "+55", label: "巴西", labels: { "en-US": "Brazil", "ja-JP": "ブラジル", "ko-KR": "브라질" } },
  { code: "IN", dial: "+91", label: "印度", labels: { "en-US": "India", "ja-JP": "インド", "ko-KR": "인도" } },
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

// The country's name in the interface's language.
export function dialCountryName(country: DialCountry, locale: Locale): string {
  return locale === "zh-CN" ? country.label : country.labels[locale];
}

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
