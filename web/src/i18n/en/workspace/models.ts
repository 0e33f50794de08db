// English texts of the chat models, scenes and automation templates they share.
const en: Record<string, string> = {
  // chatModels.ts, chat/scenes.ts and automation/model.ts
  "性价比之选": "Best value",
  "DeepSeek V4 Flash · 最快最省（默认）": "DeepSeek V4 Flash · fastest & cheapest (default)",
  "不知道选啥就用它，装好就是它。国产、速度快、最省额度，日常聊天问答写文章都够用。":
    "Not sure what to pick? Use this one — it is the default. Domestic, fast and the most economical; enough for everyday chat, Q&A and writing.",
  "DeepSeek V4 Pro · 满血推理": "DeepSeek V4 Pro · full reasoning",
  "同门的「深思」版，遇到难题会先想一大段再答，复杂推理更强，但更慢也更费额度。日常别用它，卡住了再切。":
    "Its \"deep thinking\" sibling: on hard problems it thinks at length before answering — stronger at complex reasoning but slower and costlier. Not for everyday use; switch to it when stuck.",
  "Kimi K3 · 超长上下文": "Kimi K3 · very long context",
  "能一口气读很长的文档/几十页 PDF，做长文总结、整本资料分析时选它。月之暗面最新一代。":
    "Reads very long documents or PDFs of dozens of pages in one go; pick it to summarise long texts or analyse a whole body of material. Moonshot AI's latest generation.",
  "国产通用模型，写作、对话表现均衡，可作 DeepSeek 之外的备选。":
    "A domestic general-purpose model, balanced at writing and conversation; an alternative to DeepSeek.",
  "清华系国产模型，中文理解到位，写报告、改公文比较顺手。":
    "A domestic model from the Tsinghua family with a good grasp of Chinese; handy for reports and official documents.",
  "Qwen3.7 Max · 通义": "Qwen3.7 Max · Tongyi",
  "阿里通义旗舰，中文和代码都强，国产里偏「聪明」的一档。注意它只吃文字、不收图，要发图请用下面的看图模型。":
    "Alibaba Tongyi's flagship, strong in Chinese and code — among the \"smart\" domestic ones. Note it takes text only, no pictures; to send a picture use a vision model below.",
  "Gemini 3.5 Flash · 极速": "Gemini 3.5 Flash · very fast",
  "谷歌的轻快版，回答又快又便宜，适合简单问答、批量处理。": "Google's light version: quick and cheap answers, good for simple Q&A and batch work.",
  "📷 看图识图（能读图片 / 截图 / CAD 图纸）": "📷 Vision (reads pictures / screenshots / CAD drawings)",
  "通义 Qwen-VL Max · 看图最准": "Tongyi Qwen-VL Max · most accurate vision",
  "能「看懂」图片——照片、截图、CAD 图纸、表格、票据都能识别描述。发图问问题就选它（DeepSeek 等纯文本模型看不了图，发图会报错）。":
    "\"Understands\" pictures — photos, screenshots, CAD drawings, tables and receipts can all be recognised and described. Pick it to ask about a picture (text-only models such as DeepSeek cannot see pictures and fail when sent one).",
  "通义 Qwen3-VL Plus · 新一代看图": "Tongyi Qwen3-VL Plus · new-generation vision",
  "比 Max 新一代的识图模型，更便宜，日常看图问答优先用它。（2026-08-01 用真图实测能正确描述照片内容）":
    "A newer vision model than Max and cheaper; the first choice for everyday picture questions. (Tested with real photos on 2026-08-01: it describes them correctly.)",
  "全球旗舰（更聪明，更费额度）": "Global flagships (smarter, costlier)",
  "Claude Sonnet 5 · 编程之王": "Claude Sonnet 5 · best for coding",
  "写代码、改 bug 最强的一档，程序员首选。比国产费额度。":
    "The strongest at writing code and fixing bugs, programmers' first choice. Costlier than domestic models.",
  "Claude Opus 4.8 · 顶配旗舰": "Claude Opus 4.8 · top flagship",
  "最聪明、最会思考，复杂分析/难题/大工程交给它。也最费额度。（Opus 5 目前只有中转渠道、裸名调不通，所以这里仍推 4.8）":
    "The smartest and most thoughtful: give it complex analysis, hard problems and big projects. Also the costliest. (Opus 5 is only available through relays for now and cannot be called by its bare name, so 4.8 is still recommended here.)",
  "Claude Opus 4.7 · 强力推理": "Claude Opus 4.7 · strong reasoning",
  "比 4.8 稍早一代，依然很聪明，费额度比 4.8 略低。": "A little older than 4.8, still very smart, and slightly cheaper than 4.8.",
  "Claude Haiku 4.5 · 轻快": "Claude Haiku 4.5 · light and fast",
  "Claude 家的快版，比 Sonnet 便宜，日常用又快又稳。": "Claude's fast version, cheaper than Sonnet, quick and steady for everyday use.",
  "GPT-5.4 · OpenAI 旗舰": "GPT-5.4 · OpenAI flagship",
  "ChatGPT 同款旗舰，综合能力强、知识面广，什么都能聊。":
    "The flagship behind ChatGPT: strong all round with broad knowledge; it can talk about anything.",
  "GPT 的小号，便宜不少，简单任务用它省额度。": "GPT's smaller sibling, much cheaper; saves credit on simple tasks.",
  "谷歌最强旗舰，长文档和多模态理解好，知识更新快。":
    "Google's strongest flagship, good with long documents and multimodal input, with fresh knowledge.",
  "马斯克家的模型，说话直来直去、有点幽默，聊时事和开放话题放得开。比国产费额度。":
    "Musk's model: direct, a little humorous, open on current affairs and open topics. Costlier than domestic models.",
  "GPT-5.3 Codex · 更强（约 6 倍价）": "GPT-5.3 Codex · stronger (about 6× the price)",
  "⚠️ 海外前沿旗舰，最费额度 —— 满上下文单次可能扣掉几块钱（约国产 DeepSeek 的几十倍），一天能烧掉上百元。日常强烈建议用 DeepSeek / 国产模型，确有需要再用它。":
    "⚠️ An overseas frontier flagship and the costliest — one call with a full context can cost several yuan (dozens of times DeepSeek), and a day can burn through hundreds. For everyday work we strongly recommend DeepSeek / domestic models; use this only when really needed.",
  "⚠️ 海外推理模型，费额度较高。日常任务用 DeepSeek / 国产更省，确需强推理再用。":
    "⚠️ An overseas reasoning model, fairly costly. DeepSeek / domestic models are cheaper for everyday tasks; use it only when strong reasoning is really needed.",
  "自带出图/出片工具，一步出成果、直接进右边预览":
    "Has its own image and video tools: results in one step, straight into the preview on the right",
  "装了 PPT/文档/表格技能包，能直接产出可打开的文件":
    "Has the slides / documents / spreadsheet skill packs and makes files you can open directly",
  "帮我写这周的周报，我的工作是：": "Write this week's report for me; my work was:",
  "把这段会议记录总结成要点：": "Sum up these meeting notes as key points:",
  "帮我做一个表格，统计这些数据：": "Make me a table that adds up this data:",
  "把这份内容做成幻灯片：": "Turn this into slides:",
  "帮我改一下这份简历，我想：": "Revise this CV for me; I want to:",
  "帮我写一篇公众号文章，主题是：": "Write me a WeChat article about:",
  "把这份文档翻译成中文：": "Translate this document into Chinese:",
  "帮我写一段代码，功能是：": "Write me some code that:",
  "帮我改一下这段代码，问题在于：": "Fix this code for me; the problem is:",
  "这段代码跑不通，帮我找找原因：": "This code does not run; help me find out why:",
  "帮我在终端里运行这个命令：": "Run this command in the terminal for me:",
  "帮我看看这个文件的内容：": "Look at what is in this file for me:",
  "把这串内容存成一个文件：": "Save this into a file:",
  "帮我写个小脚本，用来：": "Write me a small script to:",
  "帮我画一张图，内容是：": "Draw me a picture of:",
  "帮我改一下这张图片，我想：": "Edit this picture for me; I want to:",
  "帮我做一张活动海报，主题是：": "Make me an event poster about:",
  "帮我做一个视频，内容是关于：": "Make me a video about:",
  "帮我配一张插图，风格要：": "Make me an illustration in this style:",
  "帮我设计一个封面，标题是：": "Design me a cover with the title:",
  "帮我画一个头像，我想要：": "Draw me an avatar; I would like:",
  "每天学一招": "A tip a day",
  "教我一个今天就能用上的 AI 提效小技巧：先一句话说清适用场景，再给一段可以直接复制去用的提示词，最后说一句为什么这样写比随口问更好。":
    "Teach me one AI productivity tip I can use today: first say in one sentence when it applies, then give a prompt I can copy and use directly, and finally say why writing it this way beats asking off the cuff.",
  "每天一条小红书文案": "A Xiaohongshu post a day",
  "帮我写一条今天可以发的小红书笔记：主题围绕「用 AI 提升工作效率」，要有吸睛标题、分点正文、话题标签和 emoji。":
    "Write me a Xiaohongshu note I can post today about \"working better with AI\", with a catchy title, a body in points, hashtags and emoji.",
  "每周周报提纲": "Weekly report outline",
  "帮我生成一份本周工作周报的提纲：分「本周完成 / 下周计划 / 需要支持」三段，每段给 3 条可以直接往里填内容的要点。":
    "Make me an outline for this week's work report in three parts — \"done this week / plan for next week / support needed\" — with 3 points in each that I can fill in directly.",
  "每天出一张配图": "A picture a day",
  "画一张今天可以当公众号封面的图：科技感、明亮、留出放标题的空白区域。":
    "Draw a picture I can use as today's WeChat article cover: techy, bright, with empty space for the title.",
  "日": "Sun",
  "一": "Mon",
  "二": "Tue",
  "三": "Wed",
  "四": "Thu",
  "五": "Fri",
  "六": "Sat",
  "每周{days} {at}": "Every {days} at {at}",
};

export default en;
