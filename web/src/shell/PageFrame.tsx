// The frame every view starts from: its title and the panel its content
// fills. `page` marks the view's root for the pages and tests that look it up.
import type { ReactNode } from "react";
import { useI18n } from "../i18n";

export interface PageFrameProps {
  /** The view id this page shows; absent for a block inside another view. */
  page?: string;
  /** Chinese source texts; they go through `t`. */
  title: string;
  subtitle?: string;
  children?: ReactNode;
}

export function PageFrame({ page, title, subtitle, children }: PageFrameProps) {
  const { t } = useI18n();
  return (
    <section data-page={page} className="col" style={{ gap: 16 }}>
      <header>
        <h1 className="shell-page-title">{t(title)}</h1>
        {subtitle ? <p className="shell-page-subtitle">{t(subtitle)}</p> : null}
      </header>
      <div className="card shell-page-panel">{children}</div>
    </section>
  );
}
