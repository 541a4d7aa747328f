import type { CSSProperties } from "react";

import { cx } from "./classNames";
import { Tooltip } from "./Tooltip";

export interface SegmentOption<T extends string> {
  value: T;
  label: string;
  tooltip?: string;
}

interface SegmentedProps<T extends string> {
  label: string;
  value: T | null | undefined;
  options: SegmentOption<T>[];
  onChange(value: T): void;
}

// Toggle buttons over a sliding thumb; the style gets the option count and
// the selected index (0, marked data-no-selection, when none is selected).
export function SegmentedPill<T extends string>({ label, value, options, onChange }: SegmentedProps<T>) {
  const index = options.findIndex((option) => option.value === value);
  const style = {
    "--segmented-pill-count": options.length,
    "--segmented-pill-index": Math.max(index, 0),
  } as CSSProperties;
  return (
    <div
      className="segmented-pill"
      role="group"
      aria-label={label}
      style={style}
      data-no-selection={index < 0 ? "" : undefined}
    >
      <span className="segmented-pill__thumb" aria-hidden="true" />
      {options.map((option) => {
        const button = (
          <button
            key={option.value}
            type="button"
            className={cx("segmented-pill__option", option.value === value && "segmented-pill__option--active")}
            aria-pressed={option.value === value}
            onClick={() => onChange(option.value)}
          >
            {option.label}
          </button>
        );
        return option.tooltip ? (
          <Tooltip key={option.value} content={option.tooltip}>
            {button}
          </Tooltip>
        ) : (
          button
        );
      })}
    </div>
  );
}

// The plain form, without thumb.
export function Segmented<T extends string>({ label, value, options, onChange }: SegmentedProps<T>) {
  return (
    <div className="ui-segmented" role="group" aria-label={label}>
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          className={cx("ui-segmented__option", option.value === value && "ui-segmented__option--active")}
          aria-pressed={option.value === value}
          onClick={() => onChange(option.value)}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}
