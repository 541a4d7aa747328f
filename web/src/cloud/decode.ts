// Checking the shape of the service's answers where they enter the client.
// A decoder either returns a typed value or throws a CloudError of kind
// "decode"; nothing past the boundary sees an unchecked answer.

import { translate } from "../i18n/translate";
import { CloudError } from "../errors/cloudErrors";
import { cloudLocale } from "./context";

export type Decoder<T> = (value: unknown, path?: string) => T;

export function decodeError(path: string, expected: string): CloudError {
  const error = new CloudError("decode", translate(cloudLocale(), "errors.badAnswer"));
  Object.defineProperty(error, "detail", { value: `${path || "answer"}: expected ${expected}` });
  return error;
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export const object: Decoder<Record<string, unknown>> = (value, path = "") => {
  if (!isObject(value)) throw decodeError(path, "an object");
  return value;
};

export const string: Decoder<string> = (value, path = "") => {
  if (typeof value !== "string") throw decodeError(path, "a text");
  return value;
};

export const number: Decoder<number> = (value, path = "") => {
  if (typeof value !== "number" || !Number.isFinite(value)) throw decodeError(path, "a number");
  return value;
};

export const boolean: Decoder<boolean> = (value, path = "") => {
  if (typeof value !== "boolean") throw decodeError(path, "true or false");
  return value;
};

// Any JSON value, kept as sent.
export const unknownValue: Decoder<unknown> = (value) => value;

// null when the value is absent or null.
export function nullable<T>(inner: Decoder<T>): Decoder<T | null> {
  return (value, path) => (value === undefined || value === null ? null : inner(value, path));
}

// undefined when the value is absent or null.
export function optional<T>(inner: Decoder<T>): Decoder<T | undefined> {
  return (value, path) => (value === undefined || value === null ? undefined : inner(value, path));
}

export function withDefault<T>(inner: Decoder<T>, fallback: () => T): Decoder<T> {
  return (value, path) => (value === undefined || value === null ? fallback() : inner(value, path));
}

export function list<T>(item: Decoder<T>): Decoder<T[]> {
  return (value, path = "") => {
    if (!Array.isArray(value)) throw decodeError(path, "a list");
    return value.map((entry, i) => item(entry, `${path}[${i}]`));
  };
}

export function oneOf<const T extends string>(...values: T[]): Decoder<T> {
  return (value, path = "") => {
    if (typeof value !== "string" || !(values as string[]).includes(value)) throw decodeError(path, values.join(" | "));
    return value as T;
  };
}

type Fields<T> = { [K in keyof T]: Decoder<T[K]> };

// A record: every listed field decoded; the other fields of the answer are
// kept as sent.
export function record<T extends object>(fields: Fields<T>): Decoder<T & Record<string, unknown>> {
  return (value, path = "") => {
    const source = object(value, path);
    const out: Record<string, unknown> = { ...source };
    for (const key of Object.keys(fields) as (keyof T & string)[]) {
      out[key] = fields[key](source[key], path ? `${path}.${key}` : key);
    }
    return out as T & Record<string, unknown>;
  };
}

// Nothing expected: any answer (204, empty or JSON) is accepted and dropped.
export const nothing: Decoder<void> = () => undefined;
