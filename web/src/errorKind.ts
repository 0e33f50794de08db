// Sorts the error texts of the image and video services into the ones the
// user can act on, with a short hint where one helps.

export interface ErrorClass {
  actionable: boolean;
  hint: string;
}

const TOP_UP = "额度不够了，去「zeplon云 · 充值」充一点就能继续。";

// Tried in order; the first match wins. An empty hint means the error text
// itself tells the user what to change.
const RULES: ReadonlyArray<readonly [RegExp, string]> = [
  [/余额不足|额度不足|剩余额度|quota is not enough|insufficient|out of credit/i, TOP_UP],
  [
    /invalid token|Key 无效|已过期|没有在服务器建档|Key 暂时不可用|unauthorized|\b401\b/i,
    "这个 Key 用不了（无效或还没建档）。去「zeplon云 · 充值」页确认一下 Key。",
  ],
  [
    /cpu overloaded|overloaded|too many requests|rate limit|\b(429|502|503|504)\b|service unavailable|bad gateway/i,
    "服务器这会儿忙不过来，等一两分钟再试。不是你电脑的问题。",
  ],
  [
    /getaddrinfo|could not resolve|无法解析|curl.*\(\s*(6|7|35)\s*\)|curl 退出码 (6|7|35)(?!\d)|connection refused|network is unreachable/i,
    "网络连不上服务器。检查一下网络，或换个网络（有的公司网/校园网会挡）。",
  ],
  [/超时|timeout|timed out|curl.*\(\s*28\s*\)|curl 退出码 28(?!\d)/i, "这次等太久超时了。图越复杂越慢，重试一次通常就好。"],
  [/安全系统拒绝|safety system|content filter|content_policy|policy violation/i, ""],
  [/尺寸格式不对|尺寸不支持|must be one of|invalid size|unsupported model/i, ""],
  [/参考图格式|参考图.*色彩模式|invalid file or mode for image|invalid image format/i, ""],
];

export function classifyError(text: string): ErrorClass {
  const whole = String(text ?? "");
  for (const [pattern, hint] of RULES) {
    if (pattern.test(whole)) return { actionable: true, hint };
  }
  return { actionable: false, hint: "" };
}
