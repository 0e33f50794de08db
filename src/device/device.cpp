#include "device/device.hpp"

#include <sys/stat.h>

#include <mutex>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/set_aside.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/crypto_lib.hpp"
#include "platform/file_lock.hpp"
#include "platform/machine_id.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {

// Put before the machine identity in the hash input, so the key is no plain
// hash of the machine id (which other programs may know).
constexpr std::string_view kHashSalt = "kavio:";

constexpr std::string_view kNote =
    "Kavio 设备指纹 Key（zeplon云）。同一台电脑恒定，删除后会按指纹重新生成同一个。";

bool well_formed(const std::string& key) {
  return key.size() == kDeviceKeyLength && key.starts_with(kDeviceKeyPrefix);
}

std::optional<std::string> stored_candidate(const std::string& text) {
  if (auto doc = parse_json(text)) {
    if (doc->is_object()) {
      auto it = doc->find("key");
      if (it != doc->end() && it->is_string()) return it->get<std::string>();
    }
    return std::nullopt;
  }
  return read_quoted_field(text, "key");
}

}  // namespace

fs::path device_json_path() { return kavio_home_dir() / "device.json"; }

namespace {

// The well-formed key device.json holds, made private on the way.
std::optional<std::string> stored_key(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto candidate = stored_candidate(*text);
  if (!candidate || !well_formed(*candidate)) return std::nullopt;
  // The file holds a key: nobody but this user should read it.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(path.c_str(), 0600);
  return candidate;
}

}  // namespace

std::expected<std::string, std::string> device_key_from(const MachineIdentityFn& identity) {
  auto path = device_json_path();
  if (auto key = stored_key(path)) return *key;

  auto machine = identity();
  if (machine && machine->find_first_not_of(" \t\r\n") == std::string::npos) {
    machine = std::unexpected(std::string("empty machine identity"));
  }
  if (!machine) {
    // No shared stand-in identity: every machine without one would get the same
    // key and spend the same balance.
    return std::unexpected(fmt::format("读取 IOPlatformUUID 失败: 本机没有可读的机器标识（{}）", machine.error()));
  }

  std::string key = std::string(kDeviceKeyPrefix) + KAVIO_TRY(sha256_hex(std::string(kHashSalt) + *machine));

  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // Another process may be writing the key right now: one writer at a time,
  // and whoever comes second uses what the first wrote.
  static std::mutex writing;
  auto change = begin_store_change(writing, path);
  if (auto written = stored_key(path)) return *written;
  // A file without a usable key (a hand edit) is kept, private, beside the new one.
  if (fs::exists(fs::symlink_status(path, ec))) {
    if (auto aside = move_aside(path, ".damaged")) {
      ::chmod(aside->c_str(), 0600);
      report_set_aside("device", path, *aside, "本机 Key 已按本机标识重新生成");
    }
  }
  nlohmann::json record = {{"key", key}, {"machine_guid", *machine}, {"note", kNote}};
  (void)write_file_atomic_with_mode(path, json_pretty(record), 0600);
  return key;
}

std::expected<std::string, std::string> device_key() {
  return device_key_from([] { return read_machine_id(); });
}

std::optional<std::string> read_quoted_field(std::string_view text, std::string_view name) {
  std::string needle = fmt::format("\"{}\"", name);
  auto pos = text.find(needle);
  if (pos == std::string_view::npos) return std::nullopt;
  std::size_t i = pos + needle.size();
  auto skip_ws = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  };
  skip_ws();
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  ++i;
  skip_ws();
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  ++i;
  std::string out;
  while (i < text.size()) {
    char c = text[i++];
    if (c == '"') return out;
    if (c == '\\') {
      if (i >= text.size()) return std::nullopt;
      out += text[i++];
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

std::expected<std::array<std::uint8_t, 32>, std::string> sha256_digest(std::string_view bytes) {
  const CryptoLib* lib = KAVIO_TRY(crypto_lib());
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  if (lib->EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, lib->EVP_sha256(), nullptr) != 1 ||
      len != out.size()) {
    return std::unexpected(std::string("SHA-256 计算失败"));
  }
  return out;
}

std::expected<std::string, std::string> sha256_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto digest = KAVIO_TRY(sha256_digest(bytes));
  std::string out;
  out.reserve(64);
  for (auto b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace kavio
