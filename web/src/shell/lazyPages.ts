// Page bundles, each loaded the first time it is rendered and kept for the
// page life, so the first paint only carries the shell.
import { lazy } from "react";

export const Manager = lazy(() => import("../pages/Manager"));
export const CodexZone = lazy(() => import("../pages/CodexZone"));
export const Create = lazy(() => import("../pages/Create"));
export const Draw = lazy(() => import("../pages/Draw"));
export const MiniApps = lazy(() => import("../pages/MiniApps"));
export const QrMerge = lazy(() => import("../pages/QrMerge"));
export const Video = lazy(() => import("../pages/Video"));
export const Clipora = lazy(() => import("../pages/Clipora"));
export const Experts = lazy(() => import("../pages/Experts"));
export const Connectors = lazy(() => import("../pages/Connectors"));
export const Identity = lazy(() => import("../pages/Identity"));
export const Geo = lazy(() => import("../pages/Geo"));
export const SkillPack = lazy(() => import("../pages/SkillPack"));
export const LocalLLM = lazy(() => import("../pages/LocalLLM"));
export const Toolbox = lazy(() => import("../pages/Toolbox"));
export const AiRuntime = lazy(() => import("../pages/AiRuntime"));
export const TokenSqueezer = lazy(() => import("../pages/TokenSqueezer"));
export const Meter = lazy(() => import("../pages/Meter"));
export const NightShift = lazy(() => import("../pages/NightShift"));
export const Backup = lazy(() => import("../pages/Backup"));
export const Advanced = lazy(() => import("../pages/Advanced"));
export const Feedback = lazy(() => import("../pages/Feedback"));
export const Guide = lazy(() => import("../pages/Guide"));
export const Skills = lazy(() => import("../pages/Skills"));
export const Feed = lazy(() => import("../pages/Feed"));
export const TerminalPage = lazy(() => import("../pages/TerminalPage"));
export const Quillbench = lazy(() => import("../pages/Quillbench"));
export const ToolAppView = lazy(() => import("../pages/ToolAppView"));
