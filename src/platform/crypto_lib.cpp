#include "platform/crypto_lib.hpp"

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
#define KAVIO_CRYPTO_RESOLVE(name) KAVIO_RESOLVE_LIBRARY_FUNCTION(lib, *handle, kCryptoLabel, name)
  KAVIO_CRYPTO_FUNCTIONS(KAVIO_CRYPTO_RESOLVE)
#undef KAVIO_CRYPTO_RESOLVE
  if (lib.OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
    return std::unexpected(std::string("无法加载 libcrypto: 初始化失败"));
  }
  return lib;
}

}  // namespace

std::expected<const CryptoLib*, std::string> crypto_lib() {
  static const std::expected<CryptoLib, std::string> loaded = load_crypto();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace kavio
