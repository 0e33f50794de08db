// The guide pages the program carries, for when the published copies cannot
// be fetched: one dark style, a title, numbered ways (the recommended one
// first), frequent questions last. Command blocks get a copy button.
#include <fmt/format.h>

#include "app/shell_detail.hpp"

namespace kavio::shell_detail {

namespace {

constexpr std::string_view kStyle = R"CSS(
*{box-sizing:border-box}
body{margin:0;background:#0f1115;color:#e6e8ee;font:15px/1.7 -apple-system,BlinkMacSystemFont,"PingFang SC","Noto Sans CJK SC","Microsoft YaHei",sans-serif}
main{max-width:820px;margin:0 auto;padding:40px 24px 64px}
h1{font-size:26px;margin:0 0 8px}
.lead{color:#9aa3b2;margin:0 0 28px}
section{background:#171a21;border:1px solid #262b36;border-radius:12px;padding:18px 22px;margin:0 0 18px}
h2{font-size:18px;margin:0 0 10px}
h2 .tag{font-size:12px;background:#2d6cdf;color:#fff;border-radius:6px;padding:2px 8px;margin-left:8px;vertical-align:middle}
p,li{color:#cfd4de}
a{color:#6ea8ff}
code{background:#222733;border-radius:4px;padding:1px 5px;font-family:SFMono-Regular,Menlo,Consolas,monospace;font-size:13px}
pre.cmd{position:relative;background:#0b0d12;border:1px solid #262b36;border-radius:8px;padding:14px 16px;margin:10px 0;overflow-x:auto}
pre.cmd code{background:none;padding:0;white-space:pre}
pre.cmd button.copy{position:absolute;top:8px;right:8px;background:#2a3040;color:#e6e8ee;border:0;border-radius:6px;padding:3px 10px;cursor:pointer;font-size:12px}
pre.cmd button.copy:hover{background:#37405a}
.faq h3{font-size:15px;margin:14px 0 4px}
.note{color:#9aa3b2;font-size:13px}
)CSS";

// Copies the lines of a block that are not empty and not comments.
constexpr std::string_view kCopyScript = R"JS(
document.querySelectorAll('pre.cmd').forEach(function (pre) {
  var button = pre.querySelector('button.copy');
  var code = pre.querySelector('code');
  if (!button || !code) return;
  button.addEventListener('click', function () {
    var text = code.innerText.split('\n').filter(function (line) {
      return line.trim() !== '' && line.charAt(0) !== '#';
    }).join('\n');
    var refused = function () { button.textContent = '手动选中复制'; };
    if (!navigator.clipboard || !navigator.clipboard.writeText) { refused(); return; }
    navigator.clipboard.writeText(text).then(function () {
      button.textContent = '已复制 ✓';
      setTimeout(function () { button.textContent = '复制'; }, 1500);
    }, refused);
  });
});
)JS";

constexpr std::string_view kCodexApp = R"HTML(
<h1>手动安装 Codex 桌面版</h1>
<p class="lead">Kavio 没能自动装好 Codex 桌面版时，按下面任一方式手动安装。装好后重启 Kavio，它就能检测到。</p>
<section>
<h2>一、从 Microsoft Store 安装<span class="tag">Windows 推荐</span></h2>
<ol>
<li>打开「Microsoft Store」，搜索 <code>Codex</code>。</li>
<li>认准发布者为 OpenAI 的应用，点「获取」或「安装」。</li>
<li>安装完成后先不用登录，回到 Kavio 继续。</li>
</ol>
</section>
<section>
<h2>二、用 Windows 安装包</h2>
<ol>
<li>在 OpenAI 官网的 Codex 下载页下载 Windows 安装包（.exe 或 .msix）。</li>
<li>双击安装；如果 SmartScreen 拦截，点「更多信息」→「仍要运行」。</li>
<li>公司电脑若禁止安装，请联系管理员放行或改用方式一。</li>
</ol>
</section>
<section>
<h2>三、macOS：官方磁盘映像（.dmg）</h2>
<ol>
<li>在 OpenAI 官网的 Codex 下载页选择 macOS 版本，下载 .dmg 文件。</li>
<li>打开 .dmg，把 Codex 拖进「应用程序」文件夹。</li>
<li>第一次打开如提示「无法验证开发者」，到「系统设置 → 隐私与安全性」里点「仍要打开」。</li>
</ol>
</section>
<section>
<h2>四、装好后重启 Kavio</h2>
<p>Kavio 在启动时检测已安装的桌面应用。请从托盘菜单选「退出」，再重新打开 Kavio，「我的 AI」里就会出现 Codex。</p>
</section>
<section class="faq">
<h2>常见问题</h2>
<h3>Codex 提示余额不足 / insufficient balance？</h3>
<p>说明当前使用的服务商账户没有余额。可以在 Kavio 的「AI 设置」里给内置云服务充值，或换成你自己有余额的服务商，然后在 Kavio 里重新「一键应用」到 Codex。</p>
<h3>装好了但 Kavio 还是显示未安装？</h3>
<p>确认已完全退出并重新打开 Kavio；macOS 上请确认 Codex 位于「应用程序」文件夹，而不是停留在下载的 .dmg 里。</p>
</section>
)HTML";

constexpr std::string_view kCodexCli = R"HTML(
<h1>手动安装 Codex 命令行工具</h1>
<p class="lead">Codex CLI 是一个 npm 包。下面五种方式任选其一，推荐第一种。</p>
<section>
<h2>一、在 Kavio 内置终端安装<span class="tag">推荐</span></h2>
<p>Kavio 的内置终端已配好 Node.js 和国内镜像。打开「终端」，粘贴：</p>
<pre class="cmd"><button class="copy">复制</button><code>npm install -g @openai/codex
codex --version</code></pre>
</section>
<section>
<h2>二、在普通终端用 Node.js 和 npm 安装</h2>
<p>先确认电脑上有 Node.js 18 或更新版本（<code>node -v</code>），没有的话到 nodejs.org 下载 LTS 版本。</p>
<pre class="cmd"><button class="copy">复制</button><code># 检查 Node.js
node -v
npm install -g @openai/codex</code></pre>
</section>
<section>
<h2>三、改用 npm 官方源</h2>
<p>镜像偶尔同步滞后，装到的不是最新版或提示找不到版本时，直接从官方源安装：</p>
<pre class="cmd"><button class="copy">复制</button><code>npm install -g @openai/codex --registry=https://registry.npmjs.org</code></pre>
</section>
<section>
<h2>四、手动下载安装包</h2>
<p>网络无法直连 npm 时，在能联网的电脑上打包，再拷过来安装：</p>
<pre class="cmd"><button class="copy">复制</button><code># 在能联网的电脑上
npm pack @openai/codex
# 把生成的 .tgz 拷到这台电脑后
npm install -g ./openai-codex-*.tgz</code></pre>
</section>
<section>
<h2>五、一行脚本（连 Node.js 一起装）</h2>
<p>适合 macOS 和 Linux 上还没有 Node.js 的情况：脚本先装 nvm 和 Node.js LTS，再装 Codex。</p>
<pre class="cmd"><button class="copy">复制</button><code>curl -o- https://raw.githubusercontent.com/nvm-sh/nvm/v0.40.1/install.sh | bash && . "$HOME/.nvm/nvm.sh" && nvm install --lts && npm install -g @openai/codex</code></pre>
</section>
<section class="faq">
<h2>常见问题</h2>
<h3>提示 EACCES / permission denied？</h3>
<p>不要用 sudo。改用方式一（内置终端装在用户目录），或把 npm 全局目录设到自己的主目录：<code>npm config set prefix ~/.npm-global</code>。</p>
<h3>装好了但提示 command not found？</h3>
<p>npm 的全局目录不在 PATH 里。重开终端再试；仍不行就把 <code>npm prefix -g</code> 输出目录下的 bin 加进 PATH。</p>
<h3>下载很慢或超时？</h3>
<p>检查是否开着代理软件拦截了 npm；或按方式三、方式四换一条路。</p>
</section>
)HTML";

constexpr std::string_view kClaude = R"HTML(
<h1>手动安装 Claude Code</h1>
<p class="lead">Claude Code 是一个 npm 包。三种方式任选其一，推荐第一种。</p>
<section>
<h2>一、在 Kavio 内置终端安装<span class="tag">推荐</span></h2>
<p>打开 Kavio 的「终端」，粘贴：</p>
<pre class="cmd"><button class="copy">复制</button><code>npm install -g @anthropic-ai/claude-code
claude --version</code></pre>
</section>
<section>
<h2>二、在普通终端用 Node.js 和 npm 安装</h2>
<p>需要 Node.js 18 或更新版本，没有的话到 nodejs.org 下载 LTS 版本。</p>
<pre class="cmd"><button class="copy">复制</button><code># 检查 Node.js
node -v
npm install -g @anthropic-ai/claude-code</code></pre>
</section>
<section>
<h2>三、改用 npm 官方源</h2>
<p>镜像同步滞后、装不到最新版时：</p>
<pre class="cmd"><button class="copy">复制</button><code>npm install -g @anthropic-ai/claude-code --registry=https://registry.npmjs.org</code></pre>
</section>
<section class="faq">
<h2>常见问题</h2>
<h3>装好后 claude 命令找不到？</h3>
<p>重开终端；仍不行就把 <code>npm prefix -g</code> 输出目录下的 bin 加进 PATH。</p>
<h3>启动后要求登录？</h3>
<p>回到 Kavio 的「AI 设置」选一个服务商并「一键应用」，Kavio 会替 Claude Code 写好地址和密钥，无需登录官方账户。</p>
</section>
)HTML";

constexpr std::string_view kOpenclaw = R"HTML(
<h1>手动安装 OpenClaw / ClawX</h1>
<p class="lead">ClawX 是 OpenClaw 的图形版桌面应用；也可以只装命令行版 openclaw。</p>
<section>
<h2>一、ClawX 图形安装包<span class="tag">推荐</span></h2>
<ul>
<li><b>Windows</b>：在 ClawX 官网下载页下载 Windows 安装包（.exe），双击安装。</li>
<li><b>macOS · Apple 芯片（M1/M2/M3/M4）</b>：下载 arm64 版 .dmg，拖进「应用程序」。</li>
<li><b>macOS · Intel 芯片</b>：下载 x64 版 .dmg，拖进「应用程序」。</li>
</ul>
<p class="note">不确定芯片类型：点屏幕左上角苹果菜单 →「关于本机」，看「芯片」或「处理器」一栏。</p>
</section>
<section>
<h2>二、在 Kavio 内置终端安装命令行版 openclaw</h2>
<pre class="cmd"><button class="copy">复制</button><code>npm install -g openclaw
openclaw --version</code></pre>
</section>
<section>
<h2>三、先装 Node.js</h2>
<p>在普通终端安装命令行版需要 Node.js 22 或更新版本：到 nodejs.org 下载 LTS 安装包，装好后重开终端：</p>
<pre class="cmd"><button class="copy">复制</button><code>node -v
npm install -g openclaw</code></pre>
</section>
<section class="faq">
<h2>常见问题</h2>
<h3>装好 ClawX 后 Kavio 没检测到？</h3>
<p>从托盘菜单退出 Kavio 再重新打开。</p>
<h3>网页版打不开？</h3>
<p>在「我的 AI」里点「OpenClaw 网页版」，Kavio 会先启动本地服务再打开页面。</p>
</section>
)HTML";

constexpr std::string_view kHermes = R"HTML(
<h1>手动安装 Hermes Agent</h1>
<p class="lead">Hermes Agent 是一个 Python 包。三种方式任选其一，推荐第一种。</p>
<section>
<h2>一、在 Kavio 内置终端安装<span class="tag">推荐</span></h2>
<p>内置终端已配好 Kavio 自带的 Python 和国内镜像：</p>
<pre class="cmd"><button class="copy">复制</button><code>python3 -m pip install -U hermes-agent
hermes --version</code></pre>
</section>
<section>
<h2>二、在普通终端用 Python 和 pip 安装</h2>
<p>需要 Python 3.11 或更新版本（<code>python3 --version</code>），没有的话到 python.org 下载。</p>
<pre class="cmd"><button class="copy">复制</button><code>python3 -m pip install --user -U hermes-agent</code></pre>
</section>
<section>
<h2>三、改用 pip 官方源</h2>
<p>镜像同步滞后时，直接从官方索引安装：</p>
<pre class="cmd"><button class="copy">复制</button><code>python3 -m pip install -U hermes-agent --index-url https://pypi.org/simple</code></pre>
</section>
<section class="faq">
<h2>常见问题</h2>
<h3>提示 externally-managed-environment？</h3>
<p>系统 Python 不让直接装包。用方式一，或先建虚拟环境：<code>python3 -m venv ~/.hermes-venv</code>，再用其中的 pip 安装。</p>
<h3>装好后 hermes 命令找不到？</h3>
<p>把 pip 的用户 bin 目录（<code>python3 -m site --user-base</code> 输出目录下的 bin）加进 PATH，然后重开终端。</p>
</section>
)HTML";

constexpr std::string_view kInstallHelp = R"HTML(
<h1>某个工具装不上？</h1>
<p class="lead">大多数安装失败都是下面几种原因，按顺序排查。</p>
<section>
<h2>一、代理软件拦截了 npm</h2>
<p>开着代理或加速器时，npm 可能连不上镜像。先暂时关闭代理再试；必须用代理时，把代理告诉 npm：</p>
<pre class="cmd"><button class="copy">复制</button><code># 把地址换成你的代理
npm config set proxy http://127.0.0.1:7890
npm config set https-proxy http://127.0.0.1:7890</code></pre>
</section>
<section>
<h2>二、电脑上没有 Node.js</h2>
<p>Kavio 会自带一份 Node.js；在普通终端里安装时则需要自己装：到 nodejs.org 下载 LTS 版本，装好后重开终端，用 <code>node -v</code> 确认。</p>
</section>
<section>
<h2>三、PowerShell 禁止运行脚本（Windows）</h2>
<p>提示「因为在此系统上禁止运行脚本」时，在 PowerShell 里执行：</p>
<pre class="cmd"><button class="copy">复制</button><code>Set-ExecutionPolicy -Scope CurrentUser RemoteSigned</code></pre>
</section>
<section>
<h2>四、镜像同步滞后</h2>
<p>提示找不到某个版本时，多半是镜像还没同步。改用官方源：</p>
<pre class="cmd"><button class="copy">复制</button><code>npm install -g 包名 --registry=https://registry.npmjs.org</code></pre>
</section>
<section>
<h2>五、各工具的手动安装教程</h2>
<ul>
<li>Claude Code：在「我的 AI」里点 Claude Code 的「手动安装」。</li>
<li>Codex 命令行与 Codex 桌面版：在「我的 AI」里点 Codex 的「手动安装」。</li>
<li>OpenClaw / ClawX：在「我的 AI」里点 OpenClaw 的「手动安装」。</li>
<li>Hermes Agent：在「我的 AI」里点 Hermes 的「手动安装」。</li>
</ul>
</section>
<section class="faq">
<h2>常见问题</h2>
<h3>按上面都试过还是不行？</h3>
<p>在 Kavio 的「反馈」里点「复制脱敏诊断」，连同报错截图一起发给我们。</p>
</section>
)HTML";

constexpr std::string_view kApiKey = R"HTML(
<h1>怎样拿到 API Key</h1>
<p class="lead">API Key 是模型服务商发给你的一串密钥，AI 工具靠它调用模型并按用量扣费。请像密码一样保管，不要发给别人。</p>
<section>
<h2>通用四步</h2>
<ol>
<li>在服务商网站注册账户。</li>
<li>完成实名认证（国内服务商通常需要）。</li>
<li>在控制台的「API Key」页面创建一个新密钥，立即复制（多数平台只显示一次）。</li>
<li>回到 Kavio 的「AI 设置」，选中这个服务商，把密钥粘贴进去，再点「一键应用」。</li>
</ol>
</section>
<section>
<h2>一、Kavio 内置云服务<span class="tag">推荐</span></h2>
<p>不用自己申请：Kavio 已为这台电脑备好专属密钥，在「AI 设置」里充值后即可使用，Claude Code、Codex 等工具一键接入。</p>
</section>
<section>
<h2>二、火山方舟（豆包）</h2>
<p>控制台：<a href="https://console.volcengine.com/ark">console.volcengine.com/ark</a> →「API Key 管理」→「创建 API Key」。</p>
</section>
<section>
<h2>三、DeepSeek</h2>
<p>控制台：<a href="https://platform.deepseek.com/api_keys">platform.deepseek.com/api_keys</a> →「创建 API key」。</p>
</section>
<section>
<h2>四、智谱 GLM</h2>
<p>控制台：<a href="https://open.bigmodel.cn/usercenter/apikeys">open.bigmodel.cn/usercenter/apikeys</a> →「添加新的 API Key」。</p>
</section>
<section>
<h2>五、Kimi（月之暗面）</h2>
<p>控制台：<a href="https://platform.moonshot.cn/console/api-keys">platform.moonshot.cn/console/api-keys</a> →「新建」。</p>
</section>
<section class="faq">
<h2>常见问题</h2>
<h3>粘贴后提示密钥无效？</h3>
<p>检查是否多复制了空格或换行，以及账户是否有余额。</p>
<h3>密钥泄露了怎么办？</h3>
<p>立即到服务商控制台删除该密钥，再创建一个新的，在 Kavio 里重新粘贴。</p>
</section>
)HTML";

constexpr std::string_view kCodexLocal = R"HTML(
<h1>Codex 进阶：本地模型与自定义服务商</h1>
<p class="lead">Codex 可以不走云端，直接用本机模型；也可以接任何兼容 OpenAI 接口的云服务。</p>
<section>
<h2>一、用 Ollama 跑本地模型<span class="tag">推荐</span></h2>
<p>先装好 Ollama（Kavio 的「本地模型」页可一键安装），拉取一个模型，然后用 <code>--oss</code> 启动 Codex：</p>
<pre class="cmd"><button class="copy">复制</button><code>ollama pull gpt-oss:20b
codex --oss -m gpt-oss:20b</code></pre>
<p class="note">20B 模型建议 16 GB 以上内存；内存不够请换更小的模型。</p>
</section>
<section>
<h2>二、用 LM Studio 跑本地模型</h2>
<p>在 LM Studio 里下载模型并启动本地服务（默认端口 1234），然后：</p>
<pre class="cmd"><button class="copy">复制</button><code>codex --oss --local-provider lmstudio</code></pre>
</section>
<section>
<h2>三、自定义 OpenAI 兼容的云服务商</h2>
<p>编辑 <code>~/.codex/config.toml</code>，加入一个服务商并设为默认：</p>
<pre class="cmd"><button class="copy">复制</button><code>model = "deepseek-chat"
model_provider = "mycloud"

[model_providers.mycloud]
name = "My Cloud"
base_url = "https://api.deepseek.com/v1"
env_key = "MYCLOUD_API_KEY"
wire_api = "chat"</code></pre>
<p>再把密钥放进环境变量（写进 shell 配置文件可长期生效）：</p>
<pre class="cmd"><button class="copy">复制</button><code>export MYCLOUD_API_KEY="你的密钥"</code></pre>
</section>
<section class="faq">
<h2>常见问题</h2>
<h3>会和 Kavio 的「一键应用」冲突吗？</h3>
<p>Kavio 只改它自己标记过的条目；你手写的服务商会保留。想回到 Kavio 的设置，在「AI 设置」里重新应用即可。</p>
<h3>本地模型回答很慢？</h3>
<p>换更小的模型，或关掉占内存的其他程序。</p>
</section>
)HTML";

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

const std::vector<GuidePage>& guide_pages() {
  static const std::vector<GuidePage> kPages = {
      {"open_codex_guide", "kavio-codex-install.html", "codex-install.html", "手动安装 Codex 桌面版", kCodexApp},
      {"open_codex_cli_guide", "kavio-codex-cli-install.html", "codex-cli-install.html", "手动安装 Codex 命令行工具",
       kCodexCli},
      {"open_claude_guide", "kavio-claude-install.html", "claude-code-install.html", "手动安装 Claude Code", kClaude},
      {"open_openclaw_guide", "kavio-openclaw-install.html", "openclaw-install.html", "手动安装 OpenClaw / ClawX",
       kOpenclaw},
      {"open_hermes_guide", "kavio-hermes-install.html", "hermes-install.html", "手动安装 Hermes Agent", kHermes},
      {"open_install_help", "kavio-install-help.html", "install-help.html", "某个工具装不上？", kInstallHelp},
      {"open_apikey_guide", "kavio-apikey-guide.html", "apikey-guide.html", "怎样拿到 API Key", kApiKey},
      {"open_codex_local_guide", "kavio-codex-local-models.html", "codex-local-models.html",
       "Codex 进阶：本地模型与自定义服务商", kCodexLocal},
  };
  return kPages;
}

std::string carried_guide_html(const GuidePage& page) {
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
      "<title>{} · Kavio</title>\n<style>{}</style>\n</head>\n<body>\n<main>{}</main>\n<script>{}</script>\n"
      "</body>\n</html>\n",
      page.title, kStyle, page.body, kCopyScript);
}

std::string missing_online_page_html(std::string_view slug) {
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>Kavio</title>\n<style>\n"
      "body{{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#0f1115;"
      "color:#e6e8ee;font:15px/1.7 -apple-system,BlinkMacSystemFont,\"PingFang SC\",\"Noto Sans CJK SC\","
      "\"Microsoft YaHei\",sans-serif}}\n"
      ".card{{background:#171a21;border:1px solid #262b36;border-radius:14px;padding:32px 40px;max-width:460px;"
      "text-align:center}}\nh1{{font-size:20px;margin:0 0 12px}}\np{{color:#cfd4de;margin:0}}\n"
      ".slug{{margin-top:18px;color:#7d8596;font-size:12px}}\n</style>\n</head>\n<body>\n<div class=\"card\">\n"
      "<h1>暂时无法加载内容</h1>\n<p>这个页面的内容由服务器实时下发，当前没能连上。<br>请检查网络后重试，或稍后再来看。</p>\n"
      "<p class=\"slug\">页面：{}</p>\n</div>\n</body>\n</html>\n",
      html_escape(slug));
}

}  // namespace kavio::shell_detail
