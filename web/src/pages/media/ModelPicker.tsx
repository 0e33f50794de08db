// A model (or size) picker: a button with the chosen label, a list of the
// known entries with their descriptions, and a box for any other id.
import { Check, ChevronDown } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useI18n } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import type { MediaModel } from "./catalog";

export interface ModelPickerProps {
  models: readonly MediaModel[];
  value: string;
  onChange: (id: string) => void;
  title?: string;
  className?: string;
  inputPlaceholder?: string;
}

export function ModelPicker({ models, value, onChange, title, className, inputPlaceholder }: ModelPickerProps) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState("");
  const box = useRef<HTMLDivElement>(null);
  const known = models.find((m) => m.id === value);

  useEffect(() => {
    if (!open) return;
    setTyped(known ? "" : value);
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps

  const choose = (id: string) => {
    onChange(id);
    setOpen(false);
  };

  return (
    <div ref={box} className={joinClasses("media-picker", className)} data-picker>
      <button type="button" className="btn btn-sm" title={title ? t(title) : undefined} onClick={() => setOpen(!open)}>
        <span>{known ? t(known.label) : value}</span>
        <ChevronDown size={12} />
      </button>
      {open ? (
        <div className="media-picker-list card" role="listbox">
          {models.map((m) => (
            <button
              key={m.id}
              type="button"
              role="option"
              aria-selected={m.id === value}
              data-model={m.id}
              className="media-picker-row"
              onClick={() => choose(m.id)}
            >
              <span className="media-picker-check">{m.id === value ? <Check size={12} /> : null}</span>
              <span className="col">
                <span>
                  {t(m.label)}
                  {m.recommend ? <span className="badge">{t("推荐")}</span> : null}
                </span>
                <span className="muted small">{t(m.desc)}</span>
              </span>
            </button>
          ))}
          <input
            className="input"
            value={typed}
            placeholder={t(inputPlaceholder ?? "或手填模型 id，回车确认")}
            onChange={(e) => setTyped(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && typed.trim()) choose(typed.trim());
            }}
          />
        </div>
      ) : null}
    </div>
  );
}
