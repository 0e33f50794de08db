// The icon of an AI tool, provider or model: a drawn mark for the known
// families, otherwise a coloured tile with the name's first letter.
import { useId, type ReactNode } from "react";
import { joinClasses } from "../lib/ui";

export type ToolMark =
  | "claude"
  | "codex"
  | "openclaw"
  | "hermes"
  | "gemini"
  | "deepseek"
  | "kimi"
  | "glm"
  | "minimax"
  | "zeplon";

/** Which mark a name gets; first match wins; null means the letter tile. */
export function toolMark(tool: string): ToolMark | null {
  const n = tool.trim().toLowerCase();
  if (n.includes("claude")) return "claude";
  if (n.includes("codex") || n === "openai") return "codex";
  if (n.includes("openclaw") || n === "clawx" || n.includes("claw")) return "openclaw";
  if (n.includes("hermes")) return "hermes";
  if (n.includes("gemini")) return "gemini";
  if (n.includes("deepseek")) return "deepseek";
  if (n.includes("kimi") || n.includes("moonshot")) return "kimi";
  if (n.includes("glm") || n.includes("zhipu") || n.includes("智谱")) return "glm";
  if (n.includes("minimax")) return "minimax";
  if (n.includes("zeplon")) return "zeplon";
  return null;
}

/** The colour and letter of the tile drawn for names without a mark. */
export function fallbackTile(tool: string): { color: string; letter: string } {
  const n = tool.trim().toLowerCase();
  const color = n === "uu-remote" ? "#16a34a" : n === "omnidesk" ? "#2f7d4f" : "#5e6ad2";
  const first = Array.from(tool.trim())[0];
  return { color, letter: first ? first.toUpperCase() : "?" };
}

interface MarkProps {
  size: number;
  uid: string;
}

function Svg({ size, children }: { size: number; children: ReactNode }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      {children}
    </svg>
  );
}

// The rounded square most marks sit on; one radius keeps them a family.
function Tile({ fill }: { fill: string }) {
  return <rect width="24" height="24" rx="5.5" fill={fill} />;
}

interface GradientProps {
  id: string;
  from: string;
  to: string;
  /** x1, y1, x2, y2 in the filled shape's box. */
  line: [number, number, number, number];
}

// A two-colour gradient, filled with `url(#id)`. The id carries the icon's
// own uid, so two icons on one page never share one.
function Gradient({ id, from, to, line }: GradientProps) {
  const [x1, y1, x2, y2] = line;
  return (
    <defs>
      <linearGradient id={id} x1={x1} y1={y1} x2={x2} y2={y2}>
        <stop offset="0" stopColor={from} />
        <stop offset="1" stopColor={to} />
      </linearGradient>
    </defs>
  );
}

// A clay tile with a many-armed spark.
function ClaudeMark({ size }: MarkProps) {
  const arms = [0, 30, 60, 90, 120, 150];
  return (
    <Svg size={size}>
      <Tile fill="#d97757" />
      <g stroke="#fff" strokeWidth="2" strokeLinecap="round">
        {arms.map((a) => (
          <line key={a} x1="12" y1="5.5" x2="12" y2="18.5" transform={`rotate(${a} 12 12)`} />
        ))}
      </g>
    </Svg>
  );
}

// A dark tile; the knot of three interlocked loops fills 60 % of it.
function CodexMark({ size }: MarkProps) {
  return (
    <Svg size={size}>
      <rect x="0.5" y="0.5" width="23" height="23" rx="5.5" fill="#111318" stroke="#ffffff" strokeOpacity="0.14" />
      <g transform="translate(4.8 4.8) scale(0.6)" fill="none" stroke="#fff" strokeWidth="2.2">
        {[0, 60, 120].map((a) => (
          <ellipse key={a} cx="12" cy="12" rx="4.6" ry="10" transform={`rotate(${a} 12 12)`} />
        ))}
      </g>
    </Svg>
  );
}

// A red round creature with two claws and bright eyes.
function OpenClawMark({ size, uid }: MarkProps) {
  const grad = `${uid}-claw`;
  return (
    <Svg size={size}>
      <Gradient id={grad} from="#ff4d4d" to="#991b1b" line={[0, 0, 0, 1]} />
      <path d="M3.5 7.5 C1.5 5 2.5 2.5 5 2.2 C5.6 4 6.6 5 8 5.6 Z" fill={`url(#${grad})`} />
      <path d="M20.5 7.5 C22.5 5 21.5 2.5 19 2.2 C18.4 4 17.4 5 16 5.6 Z" fill={`url(#${grad})`} />
      <ellipse cx="12" cy="13.5" rx="8.5" ry="8" fill={`url(#${grad})`} />
      <circle cx="9" cy="12" r="2.1" fill="#1a0606" />
      <circle cx="15" cy="12" r="2.1" fill="#1a0606" />
      <circle cx="9.6" cy="11.4" r="0.75" fill="#00e5cc" />
      <circle cx="15.6" cy="11.4" r="0.75" fill="#00e5cc" />
    </Svg>
  );
}

// A winged messenger's "H" on a gold tile.
function HermesMark({ size }: MarkProps) {
  return (
    <Svg size={size}>
      <Tile fill="#b7862b" />
      <path d="M8 6v12M16 6v12M8 12h8" stroke="#fff" strokeWidth="2.2" strokeLinecap="round" />
      <path d="M8 7 L3.5 5.5 L5 8.5 Z M16 7 L20.5 5.5 L19 8.5 Z" fill="#fff" />
    </Svg>
  );
}

// A four-pointed twinkle in blue to violet.
function GeminiMark({ size, uid }: MarkProps) {
  const grad = `${uid}-gem`;
  return (
    <Svg size={size}>
      <Gradient id={grad} from="#4285f4" to="#a267f5" line={[0, 1, 1, 0]} />
      <path d="M12 2 C12.8 7.5 16.5 11.2 22 12 C16.5 12.8 12.8 16.5 12 22 C11.2 16.5 7.5 12.8 2 12 C7.5 11.2 11.2 7.5 12 2 Z" fill={`url(#${grad})`} />
    </Svg>
  );
}

// A blue tile with a diving whale's tail.
function DeepSeekMark({ size }: MarkProps) {
  return (
    <Svg size={size}>
      <Tile fill="#4d6bfe" />
      <path d="M5 13.5 C7 18 14 19 17.5 14.5 C19 12.5 19 10 18 8.5 C20 8.5 20.8 7 20.5 5.5 C19 6.5 17.5 6.5 16.5 7.5 C14.5 9.5 13 12 9.5 12.5 C8 12.7 6.3 12.9 5 13.5 Z" fill="#fff" />
      <circle cx="15.3" cy="11.2" r="0.9" fill="#4d6bfe" />
    </Svg>
  );
}

// A black tile with a bold "K" and a moon dot.
function KimiMark({ size }: MarkProps) {
  return (
    <Svg size={size}>
      <Tile fill="#16181d" />
      <path d="M7.5 6v12M7.5 12.5 L14 6M10 10.5 L15 18" stroke="#fff" strokeWidth="2.3" strokeLinecap="round" strokeLinejoin="round" />
      <circle cx="17.5" cy="7" r="1.6" fill="#3b82f6" />
    </Svg>
  );
}

// A deep blue tile with a stepped "Z".
function GlmMark({ size }: MarkProps) {
  return (
    <Svg size={size}>
      <Tile fill="#1f3fbf" />
      <path d="M7 7h10L7 17h10" fill="none" stroke="#fff" strokeWidth="2.3" strokeLinecap="round" strokeLinejoin="round" />
    </Svg>
  );
}

// A rose tile with a sound wave.
function MiniMaxMark({ size }: MarkProps) {
  return (
    <Svg size={size}>
      <Tile fill="#e0335c" />
      <path d="M5 12v0M8 9v6M11 6.5v11M14 9v6M17 7.5v9M20 11v2" stroke="#fff" strokeWidth="2" strokeLinecap="round" />
    </Svg>
  );
}

// The cloud's own mark: a cyan-to-blue disc, a light ring, a dark core with a teal dot.
function ZeplonMark({ size, uid }: MarkProps) {
  const grad = `${uid}-zep`;
  return (
    <Svg size={size}>
      <Gradient id={grad} from="#22d3ee" to="#2563eb" line={[0, 0, 1, 1]} />
      <circle cx="12" cy="12" r="11.5" fill={`url(#${grad})`} />
      <circle cx="12" cy="12" r="7" fill="none" stroke="#a5f3fc" strokeWidth="1.6" />
      <circle cx="12" cy="12" r="4.6" fill="#0b1220" />
      <circle cx="12" cy="12" r="1.5" fill="#2dd4bf" />
    </Svg>
  );
}

const MARKS: Record<ToolMark, (p: MarkProps) => ReactNode> = {
  claude: ClaudeMark,
  codex: CodexMark,
  openclaw: OpenClawMark,
  hermes: HermesMark,
  gemini: GeminiMark,
  deepseek: DeepSeekMark,
  kimi: KimiMark,
  glm: GlmMark,
  minimax: MiniMaxMark,
  zeplon: ZeplonMark,
};

export interface ToolIconProps {
  tool: string;
  size?: number;
  active?: boolean;
  className?: string;
}

export function ToolIcon({ tool, size = 24, active = true, className }: ToolIconProps) {
  const uid = useId().replace(/[^A-Za-z0-9_-]/g, "");
  const name = tool ?? "";
  const mark = toolMark(name);
  let body: ReactNode;
  if (mark) {
    const Mark = MARKS[mark];
    body = <Mark size={size} uid={`ti${uid}`} />;
  } else {
    const tile = fallbackTile(name);
    body = (
      <span
        data-testid="tool-icon-tile"
        style={{
          width: size,
          height: size,
          borderRadius: Math.max(3, Math.round(size * 0.23)),
          background: tile.color,
          color: "#fff",
          fontSize: size / 2,
          fontWeight: 700,
          display: "inline-flex",
          alignItems: "center",
          justifyContent: "center",
          lineHeight: 1,
        }}
      >
        {tile.letter}
      </span>
    );
  }
  return (
    <span
      className={joinClasses("tool-icon", !active && "tool-icon-inactive", className)}
      title={name}
      data-mark={mark ?? "tile"}
      style={{ width: size, height: size }}
    >
      {body}
    </span>
  );
}
