// The quick-start scenes both chat panels offer when a conversation is empty.

export interface BestEngine {
  engine: string;
  why: string;
}

export interface SceneItem {
  label: string;
  template: string;
  best?: BestEngine;
}

export interface Scene {
  name: string;
  items: SceneItem[];
}

const IMAGE: BestEngine = { engine: "kavio", why: "自带出图/出片工具，一步出成果、直接进右边预览" };
const OFFICE: BestEngine = { engine: "claude", why: "装了 PPT/文档/表格技能包，能直接产出可打开的文件" };

export const SCENES: readonly Scene[] = [
  {
    name: "日常办公",
    items: [
      { label: "写周报", template: "帮我写这周的周报，我的工作是：" },
      { label: "总结会议", template: "把这段会议记录总结成要点：" },
      { label: "做表格", template: "帮我做一个表格，统计这些数据：", best: OFFICE },
      { label: "做幻灯片", template: "把这份内容做成幻灯片：", best: OFFICE },
      { label: "改简历", template: "帮我改一下这份简历，我想：", best: OFFICE },
      { label: "写公众号", template: "帮我写一篇公众号文章，主题是：" },
      { label: "翻译文档", template: "把这份文档翻译成中文：" },
    ],
  },
  {
    name: "代码开发",
    items: [
      { label: "写代码", template: "帮我写一段代码，功能是：" },
      { label: "改代码", template: "帮我改一下这段代码，问题在于：" },
      { label: "找问题", template: "这段代码跑不通，帮我找找原因：" },
      { label: "跑命令", template: "帮我在终端里运行这个命令：" },
      { label: "读文件", template: "帮我看看这个文件的内容：" },
      { label: "存文件", template: "把这串内容存成一个文件：" },
      { label: "写脚本", template: "帮我写个小脚本，用来：" },
    ],
  },
  {
    name: "设计创意",
    items: [
      { label: "画张图", template: "帮我画一张图，内容是：", best: IMAGE },
      { label: "改图片", template: "帮我改一下这张图片，我想：", best: IMAGE },
      { label: "做海报", template: "帮我做一张活动海报，主题是：", best: IMAGE },
      { label: "做视频", template: "帮我做一个视频，内容是关于：", best: IMAGE },
      { label: "找配图", template: "帮我配一张插图，风格要：", best: IMAGE },
      { label: "做封面", template: "帮我设计一个封面，标题是：", best: IMAGE },
      { label: "做头像", template: "帮我画一个头像，我想要：", best: IMAGE },
    ],
  },
];

export const QUICK_SCENE_KEY = "kavio.chat.quickscene";
