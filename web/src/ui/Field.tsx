import { forwardRef, useId, type InputHTMLAttributes, type ReactNode } from "react";

import { cx } from "./classNames";

export interface FieldProps {
  label?: ReactNode;
  labelHidden?: boolean;
  description?: ReactNode;
  error?: ReactNode;
  htmlFor?: string;
  className?: string;
  children: ReactNode;
}

// A labelled control with optional description and error.
export function Field({ label, labelHidden, description, error, htmlFor, className, children }: FieldProps) {
  return (
    <div className={cx("ui-field", error ? "ui-field--invalid" : undefined, className)}>
      {label !== undefined && (
        <label className={cx("ui-field__label", labelHidden && "ui-visually-hidden")} htmlFor={htmlFor}>
          {label}
        </label>
      )}
      {children}
      {description !== undefined && <div className="ui-field__description">{description}</div>}
      {error ? (
        <div className="ui-field__error" role="alert">
          {error}
        </div>
      ) : null}
    </div>
  );
}

export interface InputProps extends InputHTMLAttributes<HTMLInputElement> {
  label?: ReactNode;
  labelHidden?: boolean;
  description?: ReactNode;
  error?: ReactNode;
}

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input(
  { label, labelHidden, description, error, id, className, ...rest },
  ref,
) {
  const generated = useId();
  const inputId = id ?? generated;
  return (
    <Field label={label} labelHidden={labelHidden} description={description} error={error} htmlFor={inputId}>
      <input ref={ref} id={inputId} className={cx("ui-input", className)} aria-invalid={error ? true : undefined} {...rest} />
    </Field>
  );
});
