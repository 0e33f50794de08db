#pragma once
// A pnpm-workspace.yaml read as pnpm reads it: one YAML document whose
// top-level mapping holds the settings, each key in whatever spelling YAML
// allows. Tried with the real pnpm (10, whose reader is JavaScript's YAML
// loader, and 12): it obeys a key written plain, quoted with escapes
// ("pnpm\x66ile"), as a complex key ("? pnpmfile" then ": …"), tagged
// ("!!str pnpmfile"), as an alias of an anchored text ("*k :"), inside a
// flow mapping ("{pnpmfile: ./x.cjs, packages: [.]}"), or brought in by a
// merge key ("<<: *base", "<<: [*a, *b]"); a value of any kind counts (a
// list of pnpmfiles too). It refuses a file of several documents.
//
// The text is parsed by libyaml (lib/yaml_doc.hpp); the reading of the keys
// is ours and cautious: whatever it cannot read exactly is never passed
// over. A key that is not text (a list, which pnpm 10 turns into the text of
// its items) comes back as Key::Unknown; a text libyaml refuses, a file of
// several documents and merges past a fixed budget are an error.
//
// Not promised: which of the settings pnpm would use (a later duplicate, a
// merged key the mapping overrides): every one is given.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "safety/npmrc_reading.hpp"

namespace kavio {

// The top-level settings in the order written (merged ones where the merge
// key stands). A value that is a collection comes as written when it is on
// one line, else empty; `boolean` is true for a value that names nothing (a
// plain true or false, a null).
std::expected<std::vector<NpmrcSetting>, std::string> workspace_yaml_settings(std::string_view text);

}  // namespace kavio
