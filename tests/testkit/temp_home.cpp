#include "testkit/temp_home.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "testkit/http_server.hpp"

namespace kavio::testkit {
namespace fs = std::filesystem;

namespace {

// The folders below a home that programs write to when the XDG variables
// point nowhere else; they point into the home, so nothing reaches the
// account's own folders through them either.
constexpr std::pair<const char*, const char*> kXdgFolders[] = {
    {"XDG_CONFIG_HOME", ".config"},
    {"XDG_DATA_HOME", ".local/share"},
    {"XDG_CACHE_HOME", ".cache"},
    {"XDG_STATE_HOME", ".local/state"},
};

// Error texts quote paths, and the classification reads words and numbers
// in them ("dns", "503"): the names this kit makes are drawn from consonants
// without "d", which spell none of its words, and carry no digits.
constexpr std::string_view kNameLetters = "bcfghjklmpqrtvwxz";

// A process id written in those letters.
std::string letters_of(pid_t pid) {
  std::string out;
  const auto base = kNameLetters.size();
  for (auto n = static_cast<unsigned long>(pid); n > 0 || out.empty(); n /= base) out.insert(out.begin(), kNameLetters[n % base]);
  return out;
}

// A test may start this binary again (as the application, for a death test,
// as a lock holder) and kill it: the folders that run made would stay in the
// shared temporary folder. Every folder a run's binaries make carries the
// process id of the binary the run started first (KAVIO_TEST_FAMILY, which its
// children inherit), and that binary removes all of them when it ends.
const std::string& family() {
  static const std::string tag = [] {
    if (auto inherited = env_raw("KAVIO_TEST_FAMILY");
        inherited && !inherited->empty() && inherited->find_first_not_of(kNameLetters) == std::string::npos) {
      return *inherited;
    }
    std::string own = letters_of(::getpid());
    env_set("KAVIO_TEST_FAMILY", own);
    return own;
  }();
  return tag;
}

bool heads_the_family() { return family() == letters_of(::getpid()); }

constexpr const char* kFolderPrefixes[] = {"kavio-process-home", "kavio-test"};

fs::path make_temp_folder(const char* prefix) {
  static thread_local std::mt19937_64 draw{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
  const fs::path base = fs::temp_directory_path() / (std::string(prefix) + "-" + family() + "-");
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tail(8, ' ');
    for (char& c : tail) c = kNameLetters[draw() % kNameLetters.size()];
    fs::path folder = base.string() + tail;
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) {
      throw std::runtime_error("cannot make a temporary folder " + folder.string() + ": " + std::strerror(errno));
    }
  }
  throw std::runtime_error("cannot make a temporary folder " + base.string() + "*: every name drawn is taken");
}

void remove_folder(const fs::path& root) {
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root, ec);
}

void point_home_at(const fs::path& root, bool kavio_test_home) {
  if (kavio_test_home) env_set("KAVIO_TEST_HOME", root.string());
  env_set("HOME", root.string());
  env_unset("USERPROFILE");
  for (const auto& [name, folder] : kXdgFolders) env_set(name, (root / folder).string());
}

}  // namespace

ScopedHomeEnv::ScopedHomeEnv(const fs::path& root, bool kavio_test_home) {
  for (const char* name : {"KAVIO_TEST_HOME", "HOME", "USERPROFILE"}) saved_[name] = env_raw(name);
  for (const auto& [name, _] : kXdgFolders) saved_[name] = env_raw(name);
  point_home_at(root, kavio_test_home);
}

ScopedHomeEnv::~ScopedHomeEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) env_set(name, *value);
    else env_unset(name);
  }
}

TempHome::TempHome() : root_(make_temp_folder("kavio-test")), env_(root_, true) {}

TempHome::~TempHome() { remove_folder(root_); }

ProcessHome::ProcessHome() = default;
ProcessHome::~ProcessHome() = default;

void ProcessHome::SetUp() {
  root_ = make_temp_folder("kavio-process-home");
  point_home_at(root_, false);
}

// HOME keeps pointing at the removed folder: a thread a test left running may
// still write a log line while the process ends, and it must not reach the
// account's home then either.
void ProcessHome::TearDown() {
  if (!root_.empty()) remove_folder(root_);
  if (!heads_the_family()) return;
  std::error_code ec;
  for (fs::directory_iterator it(fs::temp_directory_path(ec), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const char* prefix : kFolderPrefixes) {
      if (name.starts_with(std::string(prefix) + "-" + family() + "-")) remove_folder(it->path());
    }
  }
}

fs::path TempHome::bin_dir() const { return root_ / ".local" / "bin"; }

fs::path TempHome::write_file(const fs::path& relative, const std::string& content) const {
  fs::path p = root_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

fs::path TempHome::write_program(const std::string& name, const std::string& body) const {
  fs::path p = write_file(fs::path(".local") / "bin" / name, "#!/bin/sh\n" + body + "\n");
  ::chmod(p.c_str(), 0755);
  return p;
}

void TempHome::route_https_to(const LoopbackServer& server) const {
  auto real = find_in_path("curl", env_raw("PATH").value_or("/usr/bin:/bin"));
  if (!real || fs::path(*real).parent_path() == bin_dir()) real = "/usr/bin/curl";
  std::ostringstream s;
  s << "# Stand-in: sends https://HOST/PATH to the test's loopback server.\n"
    << "for a do\n"
    << "  shift\n"
    << "  case \"$a\" in\n"
    << "    https://*) a=\"http://127.0.0.1:" << server.port() << "/${a#https://}\" ;;\n"
    << "  esac\n"
    << "  set -- \"$@\" \"$a\"\n"
    << "done\n"
    << "exec " << *real << " \"$@\"";
  write_program("curl", s.str());
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned file_mode(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The pause between two looks grows from 2 ms to 25 ms: a thing that comes
// soon is seen at once, and a long wait (a program's start on a busy machine)
// does not spend a core on looks (a scan of the process table, a child
// started for each) while the rest of a parallel run needs it.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::microseconds pause{2000};
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 5 / 4, std::chrono::milliseconds(25));
  }
  return true;
}

}  // namespace kavio::testkit
