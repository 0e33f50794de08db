// English texts of the window frame: header, toast, status banner, change log,
// start-up flows and the shared components (share card, copy-key button, tool
// icons). Keys are the Chinese source texts exactly as the code writes them; a
// key belongs to one area only.
const en: Record<string, string> = {
  // App.tsx
  "已更新到本地最新版": "Updated to the latest local version",
  "安装完成！桌面已生成快捷方式": "Installed! A desktop shortcut has been created",
  "Kavio · AI 管家 · v{v}": "Kavio · AI Butler · v{v}",
  "隐藏到右下角托盘": "Hide to the system tray",
  "缩到托盘": "To tray",

  // components/CopyKeyButton.tsx
  "复制 Key": "Copy Key",
  "已复制 API Key": "API Key copied",

  // components/ShareCard.tsx
  "· AI 装机管家": "· AI setup butler",
  "扫码免费下载 Kavio": "Scan to download Kavio for free",
  "插上就用 · 一键配好全部 AI": "Plug in and go · every AI set up in one click",
  "生成分享海报": "Create share poster",
  "海报生成失败：{err}": "Poster failed: {err}",
  "已保存海报：{path}": "Poster saved: {path}",
  "保存图片": "Save image",
  "保存后可发朋友圈 / 微信群 —— 扫码即可下载 Kavio": "Save it and share it with friends: scanning the code downloads Kavio",

  // shell/StatusBanner.tsx
  "开始装机": "Start setup",
  "立即充值": "Top up now",
  "接入zeplon云": "Connect Zeplon Cloud",
  "检测到已装 {app}，还没接入zeplon云驱动 —— 接入后国内直连、用内置 Key，无需自己填": "Detected an installed {app}, not yet connected to the Zeplon Cloud driver — once connected it works directly in China with the built-in key, nothing to fill in",
  "去装作图能力": "Install image skills",
  "让你的 AI 会「画图 / 做视频」—— 一键把 {skills}装给 Claude / ClawX，装完直接说「帮我画张图」": "Let your AI “draw / make videos” — one click installs {skills} into Claude / ClawX; then just say “draw me a picture”",
  "AI 作图能力": "AI image skills",
  "从右键菜单打开：": "Opened from the context menu: ",
  "不用了": "No thanks",

  // shell/dialogs/Changelog.tsx
  "更新日志": "Change log",
  "最新": "Latest",
  "可升级": "update available",
  "当前版本": "current version",
  "升级后获得": "After update",
  "暂时拿不到更新日志（需要联网）。": "The change log is not available right now (needs the network).",
  "没能检查更新：版本源都连不上（可能网络不通），不知道有没有新版。":
    "Could not check for updates: no version source could be reached (the network may be down), so it is not known whether a newer version exists.",

  // shell/events.ts
  "自动化「{name}」跑完了：{s}": "Automation “{name}” finished: {s}",
  "自动化「{name}」没跑成：{s}": "Automation “{name}” failed: {s}",

  // shell/flows/useUpdateFlow.ts
  "已升级到最新版 v{v} ✓": "Updated to the latest version v{v} ✓",
  "还没拿到服务器版本信息（可能网络不通），请稍等几秒再试":
    "No version information from the server yet (maybe no network); try again in a few seconds",
  "正在下载新版…": "Downloading the new version…",
  "新版已下载完成，正在自动替换并重启 —— 窗口会消失几秒，请稍候，会自动打开新版（无需重新安装）":
    "The new version is downloaded and being swapped in — the window disappears for a few seconds and the new version opens by itself (no reinstall needed)",
  "自动升级未成功：{err} —— 左下角按钮已切换成「下载安装包重装」，点它即可（配置和对话不会丢）。": "Automatic update failed: {err} — the button at the bottom left now reads \"Download installer & reinstall\"; click it (your settings and chats are kept).",
  "正在下载官网安装包…": "Downloading the installer…",
  "安装包下载失败：{err} —— 已为你打开官网下载页，手动下载安装即可": "Installer download failed: {err} — the download page is open; download and install it by hand",
  "安装包已下载到 {p}，正在打开安装程序 —— Kavio 会先退出，一路「下一步」装完会自动打开新版（配置和对话不会丢）":
    "The installer was downloaded to {p} and is opening — Kavio quits first; click \"Next\" all the way and the new version opens by itself (settings and chats are kept)",

  // the back end's setup state (the status banner)
  "还没装 AI 工具，点「开始向导」一键装 Claude Code / Codex":
    "No AI tool installed yet — click \"Start setup\" to install Claude Code / Codex in one click",
  "工具装好了，但底层驱动还没配 —— 现在 claude/codex 会连不上！点这里配国内驱动":
    "The tools are installed but their driver is not set up — claude/codex cannot connect yet! Click here to set up a domestic driver",
  "驱动配好了，但zeplon云余额不足。充值补足后就能聊天、写代码、画图":
    "The driver is set up, but the zeplon cloud balance is too low. Top up to chat, code and draw",
  "一切就绪，claude / codex 可以直接用": "All set: claude / codex are ready to use",

  // components/Dialog.tsx
  "这个窗口出错了": "This window ran into a problem",
  "关掉它就能继续用 Kavio；问题已自动上报。": "Close it and carry on with Kavio; the problem was reported automatically.",

  // errorKind.ts
  "额度不够了，去「zeplon云 · 充值」充一点就能继续。": "Out of credit — top up on \"Zeplon Cloud · Top up\" to carry on.",
  "这个 Key 用不了（无效或还没建档）。去「zeplon云 · 充值」页确认一下 Key。":
    "This key does not work (invalid or not set up yet). Check the key on the \"Zeplon Cloud · Top up\" page.",
  "服务器这会儿忙不过来，等一两分钟再试。不是你电脑的问题。":
    "The server is overloaded right now; try again in a minute or two. It is not your computer.",
  "网络连不上服务器。检查一下网络，或换个网络（有的公司网/校园网会挡）。":
    "The network cannot reach the server. Check your connection or try another network (some office and campus networks block it).",
  "这次等太久超时了。图越复杂越慢，重试一次通常就好。":
    "This took too long and timed out. The more complex the picture, the slower; trying again usually works.",

  // StoreNotices.tsx: files of Kavio's own kept aside because they could not be read (texts the back end sends)
  "{store} 无法读取，已另存为 {kept}": "{store} could not be read and was kept as {kept}",
  "{store} 无法读取，已另存为 {kept}，其中的自定义供应商没有载入":
    "{store} could not be read and was kept as {kept}; the custom providers in it were not loaded",
  "{store} 无法读取，已另存为 {kept}，供应商列表的隐藏和排序设置已恢复默认":
    "{store} could not be read and was kept as {kept}; the provider list's hidden and order settings are back to their defaults",
  "{store} 无法读取，已另存为 {kept}，其中的自动化任务没有载入":
    "{store} could not be read and was kept as {kept}; the automations in it were not loaded",
  "{store} 无法读取，已另存为 {kept}，其中的任务没有载入":
    "{store} could not be read and was kept as {kept}; the tasks in it were not loaded",
  "{store} 无法读取，已另存为 {kept}，其中原有的身份信息没有并入这次保存":
    "{store} could not be read and was kept as {kept}; the identity details in it were not carried into this save",
  "{store} 无法读取，已另存为 {kept}，其中原有的密钥没有并入这次保存":
    "{store} could not be read and was kept as {kept}; the secrets in it were not carried into this save",
  "{store} 无法读取，已另存为 {kept}，用量趋势从这次起重新记录":
    "{store} could not be read and was kept as {kept}; the usage trend starts over from now",
  "{store} 无法读取，已另存为 {kept}，之前的历史记录不再列出":
    "{store} could not be read and was kept as {kept}; the earlier history is no longer listed",
  "{store} 无法读取，已另存为 {kept}，本机 Key 已按本机标识重新生成":
    "{store} could not be read and was kept as {kept}; this device's key was made again from the machine's identity",
  "{store} 无法读取，已另存为 {kept}，上次未完成的还原只能按留下的临时目录回滚":
    "{store} could not be read and was kept as {kept}; the restore that did not finish last time can only be rolled back by the temporary folders it left",
  "{store} 无法读取，已另存为 {kept}，之前的出错记录不再列出":
    "{store} could not be read and was kept as {kept}; the earlier error records are no longer listed",
  "{store} 无法读取，已另存为 {kept}，产物收件箱里之前的条目不再列出":
    "{store} could not be read and was kept as {kept}; the earlier items of the artifact inbox are no longer listed",
  "{store} 无法读取，已另存为 {kept}，还原 {file} 时改按它旁边的备份来":
    "{store} could not be read and was kept as {kept}; {file} will be restored from the backups beside it",
  "{store} 无法读取，已另存为 {kept}，切换过的工具在还原官方配置时改按它们旁边的备份来":
    "{store} could not be read and was kept as {kept}; the switched tools will get their official settings back from the backups beside their files",
  "{store} 无法读取，已另存为 {kept}，上次没做完的那次配置切换没能补完，请再切换一次":
    "{store} could not be read and was kept as {kept}; the settings switch that did not finish last time could not be completed, please switch again",
  "{store} 无法读取，已另存为 {kept}，上次没做完的那次配置切换没能补完（{files}），请再切换一次":
    "{store} could not be read and was kept as {kept}; the settings switch that did not finish last time could not be completed ({files}), please switch again",
  "未知驱动 {id}：providers.json 无法读取，已另存为 {kept}，这个供应商在那份文件里":
    "Unknown provider {id}: providers.json could not be read and was kept as {kept}; this provider is in that file",

  // the back end's setup state (the status banner) when the cloud did not answer for the balance
  "驱动配好了，但暂时查不到zeplon云余额（连不上云端）。已充值可稍后再看；还没充值的话，充值后就能聊天、写代码、画图":
    "The driver is set up, but the Zeplon Cloud balance can't be checked right now (the cloud does not answer). If you have topped up, look again later; if not, top up to chat, code and draw",
};

export default en;
