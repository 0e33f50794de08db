// The row of day-window buttons a report page offers ("7 天", "30 天", …);
// the chosen one is pressed.
import { useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";

export interface WindowButtonsProps<N extends number> {
  windows: readonly N[];
  value: N;
  onChange: (days: N) => void;
  /** The row's own class (its layout on the page). */
  className?: string;
  /** A window's own Chinese source text; null (or no function) gives "{n} 天". */
  label?: (days: N) => string | null;
}

export function WindowButtons<N extends number>({ windows, value, onChange, className, label }: WindowButtonsProps<N>) {
  const { t } = useI18n();
  return (
    <div className={joinClasses("row", className)} role="group">
      {windows.map((n) => {
        const own = label?.(n) ?? null;
        return (
          <button
            key={n}
            type="button"
            className={joinClasses("btn btn-sm", value === n && "btn-primary")}
            aria-pressed={value === n}
            onClick={() => onChange(n)}
          >
            {own !== null ? t(own) : t("{n} 天", { n })}
          </button>
        );
      })}
    </div>
  );
}
