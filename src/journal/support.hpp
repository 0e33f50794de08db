#pragma once
// The `action bundle`, `action conformance` and `action bindings` sub-commands:
// each takes the process's argument list (options are found anywhere in it),
// prints its document and returns the exit status.
//   bundle       0, or 2 when --out cannot be written
//   conformance  0 when the report's "ok" is true, else 1
//   bindings     0 when the report's "ok" is true, else 1
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

using json = nlohmann::json;

enum class Redaction { On, Off };

// The support bundle document ("kavio.support-bundle/1"), masked unless Off.
json collect_support_bundle(Redaction redaction);
// Every string value at any depth through redact_text; keys, numbers and
// booleans unchanged.
json redact_strings(json value);

int action_bundle_main(const std::vector<std::string>& args);
int action_conformance_main(const std::vector<std::string>& args);
int action_bindings_main(const std::vector<std::string>& args);

// The same, writing to the given streams instead of stdout and stderr.
int action_bundle_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int action_conformance_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int action_bindings_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kavio
