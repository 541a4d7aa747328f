import { cx } from "./classNames";

// A glyph of the icon font: the class "iconfont" plus "icon-" and its id.
export function Icon({ name, className }: { name: string; className?: string }) {
  return <span className={cx("iconfont", `icon-${name}`, className)} aria-hidden="true" />;
}
