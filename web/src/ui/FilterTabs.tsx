import { cx } from "./classNames";

export interface TabOption<T extends string> {
  value: T;
  label: string;
}

// Toggle buttons, the current one pressed; nothing with fewer than two options.
export function FilterTabs<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: TabOption<T>[];
  onChange(value: T): void;
}) {
  if (options.length <= 1) return null;
  return (
    <div className="ui-filter-tabs" role="group" aria-label={label}>
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          className={cx("ui-filter-tabs__item", option.value === value && "ui-filter-tabs__item--active")}
          aria-pressed={option.value === value}
          onClick={() => onChange(option.value)}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}
