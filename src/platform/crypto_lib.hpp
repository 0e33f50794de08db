#pragma once
// The system's libcrypto, opened at its first use instead of with the program
// (see shared_library.hpp): the program only hashes now and then (the device
// key, a downloaded archive's check), while mapping and relocating the library
// at start cost every run, a one-shot command included, some milliseconds.
//
// The table holds the functions this system calls, under their own names.
// Opening happens once per process; after a failure every later call answers
// the same error. The library is initialised without its exit-time clean-up:
// a thread that is never joined may still be hashing while the process ends,
// and would crash on freed tables.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <expected>
#include <optional>
#include <string>

namespace kavio {

#define KAVIO_CRYPTO_FUNCTIONS(X) X(OPENSSL_init_crypto) X(EVP_Digest) X(EVP_sha256)

struct CryptoLib {
#define KAVIO_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
  KAVIO_CRYPTO_FUNCTIONS(KAVIO_CRYPTO_MEMBER)
#undef KAVIO_CRYPTO_MEMBER
};

// The opened and initialised table, or why it could not be had ("无法加载
// libcrypto: …").
std::expected<const CryptoLib*, std::string> crypto_lib();

namespace detail {
// Makes crypto_lib() answer "无法加载 libcrypto: <reason>" as on a machine
// without the library, until it is called with nothing (tests).
void set_crypto_load_failure(std::optional<std::string> reason);
}  // namespace detail

}  // namespace kavio
