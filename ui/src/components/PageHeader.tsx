import type { ReactNode } from "react";
import { Link } from "react-router";

export function PageHeader({ title, subtitle, actions, backTo, backLabel }: { title: string; subtitle?: ReactNode; actions?: ReactNode; backTo?: string; backLabel?: string }) {
  return (
    <header className="page-header">
      <div className="page-header-text">
        {backTo && (
          <Link to={backTo} className="page-back">
            <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true"><path d="M15 18l-6-6 6-6" /></svg>
            <span className="truncate">{backLabel}</span>
          </Link>
        )}
        <h1 className="display page-title" title={title}>{title}</h1>
        {subtitle && <p className="page-subtitle mono">{subtitle}</p>}
      </div>
      {actions && <div className="page-actions">{actions}</div>}
      <div className="page-header-line" aria-hidden="true" />
    </header>
  );
}
