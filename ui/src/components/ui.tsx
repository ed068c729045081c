import type { ButtonHTMLAttributes, HTMLAttributes, InputHTMLAttributes, ReactNode } from "react";

const cx = (...parts: (string | false | null | undefined)[]) => parts.filter(Boolean).join(" ");

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: "primary" | "secondary" | "ghost" | "danger";
  size?: "sm" | "md" | "lg";
  loading?: boolean;
}

export function Button({ variant = "primary", size = "md", loading = false, disabled, className, children, type, ...rest }: ButtonProps) {
  return (
    <button
      type={type ?? "button"}
      className={cx("btn", `btn-${variant}`, `btn-${size}`, className)}
      disabled={disabled || loading}
      {...rest}
    >
      {loading ? (<><span className="spinner" aria-hidden="true" />Loading...</>) : children}
    </button>
  );
}

export function Card({ variant = "elevated", hover = false, className, ...rest }: HTMLAttributes<HTMLDivElement> & { variant?: "elevated" | "flat" | "bordered"; hover?: boolean }) {
  return <div className={cx("card", `card-${variant}`, hover && "card-hover", className)} {...rest} />;
}

export function inputId(label: string | undefined, id: string | undefined): string | undefined {
  return id ?? (label ? label.toLowerCase().replace(/\s+/g, "-") : undefined);
}

export function Input({ label, error, id, className, ...rest }: InputHTMLAttributes<HTMLInputElement> & { label?: string; error?: string | null }) {
  const fieldId = inputId(label, id);
  return (
    <div className="field">
      {label && <label htmlFor={fieldId} className="field-label">{label}</label>}
      <input id={fieldId} className={cx("field-input", error && "field-input-error", className)} aria-invalid={error ? true : undefined} {...rest} />
      {error && <p className="field-error">{error}</p>}
    </div>
  );
}

export function Badge({ variant = "default", size = "md", className, ...rest }: HTMLAttributes<HTMLSpanElement> & { variant?: "default" | "success" | "warning" | "danger" | "info"; size?: "sm" | "md" }) {
  return <span className={cx("badge", `badge-${variant}`, `badge-${size}`, className)} {...rest} />;
}

export function Switch({ checked, onChange, label, disabled }: { checked: boolean; onChange: (next: boolean) => void; label: string; disabled?: boolean }) {
  return (
    <button type="button" role="switch" aria-checked={checked} aria-label={label} disabled={disabled}
      className={cx("switch", checked && "switch-on")} onClick={() => onChange(!checked)}>
      <span className="switch-knob" />
    </button>
  );
}

export function Spinner({ className }: { className?: string }) {
  return <span className={cx("spinner", className)} aria-hidden="true" />;
}

export type { ReactNode };
