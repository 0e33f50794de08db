#pragma once
// This process's environment variables. Every read and change goes through here
// under one lock, so a thread that changes PATH never races a thread that reads
// it or composes a child's environment (setenv/getenv are not thread-safe).
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kavio {

// The raw bytes of a variable, or nothing when it is unset.
std::optional<std::string> env_raw(const std::string& name);

void env_set(const std::string& name, const std::string& value);
void env_unset(const std::string& name);

// Reads and rewrites one variable under the lock, so two updates never lose one
// another. `update` gets the current value (nothing when unset).
void env_update(const std::string& name,
                const std::function<std::string(const std::optional<std::string>&)>& update);

// "NAME=value" entries of the whole environment, copied under the lock.
std::vector<std::string> env_snapshot();

// The home folder of this process's user account (its passwd entry), whatever
// HOME says; nothing when the account has none.
std::optional<std::string> account_home_dir();

}  // namespace kavio
