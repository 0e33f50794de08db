// English texts of My Kavio: identity, credentials, the manual for AIs, and the
// connectors. Keys are the Chinese source texts exactly as the code writes
// them; a key belongs to one area only.
const en: Record<string, string> = {
  // pages/Connectors.tsx
  "读取连接器失败: {e}": "Failed to read the connectors: {e}",
  "{name}：{msg}": "{name}: {msg}",
  "选一个允许「{name}」访问的文件夹": "Choose a folder that “{name}” may access",
  "操作失败: {e}": "Operation failed: {e}",
  "AI 连接器": "AI Connectors",
  "给对话大脑挂上外部能力 —— 让 AI 能读写文件、操控浏览器、记住你、想得更深。在 Kavio-Workspace 把大脑切到对应工具后生效。":
    "Give the chat brain outside abilities — let the AI read and write files, drive a browser, remember you and think deeper. Takes effect once you switch the brain to that tool in Kavio-Workspace.",
  "挂给：": "Attach to:",
  "还没装 {name}": "{name} isn't installed yet",
  "已启用": "Enabled",
  "已挂在 {name}": "Attached in {name}",
  "停用": "Disable",
  "选文件夹启用": "Pick a folder to enable",
  "还没装能挂连接器的大脑": "No brain that takes connectors is installed yet",
  "连接器目前支持 Claude Code / Codex / OpenClaw。先去「① 装 AI」装好其中一个，再回来启用连接器。":
    "Connectors currently work with Claude Code / Codex / OpenClaw. Install one of them under “① Install AI” first, then come back to enable connectors.",
  "去装 AI 工具": "Install AI tools",
  "连接器基于 MCP（Model Context Protocol），首次使用时对应工具会拉起小程序（需联网）。启用后在该大脑里输入需求即可自动调用；停用即从它的配置移除，随时可切。两个大脑的连接器各配各的，互不影响。":
    "Connectors are built on MCP (Model Context Protocol); on first use the tool starts a small helper program (needs the network). Once enabled, just ask in that brain and it is called automatically; disabling removes it from that tool's configuration, and you can switch any time. Each brain has its own connectors; they don't affect each other.",

  // pages/Identity.tsx
  "读取身份失败: {e}": "Failed to read the identity: {e}",
  "已保存，说明书同步更新了": "Saved; the manual was updated too",
  "保存失败: {e}": "Save failed: {e}",
  "说明书已重新生成": "Manual regenerated",
  "生成失败: {e}": "Generation failed: {e}",
  "凭据已保存（值只存本机，不进说明书）": "Credential saved (the value stays on this machine and never enters the manual)",
  "凭据已删除": "Credential deleted",
  "挂上了 —— 那些 AI 下次开会话就知道有个 Kavio 能用": "Linked — those AIs will know about Kavio from their next session",
  "已撤销，你自己的内容原样没动": "Undone; your own content was left exactly as it was",
  "读不到说明书，先点「生成说明书」: {e}": "Can't read the manual; click “Generate manual” first: {e}",
  "给这台机器上的 Kavio 起个名字、定个职责，并生成一份「给 AI 看的说明书」—— 让客户自己装的 Claude Code、Codex 或任何别家 AI，都能发现并调用它。":
    "Give this machine's Kavio a name and a role, and generate a “manual for AIs” — so that Claude Code, Codex or any other AI the user installed can find it and call it.",

  // pages/identity/sections.tsx
  "说明书已就位，别的 AI 能发现这台机器上的 Kavio": "The manual is in place; other AIs can discover Kavio on this machine",
  "说明书还没生成 —— 别的 AI 现在发现不了我们": "The manual isn't generated yet — other AIs can't discover us right now",
  "重新生成说明书": "Regenerate manual",
  "生成说明书": "Generate manual",
  "看看 AI 会读到什么": "See what the AI will read",
  "全量版": "Full version",
  "打开目录": "Open folder",
  "说明书是从动作表现场编译出来的，不是手写文档 —— 升级 Kavio 后点一下「重新生成」就跟上，永远不会和实际能力对不上。":
    "The manual is compiled live from the action catalog, not written by hand — after upgrading Kavio, click “Regenerate” and it catches up, so it never drifts from what Kavio can really do.",
  "让 AI 发现我": "Let AIs discover me",
  "已挂 {n}": "Linked {n}",
  "在这些工具的全局记忆文件里加一行指针，指向 ~/.kavio/llms.txt —— 否则它们不会自己想到去读。我们只加带标记的一小块，你原有的内容一个字都不动，随时可撤销（首次改动会自动留一份 .kavio-bak）。":
    "Adds a pointer to ~/.kavio/llms.txt in these tools' global memory files — otherwise they won't think of reading it. We only add a small marked block, never touch a word of your own content, and you can undo it any time (the first change keeps a .kavio-bak copy).",
  "已挂": "Linked",
  "撤销": "Undo",
  "挂上": "Link",
  "全部挂上": "Link all",
  "指针只有 3 行 —— 它会进每个会话的上下文，所以刻意写得很短，详细内容都在 llms.txt 里按需读。":
    "The pointer is only 3 lines — it enters every session's context, so it is kept short on purpose; the details are in llms.txt, read on demand.",
  "它叫什么": "What it's called",
  "怎么称呼你": "What to call you",
  "比如：李工": "e.g. Engineer Li",
  "职责（一句话）": "Role (one sentence)",
  "比如：负责海事业务文档和数据整理": "e.g. Handles maritime business documents and data",
  "对所有 AI 的补充说明": "Notes for every AI",
  "比如：我的项目都在 D:\\work，别动 C 盘；文档一律用中文。":
    "e.g. My projects are all in D:\\work, don't touch drive C; write all documents in Chinese.",
  "身份": "Identity",
  "明文": "Plain text",
  "明文保存在 identity.json，会原样写进说明书 —— 这是你对所有 AI 说话的地方。":
    "Stored in plain text in identity.json and written into the manual as is — this is where you speak to every AI.",
  "有未保存的修改": "Unsaved changes",
  "凭据": "Credentials",
  "私密": "Private",
  "值只存在本机的 secrets.json。说明书里只写「配了哪些 Key」，永远不写值 —— 你可以点上面的「看看 AI 会读到什么」自己搜一遍验证。":
    "Values stay only in secrets.json on this machine. The manual lists which keys are set, never their values — click “See what the AI will read” above and search it yourself.",
  "已配": "Set",
  "空": "Empty",
  "值": "Value",
  "llms-full.txt（全量版）": "llms-full.txt (full version)",
  "llms.txt（AI 会读到的内容）": "llms.txt (what the AI will read)",

  // sent by the back end
  "说明书还没生成 —— 跑 identity.publish": "The manual hasn't been generated — run identity.publish",
  "这台机器上没发现任何 AI 工具（Claude Code / Codex），没有可挂指针的地方":
    "No AI tools (Claude Code / Codex) found on this machine, so there is nowhere to add the pointer",
  "AGENTS.md（跨工具通用）": "AGENTS.md (shared by all tools)",
  "这台机器上没装 Claude Code": "Claude Code isn't installed on this machine",
  "这台机器上没装 Codex": "Codex isn't installed on this machine",
  "CODEX_HOME 指向的 {dir} 不是文件夹，Codex 用不了它：请让 CODEX_HOME 指向一个文件夹（或去掉这个变量）再试":
    "CODEX_HOME points at {dir}, which is not a folder, so Codex cannot use it: point CODEX_HOME at a folder (or unset it) and try again",
  "创建 .codex 目录失败: {dir} 不是文件夹（有个同名文件占着），Codex 用不了它：请把这个文件移开再试":
    "Could not create the .codex folder: {dir} is not a folder (a file of that name is in the way), so Codex cannot use it: move that file and try again",
  "这台机器上没装 AGENTS.md（跨工具通用）": "No AGENTS.md (shared by all tools) on this machine",
  "文件系统": "File system",
  "让 AI 在指定文件夹内读写文件（限定安全范围）": "Let the AI read and write files inside a chosen folder (kept to a safe scope)",
  "深度思考": "Deep thinking",
  "把复杂问题拆成多步推理，想得更细更稳": "Break hard problems into step-by-step reasoning for finer, steadier thinking",
  "长期记忆": "Long-term memory",
  "知识图谱式记忆，跨对话记住你的偏好和事实": "Knowledge-graph memory that remembers your preferences and facts across chats",
  "浏览器操控": "Browser control",
  "让 AI 打开网页、点击、填表、抓取（自动化操作浏览器）": "Let the AI open pages, click, fill in forms and scrape (browser automation)",
  "增强": "Enhanced",
};

export default en;
