#pragma once
// A system library opened at its first use rather than with the program. A
// library linked to the program is mapped and relocated at every start, a
// one-shot command included, whether the run needs it or not; one that only
// some runs need is cheaper opened here, by the table that holds its functions
// (archive_lib.hpp, crypto_lib.hpp).
//
// A library opened here stays loaded for the life of the process. Errors read
// "无法加载 <label>: <the loader's reason>".
#include <expected>
#include <string>
#include <string_view>

namespace kavio {

// The library's handle, by the file name its Debian package installs.
std::expected<void*, std::string> open_library(const char* soname, std::string_view label);

// The address of the function `name` in an opened library; an error when the
// library lacks it ("无法加载 <label>: 缺少函数 <name>").
std::expected<void*, std::string> library_function(void* handle, const char* name, std::string_view label);

// In a function that returns std::expected<Table, std::string>: sets the
// member `name` of `table` to the library's function of that name, or returns
// the error.
#define KAVIO_RESOLVE_LIBRARY_FUNCTION(table, handle, label, name)            \
  if (auto address = ::kavio::library_function(handle, #name, label)) {       \
    (table).name = reinterpret_cast<decltype((table).name)>(*address);        \
  } else {                                                                    \
    return std::unexpected(address.error());                                  \
  }

}  // namespace kavio
