// English texts of the file panel, its viewers and the browser panel.
const en: Record<string, string> = {
  // browser/BrowserPanel.tsx
  "这个地址看不懂，检查一下拼写": "This address cannot be read; check the spelling",
  "本机 {port} 端口上没有服务在跑 —— 先让 AI 把开发服务器起起来（比如 npm run dev），起好了再点预览。":
    "Nothing is running on local port {port} — have the AI start the dev server first (e.g. npm run dev), then preview.",
  "http://localhost:3000 或 https://…": "http://localhost:3000 or https://…",
  "打开中…": "Opening…",
  "后退": "Back",
  "前进": "Forward",
  "把浏览器窗口叫到前面来": "Bring the browser window to the front",
  "在系统浏览器里打开（要登录/支付时用这个）": "Open in the system browser (for sign-in or payment)",
  "关掉浏览器窗口": "Close the browser window",
  "窗口开着": "Window open",
  "窗口未开": "Window closed",
  "页面在独立窗口里显示（localhost 也能开）；上面这排按钮控制那个窗口。":
    "Pages show in a separate window (localhost works too); the buttons above control it.",
  "本机开发端口": "Local dev ports",
  "在跑，点了直接开": "Running; click to open",
  "这个端口上没服务 —— 先让 AI 起开发服务器": "Nothing on this port — have the AI start the dev server",
  "最近打开": "Recently opened",

  // files/DocumentPreview.tsx
  "打开失败：{err}": "Could not open: {err}",
  "正在渲染真实版式（借本机 LibreOffice，首次约十几秒）…": "Rendering the real layout with LibreOffice (about ten seconds the first time)…",
  "这台电脑没装 LibreOffice，只能看文字大纲。装上它（工具箱 →「厨具工具箱」）就能看到真实版式。":
    "LibreOffice is not installed, so only the text outline is shown. Install it (Toolbox) to see the real layout.",
  "发给终端 Agent（{n} 条标注）": "Send to the terminal agent ({n, plural, one {# note} other {# notes}})",
  "渲染中…": "Rendering…",

  // files/FilePanel.tsx
  "已复制路径": "Path copied",
  "在外部应用打开这个文件夹": "Open this folder in another application",
  "双击文件预览（图片 / PDF / Word / Excel / PPT / ZIP / 文本 …）；右键更多操作":
    "Double-click a file to preview it (image / PDF / Word / Excel / PPT / ZIP / text …); right-click for more",
  "在资源管理器打开": "Open in file manager",
  "在终端打开": "Open in terminal",
  "在 Git Bash 打开": "Open in Git Bash",
  "用 VS Code 打开": "Open with VS Code",
  "用 Cursor 打开": "Open with Cursor",
  "复制路径": "Copy path",
  "用默认程序打开": "Open with the default app",
  "在资源管理器中显示": "Show in file manager",

  // files/MarkupLayer.tsx
  "浏览": "View",
  "框": "Box",
  "箭头": "Arrow",
  "画笔": "Pen",
  "批注": "Note",
  "这里有什么问题？": "What is wrong here?",
  "确定 ⌘⏎": "OK ⌘⏎",

  // files/viewers/DocxViewer.tsx
  "Word 文档": "Word document",
  "Word 解析失败：{err}": "Could not read the Word file: {err}",

  // files/viewers/HtmlViewer.tsx
  "网页": "Web page",

  // files/viewers/ImageViewer.tsx
  "图片": "Image",

  // files/viewers/ModelViewer.tsx
  "3D 模型": "3D model",
  "CAD 图纸": "CAD drawing",
  "3D 模型解析失败：{err}": "Could not read the 3D model: {err}",
  "DXF 解析失败：{err}": "Could not read the DXF: {err}",

  // files/viewers/OutlineViewer.tsx
  "第 {n} 页": "Page {n}",
  "（无文字内容）": "(no text)",
  "旧版二进制格式": "Legacy binary format",
  "旧版二进制格式（.ppt/.doc/.xls）暂不支持预览。": "Legacy binary formats (.ppt/.doc/.xls) cannot be previewed yet.",
  "大纲提取失败：{err}（建议\"用默认程序打开\"）": "Could not extract the outline: {err} (try \"Open with the default app\")",
  "仅提取文字大纲，未逐页渲染排版；需要看真实版式请\"用默认程序打开\"。": "Only the text outline is shown, not the page layout; for the real layout use \"Open with the default app\".",

  // files/viewers/PdfViewer.tsx
  "PDF 解析失败：{err}": "Could not read the PDF: {err}",

  // files/viewers/PsdViewer.tsx
  "合成预览": "Composite",
  "图层：{name}（隐藏）": "Layer: {name} (hidden)",
  "图层：{name}": "Layer: {name}",
  "未命名图层": "Unnamed layer",
  "PSD 解析失败：{err}": "Could not read the PSD: {err}",
  "该图层无像素内容（可能是调整图层/文字图层）": "This layer has no pixels (perhaps an adjustment or text layer)",

  // files/viewers/SheetViewer.tsx
  "Excel 解析失败：{err}": "Could not read the spreadsheet: {err}",

  // files/viewers/TextViewer.tsx
  "文本": "Text",
  "[无法预览: 二进制文件]": "[No preview: binary file]",
  "…（文件过大，仅显示前 256KB）": "… (file too large, only the first 256 KB shown)",

  // files/viewers/ZipViewer.tsx
  "ZIP（文件过大，未展开）": "ZIP (too large, not listed)",
  "{name} [空文件]": "{name} [empty file]",
  "ZIP（{n} 项）": "ZIP ({n, plural, one {# entry} other {# entries}})",
  "文件过大（>50MB），未展开列表预览。": "File too large (>50 MB); the list is not shown.",
  "ZIP 解析失败：{err}（压缩包可能已损坏）": "Could not read the ZIP: {err} (the archive may be damaged)",
  "发现 {n} 个空文件（0 字节），可能是打包时缺失": "{n, plural, one {# empty file} other {# empty files}} (0 bytes) found; they may have gone missing when packing",
};

export default en;
