/*
 * Fills one table of libcrypto function pointers on first use and hands out a pointer to it. A
 * forced failure is looked up before the table on every call, so it also takes effect after a
 * successful load and leaves that table intact.
 */
#include "platform/crypto_lib.hpp"

#include "platform/hook_cell.hpp"
#include "platform/shared_library.hpp"

namespace kavio {
namespace {

// The name the library's Debian package installs for its current interface.
constexpr const char* kCryptoSoname = "libcrypto.so.3";
constexpr std::string_view kCryptoLabel = "libcrypto";

std::expected<CryptoLib, std::string> load_crypto() {
  auto handle = open_library(kCryptoSoname, kCryptoLabel);
  if (!handle) return std::unexpected(handle.error());
  CryptoLib lib;
// Expands once per name in KAVIO_CRYPTO_FUNCTIONS, so a name added there gains both its member and
// its lookup.
#define KAVIO_CRYPTO_RESOLVE(name) KAVIO_RESOLVE_LIBRARY_FUNCTION(lib, *handle, kCryptoLabel, name)
  KAVIO_CRYPTO_FUNCTIONS(KAVIO_CRYPTO_RESOLVE)
#undef KAVIO_CRYPTO_RESOLVE
  if (lib.OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
    return std::unexpected(std::string("无法加载 libcrypto: 初始化失败"));
  }
  return lib;
}

// Never destroyed: a thread may still hash while the process exits.
HookCell<std::optional<std::string>>& forced_failure() {
  static auto* cell = new HookCell<std::optional<std::string>>;
  return *cell;
}

}  // namespace

std::expected<const CryptoLib*, std::string> crypto_lib() {
  if (auto reason = forced_failure().get()) {
    return std::unexpected("无法加载 " + std::string(kCryptoLabel) + ": " + *reason);
  }
  // Static initialisation runs once even when threads race here; the others wait for its result.
  static const std::expected<CryptoLib, std::string> loaded = load_crypto();
  if (!loaded) return std::unexpected(loaded.error());
  // Points into the static, so callers share one table and must not free it.
  return &*loaded;
}

namespace detail {
void set_crypto_load_failure(std::optional<std::string> reason) { forced_failure().set(std::move(reason)); }
}  // namespace detail

}  // namespace kavio
