// English texts of the token meter and the token squeezer, with the back
// end's usage meter.
const en: Record<string, string> = {
  // pages/TokenSqueezer.tsx
  "测试输出（大量通过的用例）": "Test output (many passing cases)",
  "构建日志（重复编译行）": "Build logs (repeated compile lines)",
  "git 状态 / 分支列表": "git status / branch lists",
  "grep / 读文件（本来就短）": "grep / reading files (short already)",
  "AI 省钱战绩": "My AI savings",
  "我用 Kavio 省下": "Kavio saved me",
  "≈ 少充 ¥{y}": "≈ ¥{y} less to top up",
  "压缩前": "Before",
  "压缩后": "After",
  "压缩后 {n} 字符": "After: {n, plural, one {# char} other {# chars}}",
  "压缩前 {n} 字符": "Before: {n, plural, one {# char} other {# chars}}",
  "平均压缩率": "Average saving",
  "Token 压缩机 · 基于开源 RTK · 省 token 不降智": "Token Squeezer · built on open-source RTK · fewer tokens, same smarts",
  "① 折叠重复": "① Fold repetition",
  "一百行「Compiling xxx」、几十条通过的测试，只留计数和结论 —— 它们对大模型没有信息量。":
    "A hundred \"Compiling xxx\" lines or dozens of passing tests become a count and a verdict — they tell the model nothing.",
  "② 保住信号": "② Keep the signal",
  "报错、失败、告警、diff 连同文件名行号原样保留。判断力来自这些行，一条都不能少。":
    "Errors, failures, warnings and diffs stay as they are, with file names and line numbers. Judgement comes from those lines; none may go.",
  "③ 不硬压": "③ No forced squeezing",
  "输出本来就短、本来就紧凑的，原样透传。为了凑压缩率去砍，砍掉的就是你要的东西。":
    "Output that is short and compact already passes through unchanged. Cutting it for a better ratio would cut what you need.",
  "它到底怎么省的": "How it actually saves",
  "压缩内核是开源项目 RTK（Apache-2.0 许可，单个二进制文件）。Kavio 只负责把它装好、管理 Claude Code 的 hook，不改它的压缩逻辑 —— 上面三点你都可以去读它的源码核实。":
    "The compression core is the open-source project RTK (Apache-2.0, a single binary). Kavio only installs it and manages Claude Code's hook without changing how it compresses — you can check all three points in its source.",
  "查看压缩内核源码": "View the compression core's source",
  "{reply}（重启 Claude Code 后生效）": "{reply} (takes effect after restarting Claude Code)",
  "已重新挂好。重启 Claude Code 后生效": "Hooked in again. Takes effect after restarting Claude Code",
  "修复失败：{err}": "Repair failed: {err}",
  "演示跑不起来": "The demo cannot run",
  "演示失败：{err}": "Demo failed: {err}",
  "AI 编程时把啰嗦的命令输出压扁，省 token 不降智 · 基于开源 RTK":
    "Squeezes verbose command output while AI codes: fewer tokens, same smarts · built on open-source RTK",
  "未开启": "Off",
  "正在省": "Saving",
  "开着但没生效": "On but not working",
  "你的 AI 编程时会反复跑 git / 测试 / 构建等命令，那些啰嗦的输出被一遍遍喂给大模型，白烧 token。开启后由 RTK 把这些输出压扁再喂——报错、失败、diff 一个不丢。":
    "While coding, your AI runs git, tests and builds again and again, and their verbose output is fed to the model every time, burning tokens. Turned on, RTK squeezes that output first — no error, failure or diff is lost.",
  "按真实记录分场景（不是一个笼统的平均值）": "By scenario, from real records (not one vague average)",
  "日常混着用，综合下来通常是 20~35%。开着不亏——已经很紧凑的输出它不硬压。":
    "Mixed everyday use usually saves 20~35%. Nothing to lose — compact output is left alone.",
  "安装 Token 压缩机（约 4MB）": "Install the Token Squeezer (about 4 MB)",
  "已开启 · 正在为 Claude Code 省 token": "On · saving tokens for Claude Code",
  "开关是开的，但这台机器上其实没在省": "The switch is on, but nothing is saved on this machine",
  "已安装，未开启": "Installed, not on",
  "点「一键修复」重新挂一次；修好后重启 Claude Code 才生效": "Click \"Repair\" to hook it in again; restart Claude Code afterwards",
  "Claude Code 跑命令时自动压缩输出 · 只砍噪音，报错/diff 全留 · 改动配置后需重启 Claude Code 生效":
    "Claude Code's command output is squeezed automatically · only noise goes, errors/diffs stay · restart Claude Code after a change",
  "点右侧开关开启（会往 ~/.claude 加一条 hook，卸载可完全清除）":
    "Turn it on with the switch on the right (adds one hook to ~/.claude; uninstalling removes it completely)",
  "一键修复": "Repair",
  "点击关闭": "Click to turn off",
  "点击开启": "Click to turn on",
  "开启压缩机": "Turn on",
  "你的真实战绩（数字由 rtk 自己记账，我们一个都不编）": "Your real results (counted by rtk itself; we invent nothing)",
  "晒省钱成绩": "Share my savings",
  "压缩后真正喂进去": "Actually fed after squeezing",
  "压缩前原始输出": "Raw output before squeezing",
  "↓ 少喂 {n} token": "↓ {n, plural, one {# token} other {# tokens}} less",
  "累计已省": "Saved in total",
  "已优化命令": "Commands squeezed",
  "条": "",
  "≈ 少充 ¥{y}（按zeplon云 ¥1≈50 万 token 估；用贵模型省得更多）":
    "≈ ¥{y} less to top up (at zeplon cloud's ¥1 ≈ 500k tokens; more with pricier models)",
  "刚开启，还没积累数据 —— 用 Claude Code 跑几条命令后，这里显示真实省了多少。":
    "Just turned on, no data yet — after Claude Code runs a few commands, the real savings show here.",
  "先开启，用一阵后这里会显示真实省了多少 token。": "Turn it on first; after a while the real savings show here.",
  "当场看它怎么省的": "Watch it save, live",
  "拿两段真实形态的日志，现场跑一遍真的 rtk，压缩前后并排给你看：砍了什么、留了什么，一眼可见。":
    "Two realistic logs run through the real rtk right now, before and after side by side: what was cut and what was kept, at a glance.",
  "跑着…": "Running…",
  "现场跑一次": "Run it now",
  "省 {p}%": "{p}% saved",
  "{before} → {after} token（估算）": "{before} → {after, plural, one {# token} other {# tokens}} (estimate)",
  "这是这台机器上当场跑出来的结果，不是我们预先写好的截图 —— 样例内置，不读你的任何文件。":
    "This ran on this machine just now; it is no prepared screenshot — the samples are built in and none of your files are read.",
  "卸载（清除 rtk + hook）": "Uninstall (removes rtk + hook)",
  "每天省下的 token": "Tokens saved per day",
  "最高 {n}": "Peak {n}",
  "哪些命令最值（按省下的量排）": "Which commands pay off most (by tokens saved)",
  "压缩率低的不是没干活 —— 那类输出本来就紧凑，硬压才会丢信息。":
    "A low ratio is not idleness — that output is compact already, squeezing harder would lose information.",

  // pages/Meter.tsx
  "这台电脑上所有 AI 的 token 读数 · 全本地统计，不上传":
    "Token readings of every AI on this computer · counted locally, nothing uploaded",
  "重新读表": "Read again",
  "这块表还没有读数": "No readings yet",
  "用 Claude Code 或 Codex CLI 干点活，回来再读一次就有了。":
    "Do some work with Claude Code or the Codex CLI, then come back and read again.",
  "{date} · {tokens} token · {cny} · {n} 次":
    "{date} · {tokens, plural, one {# token} other {# tokens}} · {cny} · {n, plural, one {# call} other {# calls}}",
  "≈ {cny} · {n} 次": "≈ {cny} · {n, plural, one {# call} other {# calls}}",
  "金额是按各模型「公开报价」折算的参考值，不是你的账单": "Amounts are estimates at each model's public prices, not your bill",
  "token 数是从各 AI 工具自己的会话日志里实测出来的，准。{amounts}——本地日志不知道你走的是哪家、什么价。如果你用的是包月订阅（Claude Max / ChatGPT Plus 等），把这个金额读成「同样的量走 API 要花多少」，也就是订阅替你省下的部分。": "Token counts are measured from each AI tool's own session logs, so they are exact. {amounts} — local logs don't know which provider or price you used. On a monthly subscription (Claude Max, ChatGPT Plus and the like), read the amount as \"what the same usage would cost through the API\", i.e. what the subscription saves you.",
  "是日均的 {n} 倍": "{n}× the daily average",
  "昨天": "Yesterday",
  "最近 7 天": "Last 7 days",
  "最近 {n} 天合计": "Last {n, plural, one {# day} other {# days}} in total",
  "用得多快": "How fast it goes",
  "日均": "Daily average",
  "照这个速度，一个月": "At this pace, a month",
  "余额 {b} 还能用": "The balance {b} lasts",
  "约 {n} 天": "about {n, plural, one {# day} other {# days}}",
  "每日读数": "Daily readings",
  "花在哪了": "Where it went",
  "上下文缓存": "Context cache",
  "命中率 {n}%": "Hit rate {n}%",
  "怎么省": "How to save",
  "（本地算出来的，不烧 token）": "(worked out locally, burns no tokens)",
  "每月约省 {v}": "saves about {v} a month",
  "去开 Token 压缩机 →": "Turn on the Token Squeezer →",
  "去换模型 →": "Switch models →",
  "最高 {d}：{v}": "Peak {d}: {v}",
  "这张表统计了哪些工具（有 {n} 个装了但没算进来）": "Which tools this meter counts ({n} installed but not counted)",
  "这张表统计了哪些工具": "Which tools this meter counts",
  "已算进来（{n} 个会话日志）": "Counted ({n, plural, one {# session log} other {# session logs}})",
  "全部统计在你自己电脑上完成：只读各工具的会话日志里的 token 数、模型名、时间和项目目录，从不读取对话内容，也从不上传。":
    "Everything is counted on your own computer: only the token counts, model names, times and project folders in each tool's session logs are read — never the conversations, and nothing is uploaded.",
  "这个窗口里没有记录": "Nothing recorded in this period",
  "只列了花费最高的 12 项，还有 {n} 项没列。": "Only the 12 costliest are listed; {n, plural, one {# more is} other {# more are}} not.",
  "读表失败：": "Could not read the meter: ",
  "按项目": "By project",
  "折算 ¥": "In ¥",
  "每天用掉的 token": "Tokens used per day",
  "每天折算花费": "Spending per day",

  // the back end's usage meter
  "没读到任何会话日志：这台机器最近还没用过 Claude Code 或 Codex CLI，或者你用的是本表还读不到的工具（OpenClaw / Hermes 的用量不计入）。":
    "No session logs found: this machine has not used Claude Code or the Codex CLI lately, or you use tools this meter cannot read yet (OpenClaw / Hermes usage is not counted).",
  "（日志里没写项目）": "(no project in the log)",
  "还没用过（没有会话日志）": "Not used yet (no session logs)",
  "用量记在 SQLite 数据库里，本表还读不到，**没有算进上面的数字**。":
    "Its usage is kept in an SQLite database this meter cannot read yet; **it is not in the figures above**.",
  "它的会话记录里不带 token 计数，本表读不到，**没有算进上面的数字**。":
    "Its session records carry no token counts, so this meter cannot read them; **they are not in the figures above**.",
  "暂未接入，**没有算进上面的数字**。": "Not connected yet; **it is not in the figures above**.",
  "命中缓存的输入只按原价约 1/10 收费。这个窗口里缓存已经替你省下约 {saved}（同样按公开报价折算）。命中率越高越省——一直重建缓存（每次开新会话、频繁改 CLAUDE.md、来回切模型）就是一直在多花钱。": "Input that hits the cache costs about 1/10 of the full price. In this period the cache has already saved you about {saved} (also at public prices). The higher the hit rate, the more you save — rebuilding the cache all the time (a new session each time, frequent CLAUDE.md edits, switching models back and forth) keeps costing more.",
};

export default en;
