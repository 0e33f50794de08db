// The AI readiness score as a ring: green from 80, the accent from 50, red
// below; it pulses while a run is busy.
import { useI18n } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import { ringColour } from "./model";

const SIZE = 148;
const RADIUS = 56;
const STROKE = 11;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

export function ScoreRing({ score, busy }: { score: number; busy: boolean }) {
  const { t } = useI18n();
  const arc = (Math.max(score, 2) / 100) * CIRCUMFERENCE;
  return (
    <div className={joinClasses("ar-ring", busy && "animate-pulse")} data-testid="ar-ring">
      <svg width={SIZE} height={SIZE} viewBox={`0 0 ${SIZE} ${SIZE}`}>
        <circle cx={SIZE / 2} cy={SIZE / 2} r={RADIUS} fill="none" stroke="rgba(128,128,128,0.15)" strokeWidth={STROKE} />
        <circle
          className="ar-ring-arc"
          cx={SIZE / 2}
          cy={SIZE / 2}
          r={RADIUS}
          fill="none"
          stroke={ringColour(score)}
          strokeWidth={STROKE}
          strokeLinecap="round"
          strokeDasharray={`${arc} ${CIRCUMFERENCE}`}
          transform={`rotate(-90 ${SIZE / 2} ${SIZE / 2})`}
        />
      </svg>
      <div className="ar-ring-text">
        <span className="ar-ring-score" data-testid="ar-score">
          {score}
        </span>
        <span className="ar-ring-caption">{t("AI 战斗力 / 100")}</span>
      </div>
    </div>
  );
}
