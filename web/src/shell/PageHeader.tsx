// The header of a page that draws its own layout: an icon in an accent tile,
// the title and the sub-line. Texts are Chinese sources; they go through `t`.
import type { ReactNode } from "react";
import { useI18n } from "../i18n";

export interface PageHeaderProps {
  icon: ReactNode;
  title: string;
  subtitle?: string;
  /** Shown at the right end (buttons, counts). */
  children?: ReactNode;
}

export function PageHeader({ icon, title, subtitle, children }: PageHeaderProps) {
  const { t } = useI18n();
  return (
    <header className="row page-header">
      <span className="page-header-icon" aria-hidden>
        {icon}
      </span>
      <div className="grow">
        <h1 className="shell-page-title">{t(title)}</h1>
        {subtitle ? <p className="shell-page-subtitle">{t(subtitle)}</p> : null}
      </div>
      {children}
    </header>
  );
}
