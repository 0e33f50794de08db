/*
 * Describes the machine in one flat record and caches it as env.json in the metrics directory.
 * load_env_fingerprint returns the cached record while it is recent and of the current version;
 * otherwise it probes again and tries to store the result. Probing asks the platform layer, the
 * environment variables and the installed tools, and a source that gives no answer does not stop
 * the others. Writing and reading both walk the one field list in visit_fields, so a field has to
 * be added there to be stored at all.
 */
#include "metrics/envfp.hpp"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "lib/version.hpp"
#include "metrics/store.hpp"
#include "platform/atomic_file.hpp"
#include "platform/hardware.hpp"
#include "platform/host_platform.hpp"
#include "platform/machine_facts.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// A probe that hangs must not hold the page's fingerprint for ever.
constexpr std::chrono::seconds kProbeTimeout{30};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The fields of the record in declared order, each with how it is written and
// read, so that the three JSON forms and the reader cannot drift apart.
template <class Visit>
void visit_fields(EnvFingerprint& fp, Visit&& visit) {
  // These names are also the keys the advice rules look up, such as "node_ver" and
  // "sys_disk_free_mb"; a name changed here alone would make its rule see a missing member.
  visit("v", fp.v);
  visit("app", fp.app);
  visit("os", fp.os);
  visit("os_ver", fp.os_ver);
  visit("arch", fp.arch);
  visit("cpu_model", fp.cpu_model);
  visit("cpu_cores", fp.cpu_cores);
  visit("ram_mb", fp.ram_mb);
  visit("gpu_vendor", fp.gpu_vendor);
  visit("sys_disk_free_mb", fp.sys_disk_free_mb);
  visit("sys_disk_total_mb", fp.sys_disk_total_mb);
  visit("node_ver", fp.node_ver);
  visit("npm_ver", fp.npm_ver);
  visit("git_ver", fp.git_ver);
  visit("pwsh_major", fp.pwsh_major);
  visit("path_nonascii", fp.path_nonascii);
  visit("path_space", fp.path_space);
  visit("home_onedrive", fp.home_onedrive);
  visit("long_paths", fp.long_paths);
  visit("defender_rt", fp.defender_rt);
  visit("proxy", fp.proxy);
  visit("locale", fp.locale);
  visit("cached_at", fp.cached_at);
}

template <class Json>
Json to_json_form(const EnvFingerprint& fp) {
  Json out = Json::object();
  // visit_fields takes a mutable reference so that the reader can use it too, hence the copy.
  // ordered_json keeps the visiting order, while plain json sorts by name.
  EnvFingerprint copy = fp;
  visit_fields(copy, [&](const char* name, const auto& value) { out[name] = value; });
  return out;
}

// Reads one member into `field`; false when it is missing or of another type.
template <class T>
bool read_member(const json& value, const char* name, T& field) {
  auto it = value.find(name);
  if (it == value.end()) return false;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
    field = it->template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
    field = it->template get<bool>();
  } else {
    if (!it->is_number_unsigned()) return false;
    const auto n = it->template get<std::uint64_t>();
    // Refuses a number too large for the field instead of cutting it: 4294967296 in a 32-bit field
    // would otherwise turn into 0.
    if (n > std::numeric_limits<T>::max()) return false;
    field = static_cast<T>(n);
  }
  return true;
}

}  // namespace

ordered_json env_fingerprint_record(const EnvFingerprint& fp) { return to_json_form<ordered_json>(fp); }

json env_fingerprint_to_json(const EnvFingerprint& fp) { return to_json_form<json>(fp); }

// Strict on purpose of the cache: one field missing or of the wrong type rejects the whole record,
// and load_env_fingerprint then probes again. Members it does not know are ignored.
std::optional<EnvFingerprint> env_fingerprint_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  EnvFingerprint fp;
  bool ok = true;
  visit_fields(fp, [&](const char* name, auto& field) {
    if (std::string_view(name) == "cached_at") {
      if (!read_member(value, name, field)) {
        // Only cached_at may be absent, and it then becomes 0. If it is present but unreadable,
        // the record is rejected like any other.
        ok = ok && !value.contains(name);
        field = std::remove_reference_t<decltype(field)>{};
      }
      return;
    }
    ok = ok && read_member(value, name, field);
  });
  if (!ok) return std::nullopt;
  return fp;
}

std::string print_env_fingerprint_json(const EnvFingerprint& fp) { return json_pretty(env_fingerprint_record(fp)); }

fs::path env_json_path() { return metrics_dir() / "env.json"; }

// Gives nothing when the run fails or prints only white space. The exit code is not looked at, and
// the text comes back untrimmed, so callers trim it.
std::optional<std::string> run_probe_command(const std::string& program, const std::vector<std::string>& args) {
  Command command(program, args);
  child_command_env(command);
  // A tool that asks for input meets end of file at once instead of waiting for the timeout.
  command.stdin_mode(Stdio::Null);
  auto ran = run_captured(std::move(command), kProbeTimeout);
  if (!ran) return std::nullopt;
  std::string text = utf8_lossy(ran->out);
  if (trim_unicode(text).empty()) return std::nullopt;
  return text;
}

// Looks at the first line only and takes the first word that starts with a digit, after any
// leading v, and contains a dot. "git version 2.43.0.windows.1" gives "2.43.0", because the pieces
// end at "windows"; "v20.11.1" gives "20.11.1".
std::string version_from_output(const std::string& output) {
  std::string_view line = output;
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  for (std::string_view word : split_unicode_white_space(trim_unicode(line))) {
    while (word.starts_with('v')) word.remove_prefix(1);
    if (word.empty() || !is_ascii_digit(word.front()) || word.find('.') == std::string_view::npos) continue;
    std::string version;
    std::size_t pos = 0;
    while (pos <= word.size()) {
      std::size_t end = word.find('.', pos);
      if (end == std::string_view::npos) end = word.size();
      const std::string_view piece = word.substr(pos, end - pos);
      if (piece.empty() || !std::all_of(piece.begin(), piece.end(), is_ascii_digit)) break;
      if (!version.empty()) version += '.';
      version.append(piece);
      pos = end + 1;
    }
    return version;
  }
  return "";
}

std::string probe_tool_version(const std::string& tool) {
  auto out = run_probe_command(tool, {"--version"});
  // A tool that is absent, hangs or prints no version yields the same "", which the advice rules
  // for Git and Node read as not installed.
  return out ? version_from_output(*out) : "";
}

EnvTraits probe_env_traits() {
  EnvTraits traits;
  const std::string home = utf8_lossy(effective_home_dir().string());
  // Where char is signed, bytes from 0x80 up are negative, and without the cast the comparison
  // would never hold.
  traits.path_nonascii = std::any_of(home.begin(), home.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  traits.path_space = home.find(' ') != std::string::npos;
  if (ascii_lower(home).find("onedrive") != std::string::npos) {
    traits.home_onedrive = true;
  } else if (auto onedrive = env_var("OneDrive"); onedrive && !onedrive->empty()) {
    std::error_code ec;
    // The home path need not mention OneDrive when only the desktop is redirected, so a Desktop
    // folder inside the OneDrive directory counts too. With ec, a folder that cannot be examined
    // gives false instead of an exception.
    traits.home_onedrive = fs::is_directory(fs::path(*onedrive) / "Desktop", ec);
  }
  // Only the fact that a proxy is set enters the record, not its address.
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY"}) {
    if (auto value = env_var(name); value && !value->empty()) {
      traits.proxy = true;
      break;
    }
  }
  // "zh_CN.UTF-8" becomes "zh_CN"; a value without a dot is kept whole.
  if (auto lang = env_var("LANG")) traits.locale = lang->substr(0, lang->find('.'));
  return traits;
}

EnvFingerprint probe_env_fingerprint() {
  EnvFingerprint fp;
  if (auto space = volume_space("/")) {
    // Shifting by 20 turns bytes into units of 1024 × 1024: 17179869184 bytes become 16384.
    fp.sys_disk_total_mb = space->total_bytes >> 20;
    fp.sys_disk_free_mb = space->available_bytes >> 20;
  }
  fp.app = kAppVersion;
  auto names = uname_names();
  fp.os = names ? ascii_lower(names->sysname) : "";
  fp.arch = names ? names->machine : "";
  fp.os_ver = trim_unicode(os_version_id().value_or(""));
  fp.cpu_model = cpu_model_name().value_or("");
  fp.cpu_cores = available_parallelism().value_or(0);
  fp.ram_mb = system_memory_bytes().value_or(0) >> 20;
  fp.node_ver = probe_tool_version("node");
  fp.npm_ver = probe_tool_version("npm");
  fp.git_ver = probe_tool_version("git");
  if (auto out = run_probe_command("pwsh", {"-NoProfile", "-Command", "$PSVersionTable.PSVersion.Major"})) {
    // "7" with its line end is trimmed and gives 7; text that is no number, or one beyond 32 bits,
    // gives 0.
    const auto major = parse_u64(trim_unicode(*out));
    fp.pwsh_major = major && *major <= UINT32_MAX ? static_cast<std::uint32_t>(*major) : 0;
  }
  const EnvTraits traits = probe_env_traits();
  fp.path_nonascii = traits.path_nonascii;
  fp.path_space = traits.path_space;
  fp.home_onedrive = traits.home_onedrive;
  fp.proxy = traits.proxy;
  fp.locale = traits.locale;
  fp.cached_at = unix_now_secs();
  return fp;
}

EnvFingerprint load_env_fingerprint() {
  if (auto text = read_file(env_json_path())) {
    if (auto value = parse_json_strict(*text)) {
      if (auto cached = env_fingerprint_from_json(*value)) {
        const std::uint64_t now = unix_now_secs();
        // A stamp later than the clock, as after the clock was set back, counts as age 0. The
        // plain unsigned subtraction would wrap to a huge age and discard the record.
        const std::uint64_t age = cached->cached_at > now ? 0 : now - cached->cached_at;
        if (age <= kEnvCacheMaxAge && cached->v == kEnvFingerprintVersion) return *cached;
      }
    }
  }
  EnvFingerprint fresh = probe_env_fingerprint();
  // Storing is best effort: if the directory or the write fails, the caller still gets the fresh
  // record, and a later call probes again.
  if (ensure_metrics_dir()) {
    (void)write_file_atomic_with_mode(env_json_path(), json_compact(env_fingerprint_record(fresh)), kMetricsFileMode);
  }
  return fresh;
}

}  // namespace kavio
