import { isValidElement } from "react";

// Structural equality of component props: plain objects and arrays by their
// members, React elements by type, key and props, everything else (functions
// included) by identity. Lets a memoised card skip a render when its caller
// rebuilt equal data, such as badge elements or menu items, on every render.
export function sameValue(a: unknown, b: unknown, depth = 0): boolean {
  if (Object.is(a, b)) return true;
  if (depth > 8 || typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((item, index) => sameValue(item, b[index], depth + 1));
  }
  if (isValidElement(a) || isValidElement(b)) {
    if (!isValidElement(a) || !isValidElement(b)) return false;
    if (a.type !== b.type || a.key !== b.key) return false;
    if ((a as { ref?: unknown }).ref !== (b as { ref?: unknown }).ref) return false;
    return sameValue(a.props, b.props, depth + 1);
  }
  const protoA = Object.getPrototypeOf(a);
  if (protoA !== Object.prototype || Object.getPrototypeOf(b) !== Object.prototype) return false;
  const keysA = Object.keys(a);
  const keysB = Object.keys(b);
  if (keysA.length !== keysB.length) return false;
  return keysA.every(
    (key) =>
      Object.prototype.hasOwnProperty.call(b, key) &&
      sameValue((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key], depth + 1),
  );
}

export function sameProps<P extends object>(a: Readonly<P>, b: Readonly<P>): boolean {
  return sameValue(a, b);
}
