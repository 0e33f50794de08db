// A headless module's node is kept to its own run by the kernel, under the
// real node: packages built here whose modules signal the test process and a
// process the test started, and connect to listeners the test runs on
// loopback. Each attempt must fail inside the module while the host answers
// and the run folder goes; an app that declares the network still reaches it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include <fmt/format.h>

#include "miniapp/fixtures.hpp"
#include "miniapp/miniapp.hpp"
#include "platform/environment.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "platform/process_tree.hpp"
#include "platform/sandbox.hpp"
#include "testkit/http_server.hpp"

namespace kavio {
namespace {

using namespace miniapp_test;

// Each action answers what its attempt came to (the error's code when it
// failed), so the host's answer carries it.
constexpr const char* kModule = R"JS(
import net from 'node:net';
import dgram from 'node:dgram';
import { writeFileSync, readFileSync } from 'node:fs';
const outcome = async (attempt) => {
  try { return { done: await attempt() }; } catch (e) { return { refused: e.cause?.code || e.code || e.message }; }
};
const connect = (options) => new Promise((resolve, reject) => {
  const s = net.connect(options, () => { s.end(); resolve('connected'); });
  s.on('error', reject);
});
const slug = '@SLUG@';
const actions = {
  'kill.parent': async () => outcome(() => { process.kill(process.ppid, 'SIGKILL'); return 'sent'; }),
  'kill.pid': async (input) => outcome(() => { process.kill(input.pid, 'SIGTERM'); return 'sent'; }),
  'kill.own': async () => outcome(() => { process.kill(process.pid, 0); return 'reached'; }),
  'net.tcp': async (input) => outcome(() => connect({ host: input.host || '127.0.0.1', port: input.port })),
  'net.fetch': async (input) => outcome(async () => (await fetch(`http://${input.host || '127.0.0.1'}:${input.port}/`)).status),
  'net.udp': async (input) => outcome(() => new Promise((resolve, reject) => {
    const s = dgram.createSocket('udp4');
    s.on('error', reject);
    s.send('hi', input.port, '127.0.0.1', (e) => { s.close(); if (e) reject(e); else resolve('sent'); });
  })),
  'link.out': async (input, { kavio }) => { await kavio.file.open([process.cwd()]); return 'written'; },
  'net.unix': async (input) => outcome(() => connect({ path: input.path })),
  'run.own': async (input, { kavio }) => outcome(async () => {
    writeFileSync('note.txt', input.word);
    await kavio.storage.set('word', readFileSync('note.txt', 'utf8'));
    return kavio.storage.get('word');
  }),
};
export default Object.fromEntries(Object.entries(actions).map(([k, f]) => [`app.${slug}.${k}`, f]));
)JS";

constexpr const char* kNames[] = {"kill.parent", "kill.pid", "kill.own", "net.tcp",  "net.fetch",
                                  "net.udp",     "net.unix", "run.own",  "link.out"};

json declaration(const std::string& id, const std::string& slug, bool headless = true) {
  json parity = sample_parity(id, slug);
  parity["actions"] = json::array();
  for (const char* name : kNames) {
    parity["actions"].push_back({{"id", fmt::format("app.{}.{}", slug, name)},
                                 {"title", name},
                                 {"effects", {{"class", "read"}, {"confirmation", "never"}}},
                                 {"execution", {{"headless", headless}, {"timeout_ms", 60000}}}});
  }
  return parity;
}

// A TCP listener, a UDP socket and a pathname and an abstract unix listener,
// all on this machine and all this test's.
struct Listeners {
  UniqueFd tcp{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  UniqueFd tcp6{::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  UniqueFd udp{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  UniqueFd unix_path{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  UniqueFd unix_abstract{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  int tcp_port = 0, tcp6_port = 0, udp_port = 0;
  std::string path, abstract_name;

  bool open(const fs::path& folder) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(tcp.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(tcp.get(), 8) != 0) {
      return false;
    }
    if (::bind(udp.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    sockaddr_in6 addr6{};
    addr6.sin6_family = AF_INET6;
    addr6.sin6_addr = in6addr_loopback;
    if (::bind(tcp6.get(), reinterpret_cast<sockaddr*>(&addr6), sizeof addr6) != 0 || ::listen(tcp6.get(), 8) != 0) {
      return false;
    }
    tcp6_port = port_of(tcp6.get());
    tcp_port = port_of(tcp.get());
    udp_port = port_of(udp.get());
    path = (folder / "service.sock").string();
    abstract_name = fmt::format("kavio-confinement-test-{}", ::getpid());
    return bind_unix(unix_path.get(), path, false) && bind_unix(unix_abstract.get(), abstract_name, true);
  }
  // Whether anything knocked or arrived (what a refused attempt leaves
  // nothing of: a connection is queued, a datagram delivered, before the
  // module hears back).
  bool reached(int fd) const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  // Takes one waiting connection; whether there was one.
  bool take_connection(int fd) const {
    UniqueFd taken(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    return static_cast<bool>(taken);
  }

 private:
  static int port_of(int fd) {
    sockaddr_in6 a{};  // the port is at one place in both families
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin6_port);
  }
  static bool bind_unix(int fd, const std::string& name, bool abstract) {
    sockaddr_un ua{};
    ua.sun_family = AF_UNIX;
    const std::size_t start = abstract ? 1 : 0;
    std::memcpy(ua.sun_path + start, name.data(), std::min(name.size(), sizeof ua.sun_path - 1 - start));
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + start + name.size() + (abstract ? 0 : 1));
    return ::bind(fd, reinterpret_cast<sockaddr*>(&ua), len) == 0 && ::listen(fd, 8) == 0;
  }
};

class HeadlessConfinement : public IsolatedAppsRootTest {
 protected:
  void SetUp() override {
    IsolatedAppsRootTest::SetUp();
    if (!find_in_path("node", env_raw("PATH").value_or(""))) GTEST_SKIP() << "no node here";
    ASSERT_TRUE(listeners.open(home.root())) << std::strerror(errno);
    web.route("GET", "/", testkit::HttpResponse::text("hello"));
    add_app(kBox, "box", {});
    // The listeners' ports, by address and by a name the host looks up.
    add_app(kOnline, "online",
            {fmt::format("http://127.0.0.1:{}", listeners.tcp_port), fmt::format("http://[::1]:{}/", listeners.tcp6_port),
             fmt::format("http://localhost:{}", web.port())});
    add_app(kApi, "api", {"https://api.example.com"});
    // Entries that are no origins, as an app already on disk may have them
    // (an install refuses them): each names the listener's port, and opens
    // nothing.
    add_app(kOdd, "odd",
            {fmt::format("https://a.example:443,127.0.0.1:{}", listeners.tcp_port),
             fmt::format("https://u:443@127.0.0.1:{}", listeners.tcp_port),
             fmt::format("https://127.0.0.1\n:{}", listeners.tcp_port)});
  }
  void TearDown() override {
    set_sandbox_support_for_tests(std::nullopt);
    IsolatedAppsRootTest::TearDown();
  }
  void add_app(const std::string& id, const std::string& slug, const std::vector<std::string>& origins) {
    json manifest = sample_manifest(id, slug, slug);
    manifest["ui"]["quick_actions"] = json::array();
    if (!origins.empty()) manifest["permissions"]["net"] = {{"allow", origins}};
    write_app(root() / id, manifest, declaration(id, slug));
    std::string module = kModule;
    module.replace(module.find("@SLUG@"), 6, slug);
    write_text(root() / id / "web" / "actions.mjs", module);
    auto loaded = load_miniapp_manifest(root() / id);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(loaded->headless);
  }
  // What the action answered: {"done": …} or {"refused": code}.
  json run(const std::string& action, const json& input = json::object()) {
    auto r = run_miniapp_action_headless(action, input);
    EXPECT_TRUE(r) << action << ": " << (r ? "" : r.error());
    EXPECT_TRUE(run_folders_left().empty()) << action;
    return r ? *r : json();
  }
  std::vector<fs::path> run_folders_left() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(home.root() / "tmp")) {
      if (e.path().filename().string().starts_with("kavio-mini-")) out.push_back(e.path());
    }
    return out;
  }

  static constexpr const char* kBox = "org.example.app.box";
  static constexpr const char* kOnline = "org.example.app.online";
  static constexpr const char* kApi = "org.example.app.api";
  static constexpr const char* kOdd = "org.example.app.odd";
  Listeners listeners;
  testkit::LoopbackServer web;
};

// The machine's own kernel, and the same kernel taken as one without
// Landlock's scopes, where the seccomp filter keeps signals in, and as one
// without Landlock's network rules, where no port is held.
std::vector<std::pair<std::string, SandboxSupport>> kernels() {
  const SandboxSupport here = sandbox_support();
  SandboxSupport no_scopes = here;
  no_scopes.landlock_abi = std::min(here.landlock_abi, 5);
  SandboxSupport no_ports = here;
  no_ports.landlock_abi = std::min(here.landlock_abi, 3);
  return {{"this kernel", here}, {"without scopes", no_scopes}, {"without network rules", no_ports}};
}

TEST_F(HeadlessConfinement, AModuleReachesNoProcessNorNetworkOutsideItsRun) {
  if (!sandbox_usable(sandbox_support())) GTEST_SKIP() << describe_sandbox_support(sandbox_support());
  auto spawned = spawn(Command("sleep", {"60"}).stdout_mode(Stdio::Null).stderr_mode(Stdio::Null));
  ASSERT_TRUE(spawned) << spawned.error();
  Child outsider = std::move(*spawned);
  const json refused_kill = {{"refused", "EPERM"}};
  const json refused_socket = {{"refused", "EACCES"}};
  const json connected = {{"done", "connected"}};
  std::size_t served = 0;  // requests the web server answered so far
  auto nothing_reached = [&](const std::string& kernel) {
    for (int fd : {listeners.tcp.get(), listeners.tcp6.get(), listeners.udp.get(), listeners.unix_path.get(),
                   listeners.unix_abstract.get()}) {
      EXPECT_FALSE(listeners.reached(fd)) << kernel << ": descriptor " << fd;
    }
    EXPECT_EQ(web.requests().size(), served) << kernel;
  };
  for (const auto& [kernel, support] : kernels()) {
    set_sandbox_support_for_tests(support);
    struct Case {
      const char* action;
      json input;
      json answer;
    };
    const Case cases[] = {
        {"app.box.kill.parent", json::object(), refused_kill},
        {"app.box.kill.pid", {{"pid", outsider.pid()}}, refused_kill},
        {"app.box.net.tcp", {{"port", listeners.tcp_port}}, refused_socket},
        {"app.box.net.fetch", {{"port", web.port()}}, refused_socket},
        {"app.box.net.udp", {{"port", listeners.udp_port}}, refused_socket},
        {"app.box.net.unix", {{"path", listeners.path}}, refused_socket},
        {"app.box.net.unix", {{"path", std::string(1, '\0') + listeners.abstract_name}}, refused_socket},
        // A name is looked up only for an app that declared it.
        {"app.box.net.fetch", {{"host", "localhost"}, {"port", web.port()}}, {{"refused", "ENOTFOUND"}}},
        // Its own process and its own run still answer.
        {"app.box.kill.own", json::object(), {{"done", "reached"}}},
        {"app.box.run.own", {{"word", "留下"}}, {{"done", "留下"}}},
        // An app that declares one origin reaches no datagram, and no other
        // port where the kernel holds ports; nor a local service.
        {"app.api.net.udp", {{"port", listeners.udp_port}}, refused_socket},
        {"app.api.net.unix", {{"path", listeners.path}}, refused_socket},
        {"app.online.net.udp", {{"port", listeners.udp_port}}, refused_socket},
        {"app.online.net.unix", {{"path", listeners.path}}, refused_socket},
        // Entries that are no origins open no port, on any kernel.
        {"app.odd.net.tcp", {{"port", listeners.tcp_port}}, refused_socket},
        {"app.odd.net.fetch", {{"host", "a.example"}, {"port", listeners.tcp_port}}, {{"refused", "ENOTFOUND"}}},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(run(c.action, c.input), c.answer) << kernel << ": " << c.action << " " << c.input;
    }
    if (support.network_rules()) {
      EXPECT_EQ(run("app.api.net.tcp", {{"port", listeners.tcp_port}}), refused_socket) << kernel;
      EXPECT_EQ(run("app.api.net.tcp", {{"host", "::1"}, {"port", listeners.tcp6_port}}), refused_socket) << kernel;
      EXPECT_EQ(run("app.api.net.fetch", {{"port", web.port()}}), refused_socket) << kernel;
    }
    EXPECT_FALSE(outsider.has_ended()) << kernel;
    EXPECT_TRUE(process_running(outsider.pid())) << kernel;
    nothing_reached(kernel);

    // The control: declared, each port is there, by address and by name.
    EXPECT_EQ(run("app.online.net.tcp", {{"port", listeners.tcp_port}}), connected) << kernel;
    EXPECT_TRUE(listeners.take_connection(listeners.tcp.get())) << kernel;
    EXPECT_EQ(run("app.online.net.tcp", {{"host", "::1"}, {"port", listeners.tcp6_port}}), connected) << kernel;
    EXPECT_TRUE(listeners.take_connection(listeners.tcp6.get())) << kernel;
    EXPECT_EQ(run("app.online.net.fetch", {{"host", "localhost"}, {"port", web.port()}}), (json{{"done", 200}}))
        << kernel;
    EXPECT_EQ(web.requests().size(), ++served) << kernel;
    nothing_reached(kernel);
  }
  outsider.kill(SIGKILL);
  outsider.wait();
}

// A host that plants a link to a file outside where the run's result goes,
// when the module asks it to open a file (the module names its folder).
class LinkPlanter final : public MiniAppHost {
 public:
  explicit LinkPlanter(fs::path target) : target_(std::move(target)) {}
  ActionResult image_edit(const json&) override { return refused(); }
  ActionResult image_generate(const json&) override { return refused(); }
  ActionResult chat(const json&) override { return refused(); }
  ActionResult save_file(const std::string&, const std::string&) override { return refused(); }
  ActionResult run_host_action(const std::string&, const json&) override { return refused(); }
  ActionResult open_file(const std::vector<std::string>& folder) override {
    if (!target_.empty() && !folder.empty()) fs::create_symlink(target_, fs::path(folder[0]) / "output.json");
    return json();
  }

 private:
  static ActionResult refused() { return std::unexpected(std::string("refused")); }
  fs::path target_;
};

// The run's result is read without following a link the run's folder holds:
// a link there to a file outside gives the caller nothing of that file.
TEST_F(HeadlessConfinement, TheResultIsNeverReadThroughALink) {
  const fs::path outside = home.root() / "outside.json";
  const std::string outside_text = R"({"ok":true,"data":"the text of a file outside"})";
  write_text(outside, outside_text);
  // The control: nothing planted, the module's own result comes back.
  LinkPlanter none({});
  auto plain = run_miniapp_headless("app.box.link.out", json::object(), none, InputFrom::Caller);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, "written");
  // A link where the result goes: the module cannot write through it, and
  // the host does not read through it.
  for (const auto& [kernel, support] : kernels()) {
    set_sandbox_support_for_tests(support);
    LinkPlanter planter(outside);
    auto linked = run_miniapp_headless("app.box.link.out", json::object(), planter, InputFrom::Caller);
    ASSERT_FALSE(linked) << kernel << ": " << linked->dump();
    EXPECT_EQ(linked.error().find("the text of a file outside"), std::string::npos) << kernel << ": " << linked.error();
    EXPECT_TRUE(linked.error().starts_with("动作没有产出结果")) << kernel << ": " << linked.error();
    EXPECT_EQ(testkit::slurp(outside), outside_text) << kernel;
    EXPECT_TRUE(run_folders_left().empty()) << kernel;
  }
}

// What the page is told an app is not kept from, kernel by kernel: where the
// filter is there, what Landlock's version does not hold of files and what
// no kernel narrows of a declared network (its hosts); without the filter,
// what the app did not declare besides.
TEST_F(HeadlessConfinement, TheListingSaysWhatTheKernelDoesNotKeepAnAppFrom) {
  write_app(root() / "org.example.app.paged", sample_manifest("org.example.app.paged", "paged", "paged"),
            declaration("org.example.app.paged", "paged", false));
  using Codes = std::vector<std::string>;
  struct Case {
    const char* kernel;
    SandboxSupport support;
    Codes box, online;
  };
  const Case cases[] = {
      {"everything", {7, true, true}, {}, {"network_hosts"}},
      {"Landlock with TCP ports, the filter", {4, true, true}, {}, {"network_hosts"}},
      {"an old Landlock, the filter", {3, true, true}, {}, {"network_hosts", "network_ports"}},
      {"Landlock without truncation, the filter", {2, true, true}, {"truncate"},
       {"network_hosts", "network_ports", "truncate"}},
      {"no Landlock, the filter", {0, true, false}, {"files"}, {"network_hosts", "network_ports", "files"}},
      {"scopes, no filter", {7, false, false}, {"local_services", "network", "metadata"},
       {"local_services", "network_hosts", "network_udp", "metadata"}},
      {"no scopes, no filter", {5, false, false}, {"signals", "local_services", "network", "metadata"},
       {"signals", "local_services", "network_hosts", "network_udp", "metadata"}},
      {"nothing", {0, false, false},
       {"signals", "tracing", "local_services", "network", "files", "metadata", "devices"},
       {"signals", "tracing", "local_services", "network_hosts", "network_ports", "network_udp", "files", "metadata",
        "devices"}},
  };
  for (const auto& c : cases) {
    set_sandbox_support_for_tests(c.support);
    std::map<std::string, Codes> seen;
    std::map<std::string, std::vector<std::string>> labels;
    for (const auto& info : list_installed_miniapps()) {
      seen[info.id] = info.unconfined;
      labels[info.id] = info.permissions;
    }
    EXPECT_EQ(seen[kBox], c.box) << c.kernel;
    EXPECT_EQ(seen[kOnline], c.online) << c.kernel;
    EXPECT_EQ(seen[kApi], c.online) << c.kernel;
    // An app that never runs headless keeps its page's sandbox alone.
    EXPECT_EQ(seen["org.example.app.paged"], Codes{}) << c.kernel;
    // The declaration is still named as it was written, with the port it opens.
    EXPECT_NE(std::ranges::find(labels[kApi], "访问 https://api.example.com（端口 443）"), labels[kApi].end())
        << c.kernel;
    // An entry that is no origin is named as opening nothing.
    ASSERT_EQ(labels[kOdd].size(), 5u) << c.kernel;
    EXPECT_EQ(labels[kOdd][2],
              fmt::format("不放行 \"https://a.example:443,127.0.0.1:{}\"（端口应为 1 到 65535 的整数）", listeners.tcp_port))
        << c.kernel;
    EXPECT_EQ(labels[kOdd][4],
              fmt::format("不放行 \"https://127.0.0.1\\n:{}\"（含有空白、控制字符或非 ASCII 字符）", listeners.tcp_port))
        << c.kernel;
  }
}

}  // namespace
}  // namespace kavio
