#include "testkit/temp_home.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "testkit/http_server.hpp"

namespace kavio::testkit {
namespace fs = std::filesystem;

TempHome::TempHome() {
  std::string tmpl = (fs::temp_directory_path() / "kavio-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  for (const char* name : {"KAVIO_TEST_HOME", "HOME", "USERPROFILE"}) saved_env_[name] = env_raw(name);
  env_set("KAVIO_TEST_HOME", root_.string());
  env_set("HOME", root_.string());
  env_unset("USERPROFILE");
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_env_) {
    if (value) env_set(name, *value);
    else env_unset(name);
  }
  std::error_code ec;
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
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

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kavio::testkit
