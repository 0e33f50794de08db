// The pieces both chat panels share to write a message: the input with its
// "@" file menu and "/" command menu, the add-files button, the chips of the
// tool row and the quick-start scenes. What a conversation shows of a turn
// (the inline diff, the produced-file chip and the small copy, remove and
// collapse controls) is in ./messageParts.tsx.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { ChevronRight, File, Folder, Paperclip, Send, Square, Zap } from "lucide-react";
import { dialogOpen, cmd } from "../bridge";
import { useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";
import { atQueryParts, fileInsert, findTrigger, replaceTrigger, type Trigger } from "./files";
import { readText, writeText } from "../storage";
import { QUICK_SCENE_KEY, SCENES, type BestEngine } from "./scenes";
import "./chat.css";

export interface SlashCommand {
  label: string;
  hint: string;
  run: () => void;
}

interface MenuEntry {
  key: string;
  label: string;
  hint?: string;
  icon: ReactNode;
  pick: () => void;
}

interface DirEntry {
  name: string;
  path: string;
  is_dir: boolean;
}

export interface ComposerMenuInput {
  text: string;
  setText: (text: string) => void;
  input: React.RefObject<HTMLTextAreaElement | null>;
  workdir: string;
  commands: SlashCommand[];
  onQuickPick?: (template: string, best?: BestEngine) => void;
}

export interface ComposerMenu {
  menu: ReactNode;
  onKey: (e: React.KeyboardEvent) => boolean;
  onBlur: () => void;
}

function sameTrigger(a: Trigger, b: Trigger): boolean {
  return a.kind === b.kind && (a.kind === "none" || (b.kind !== "none" && a.start === b.start));
}

/** The "@" and "/" menu of an input. */
export function useComposerMenu({ text, setText, input, workdir, commands, onQuickPick }: ComposerMenuInput): ComposerMenu {
  const { t } = useI18n();
  const [trigger, setTrigger] = useState<Trigger>({ kind: "none" });
  const [dismissed, setDismissed] = useState<Trigger | null>(null);
  const [highlight, setHighlight] = useState(0);
  const [listings, setListings] = useState<Record<string, DirEntry[] | "error">>({});
  const asked = useRef(new Set<string>());

  useEffect(() => {
    const caret = input.current?.selectionStart ?? text.length;
    const next = findTrigger(text, caret);
    setTrigger((prev) => {
      if (!sameTrigger(prev, next)) setHighlight(0);
      return next;
    });
    setDismissed((d) => (d && sameTrigger(d, next) ? d : null));
  }, [text, input]);

  const caretNow = () => input.current?.selectionStart ?? text.length;
  const put = (start: number, insert: string) => {
    const r = replaceTrigger(text, start, caretNow(), insert);
    setText(r.text);
    requestAnimationFrame(() => {
      const el = input.current;
      if (el) {
        el.focus();
        el.setSelectionRange(r.caret, r.caret);
      }
    });
  };

  let entries: MenuEntry[] = [];
  let note: string | null = null;
  const open = trigger.kind !== "none" && !(dismissed && sameTrigger(dismissed, trigger));

  if (open && trigger.kind === "slash") {
    const q = trigger.query.toLowerCase();
    for (const c of commands) {
      if (!t(c.label).toLowerCase().includes(q) && !c.label.toLowerCase().includes(q)) continue;
      entries.push({
        key: "cmd:" + c.label,
        label: t(c.label),
        hint: t(c.hint),
        icon: <Zap size={12} />,
        pick: () => {
          put(0, "");
          c.run();
        },
      });
    }
    for (const scene of SCENES) {
      for (const item of scene.items) {
        const hay = [item.label, item.template, t(item.label), t(item.template)].join("\n").toLowerCase();
        if (!hay.includes(q)) continue;
        entries.push({
          key: "scene:" + scene.name + item.label,
          label: t(item.label),
          hint: t(scene.name),
          icon: <ChevronRight size={12} />,
          pick: () => {
            if (item.best && onQuickPick) {
              put(0, "");
              onQuickPick(t(item.template), item.best);
            } else put(0, t(item.template));
          },
        });
      }
    }
    entries = entries.slice(0, 40);
  } else if (open && trigger.kind === "at") {
    if (!workdir) note = t("先在上面选一个工作文件夹，@ 才能列出里面的文件");
    else {
      const { folder, part, filter } = atQueryParts(workdir, trigger.query);
      const listing = listings[folder];
      if (listing === undefined && !asked.current.has(folder)) {
        asked.current.add(folder);
        cmd.list_dir<DirEntry[]>({ path: folder, showNoise: false })
          .then((list) => setListings((m) => ({ ...m, [folder]: Array.isArray(list) ? list : [] })))
          .catch(() => setListings((m) => ({ ...m, [folder]: "error" })));
      }
      if (listing === "error") note = t("这个文件夹读不到");
      else if (listing) {
        const f = filter.toLowerCase();
        entries = listing
          .filter((e) => e.name.toLowerCase().includes(f))
          .slice(0, 60)
          .map((e) => ({
            key: e.path || e.name,
            label: e.name,
            hint: part || undefined,
            icon: e.is_dir ? <Folder size={12} /> : <File size={12} />,
            pick: () => {
              const start = trigger.start;
              if (e.is_dir) put(start, "@" + part + e.name + "/");
              else {
                put(start, fileInsert(part, e.name));
                setDismissed(null);
              }
            },
          }));
      }
    }
  }

  const shown = open && (entries.length > 0 || note !== null);
  const at = Math.min(highlight, Math.max(entries.length - 1, 0));

  const onKey = (e: React.KeyboardEvent): boolean => {
    if (!shown) return false;
    if (e.key === "Escape") {
      setDismissed(trigger);
      return true;
    }
    if (entries.length === 0) return false;
    if (e.key === "ArrowDown") {
      setHighlight((at + 1) % entries.length);
      return true;
    }
    if (e.key === "ArrowUp") {
      setHighlight((at - 1 + entries.length) % entries.length);
      return true;
    }
    if (e.key === "Enter" || e.key === "Tab") {
      entries[at]?.pick();
      return true;
    }
    return false;
  };

  const onBlur = () => {
    const now = trigger;
    setTimeout(() => setDismissed(now), 120);
  };

  const menu = shown ? (
    <div className="cz-menu" role="listbox" data-composer-menu={trigger.kind}>
      {note ? <div className="cz-menu-note">{note}</div> : null}
      {entries.map((e, i) => (
        <div
          key={e.key}
          role="option"
          aria-selected={i === at}
          className={joinClasses("cz-menu-item", i === at && "cz-menu-on")}
          onMouseDown={(ev) => {
            ev.preventDefault();
            e.pick();
          }}
          onMouseEnter={() => setHighlight(i)}
        >
          {e.icon}
          <span>{e.label}</span>
          {e.hint ? <small className="ws-muted">{e.hint}</small> : null}
        </div>
      ))}
    </div>
  ) : null;

  return { menu, onKey, onBlur };
}

export interface MessageInputProps {
  value: string;
  onChange: (text: string) => void;
  onSend: () => void;
  onStop?: () => void;
  busy?: boolean;
  disabled?: boolean;
  placeholder: string;
  inputRef: React.RefObject<HTMLTextAreaElement | null>;
  menu: ComposerMenu;
  left?: ReactNode;
  right?: ReactNode;
  /** A line under the input saying in full what a picker's short choice means. */
  note?: ReactNode;
  hint?: ReactNode;
}

export function MessageInput(p: MessageInputProps) {
  const { t } = useI18n();
  useEffect(() => {
    const el = p.inputRef.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = Math.min(200, Math.max(68, el.scrollHeight)) + "px";
  }, [p.value, p.inputRef]);
  const blank = p.value.trim() === "";
  return (
    <div className="cz-input">
      {p.menu.menu}
      <textarea
        ref={p.inputRef}
        value={p.value}
        disabled={p.disabled}
        placeholder={p.placeholder}
        data-composer-input=""
        onChange={(e) => p.onChange(e.target.value)}
        onBlur={p.menu.onBlur}
        onKeyDown={(e) => {
          if (p.menu.onKey(e)) {
            e.preventDefault();
            return;
          }
          if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
            e.preventDefault();
            if (!blank && !p.disabled) p.onSend();
          }
        }}
      />
      <div className="cz-row">
        <div className="cz-slot">{p.left}</div>
        <div className="cz-slot">
          {p.right}
          {p.busy && p.onStop ? (
            <button type="button" className="btn btn-danger btn-sm" title={t("停止这一轮")} aria-label={t("停止这一轮")} onClick={p.onStop}>
              <Square size={14} />
            </button>
          ) : (
            <button
              type="button"
              className="btn btn-primary btn-sm"
              title={t("发送（Enter 发送 · Shift+Enter 换行）")}
              aria-label={t("发送（Enter 发送 · Shift+Enter 换行）")}
              disabled={blank || p.disabled}
              onClick={p.onSend}
            >
              <Send size={14} />
            </button>
          )}
        </div>
      </div>
      {p.note ? (
        <div className="cz-note" data-composer-note="">
          {p.note}
        </div>
      ) : null}
      {p.hint ? <div className="cz-hint">{p.hint}</div> : null}
    </div>
  );
}

export function AddFilesButton({ insert, mention, hasFolder }: { insert: (paths: string[]) => void; mention: () => void; hasFolder: boolean }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const pick = async (directory: boolean) => {
    setOpen(false);
    try {
      const r = await dialogOpen(
        directory ? { title: t("选一个文件夹"), directory: true } : { title: t("选文件（可多选）"), multiple: true },
      );
      const paths = r === null ? [] : Array.isArray(r) ? r : [r];
      if (paths.length > 0) insert(paths);
    } catch {
      // a picker that cannot open does nothing
    }
  };
  return (
    <span className="cz-pop">
      <button type="button" className="cz-chip" title={t("添加文件 / 文件夹（也可以直接拖进来）")} onClick={() => setOpen(!open)}>
        <Paperclip size={12} />
      </button>
      {open ? (
        <div className="ws-menu cz-pop-menu" role="menu">
          <button type="button" role="menuitem" title={t("把真实路径插进输入框")} onClick={() => void pick(false)}>
            {t("添加文件…")}
          </button>
          <button type="button" role="menuitem" title={t("整个目录交给它")} onClick={() => void pick(true)}>
            {t("添加文件夹…")}
          </button>
          {hasFolder ? (
            <button
              type="button"
              role="menuitem"
              title={t("等于打一个 @")}
              onClick={() => {
                setOpen(false);
                mention();
              }}
            >
              {t("引用工作区里的文件")}
            </button>
          ) : null}
          <small className="ws-muted">{t("也可以直接把文件拖进对话框")}</small>
        </div>
      ) : null}
    </span>
  );
}

export interface ChipOption {
  value: string;
  label: string;
  group?: string;
}

export function SelectChip(p: {
  icon?: ReactNode;
  value: string;
  options: ChipOption[];
  title: string;
  tone?: "normal" | "accent";
  onChange: (value: string) => void;
  name?: string;
}) {
  const groups: Array<{ group: string | undefined; items: ChipOption[] }> = [];
  for (const o of p.options) {
    const last = groups[groups.length - 1];
    if (last && last.group === o.group) last.items.push(o);
    else groups.push({ group: o.group, items: [o] });
  }
  // Where the chip is narrower than the chosen option, hovering it still reads the option whole.
  const chosen = p.options.find((o) => o.value === p.value);
  return (
    <label className={joinClasses("cz-chip", p.tone === "accent" && "cz-chip-accent")} title={p.title}>
      {p.icon}
      <select value={p.value} name={p.name} title={chosen ? `${chosen.label}\n${p.title}` : p.title} onChange={(e) => p.onChange(e.target.value)}>
        {groups.map((g, i) =>
          g.group ? (
            <optgroup key={i} label={g.group}>
              {g.items.map((o) => (
                <option key={o.value} value={o.value}>
                  {o.label}
                </option>
              ))}
            </optgroup>
          ) : (
            g.items.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))
          ),
        )}
      </select>
    </label>
  );
}

export function BadgeChip(p: { icon?: ReactNode; text: string; title: string; tone?: "normal" | "warning"; onClick?: () => void }) {
  return (
    <span
      className={joinClasses("cz-chip", p.tone === "warning" && "cz-chip-warn")}
      title={p.title}
      role={p.onClick ? "button" : undefined}
      onClick={p.onClick}
    >
      {p.icon}
      {p.text}
    </span>
  );
}

function readScene(): string {
  const stored = readText(QUICK_SCENE_KEY);
  return SCENES.find((s) => s.name === stored)?.name ?? SCENES[0]?.name ?? "";
}

export function QuickScenes({ pick }: { pick: (template: string, best?: BestEngine) => void }) {
  const { t } = useI18n();
  const [scene, setScene] = useState(readScene);
  const current = SCENES.find((s) => s.name === scene) ?? SCENES[0] ?? { name: "", items: [] };
  return (
    <div className="cz-scenes" data-quick-scenes="">
      <div className="cz-scene-row">
        {SCENES.map((s) => (
          <button
            key={s.name}
            type="button"
            className={joinClasses("ws-chip", s.name === scene && "ws-chip-on")}
            onClick={() => {
              setScene(s.name);
              writeText(QUICK_SCENE_KEY, s.name);
            }}
          >
            {t(s.name)}
          </button>
        ))}
      </div>
      <div className="cz-scene-row">
        {current.items.map((item) => (
          <button key={item.label} type="button" className="ws-chip" title={t(item.template)} onClick={() => pick(t(item.template), item.best)}>
            {t(item.label)}
          </button>
        ))}
      </div>
    </div>
  );
}
