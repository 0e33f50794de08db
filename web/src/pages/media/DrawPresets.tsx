// The draw page's scene presets: the categories (folded away on request, the
// choice remembered), the presets of one, and the hint for the preset chosen.
import { useState } from "react";
import { useI18n } from "../../i18n";
import { readText, writeFlag } from "../../storage";
import { useStore } from "../../store";
import { PRESET_CATEGORIES, type Preset } from "./catalog";
import { drawStore } from "./drawStore";
import { PRESETS } from "./presets";

const PRESETS_KEY = "kavio.draw.presets";

export interface DrawPresetsProps {
  preset: Preset | null;
  onChoose: (preset: Preset) => void;
  onDismiss: () => void;
}

const TOOLTIP_CHARS = 72;

/**
 * A preset button's tooltip: the first 72 characters of its prompt and "…".
 * A cut inside a word of an English prompt goes back to the word's start.
 */
export function promptTooltip(prompt: string): string {
  const chars = Array.from(prompt);
  let cut = chars.slice(0, TOOLTIP_CHARS).join("");
  if (chars.length > TOOLTIP_CHARS && /[A-Za-z]/.test(chars[TOOLTIP_CHARS]!)) {
    const space = cut.lastIndexOf(" ");
    if (space > cut.length - 20) cut = cut.slice(0, space);
  }
  return cut.trimEnd() + "…";
}

export function DrawPresets({ preset, onChoose, onDismiss }: DrawPresetsProps) {
  const { t } = useI18n();
  const s = useStore(drawStore);
  const [category, setCategory] = useState<string>(PRESET_CATEGORIES[0]);
  const [presetsOpen, setPresetsOpen] = useState(() => readText(PRESETS_KEY) !== "0");
  const refs = s.refs;

  const togglePresets = () => {
    const next = !presetsOpen;
    setPresetsOpen(next);
    writeFlag(PRESETS_KEY, next);
  };

  const presetHint = (p: Preset): string => {
    if (p.needsRef && refs.length === 0) return t("已选「{label}」——这是改图玩法：先点左下的 🖼 或把一张照片拖 / 粘进来，再点生成", { label: t(p.label) });
    if (p.hint) return t(p.hint);
    if (s.prompt.includes("「")) return t("已套用「{label}」——把提示词里「」括起来的地方换成你自己的内容，再点生成", { label: t(p.label) });
    return t("已套用「{label}」——可直接点生成，或改几个字再生成", { label: t(p.label) });
  };

  return (
    <div className="media-presets col">
      <div className="row" style={{ gap: 6 }}>
        <button
          type="button"
          className="btn btn-sm btn-ghost"
          aria-expanded={presetsOpen}
          title={t(presetsOpen ? "收起场景预设，把空间让给对话" : "展开场景预设")}
          onClick={togglePresets}
        >
          {t("场景预设")}
        </button>
        {presetsOpen ? (
          PRESET_CATEGORIES.map((c) => (
            <button
              key={c}
              type="button"
              className={"btn btn-sm" + (c === category ? " btn-primary" : "")}
              onClick={() => setCategory(c)}
            >
              {t(c)}
            </button>
          ))
        ) : (
          <span className="muted small">{t("不会写提示词？点开挑一个")}</span>
        )}
      </div>
      {presetsOpen ? (
        <div className="row media-preset-row">
          {PRESETS.filter((p) => p.cat === category).map((p) => (
            <button
              key={p.id}
              type="button"
              className="btn btn-sm"
              data-preset={p.id}
              title={promptTooltip(t(p.prompt))}
              onClick={() => onChoose(p)}
            >
              {p.emoji} {t(p.label)}
              {p.needsRef ? <span className="badge">{t("需图")}</span> : null}
            </button>
          ))}
        </div>
      ) : null}
      {preset ? (
        <div className="media-hint row" data-preset-hint>
          <span style={{ flex: 1 }}>{presetHint(preset)}</span>
          <button type="button" className="btn btn-sm btn-ghost" onClick={onDismiss}>
            {t("知道了")}
          </button>
        </div>
      ) : null}
    </div>
  );
}
