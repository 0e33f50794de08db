#pragma once
// What Python makes of files: `script` prints one JSON line per file named on
// its command line, in order. One run of Python for all of them, since
// starting it is the slow part. A line that is not JSON (or a run that
// failed) gives the text "unreadable" in its place.
//
// And whether the programs' own JSON readers (Python's json, Node's
// JSON.parse) read two texts as the same document: for values no JSON
// library here can hold as those readers do (1e400 is an infinity to both,
// "\ud800" a text of half a surrogate pair), so that only the readers
// themselves can say that a value survived an edit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "platform/process.hpp"

namespace kavio {

// A Python function strip(t): the text with "//" and "/* */" comments and
// trailing commas taken out (what JSONC readers take more than JSON), for
// scripts that then read it with json.loads.
inline constexpr const char* kPythonStripJsonc =
    "import re\n"
    "def strip(t):\n"
    "    out, i, s = [], 0, False\n"
    "    while i < len(t):\n"
    "        c = t[i]\n"
    "        if s:\n"
    "            out.append(c)\n"
    "            if c == '\\\\':\n"
    "                out.append(t[i + 1]); i += 1\n"
    "            elif c == '\"': s = False\n"
    "        elif c == '\"': s = True; out.append(c)\n"
    "        elif t.startswith('//', i):\n"
    "            while i < len(t) and t[i] != '\\n': i += 1\n"
    "            continue\n"
    "        elif t.startswith('/*', i):\n"
    "            i = t.index('*/', i) + 2\n"
    "            continue\n"
    "        else: out.append(c)\n"
    "        i += 1\n"
    "    return re.sub(r',(\\s*[}\\]])', r'\\1', ''.join(out))\n";

// How a tool reads its file, as kPythonReads names it.
enum class Reader { Json, Jsonc, Toml, Yaml, Dotenv };
inline const char* reader_name(Reader r) {
  switch (r) {
    case Reader::Json: return "json";
    case Reader::Jsonc: return "jsonc";
    case Reader::Toml: return "toml";
    case Reader::Yaml: return "yaml";
    case Reader::Dotenv: return "dotenv";
  }
  return "";
}

// One line per "reader:path" argument (for python_json_lines): the document
// as JSON, or {"unreadable": why}.
inline const std::string kPythonReads = std::string(kPythonStripJsonc) +
                                        "import json, sys, tomllib, yaml, dotenv\n"
                                        "for arg in sys.argv[1:]:\n"
                                        "    kind, name = arg.split(':', 1)\n"
                                        "    try:\n"
                                        "        t = open(name, encoding='utf-8').read()\n"
                                        "        if kind == 'json': d = json.loads(t)\n"
                                        "        elif kind == 'jsonc': d = json.loads(strip(t))\n"
                                        "        elif kind == 'toml': d = tomllib.loads(t)\n"
                                        "        elif kind == 'yaml': d = yaml.safe_load(t)\n"
                                        "        else: d = dict(dotenv.dotenv_values(name))\n"
                                        "        print(json.dumps(d))\n"
                                        "    except Exception as e:\n"
                                        "        print(json.dumps({'unreadable': repr(e)}))\n";

inline std::vector<json> python_json_lines(const std::string& script, const std::vector<std::filesystem::path>& files) {
  Command cmd("python3", {"-c", script});
  for (const auto& f : files) cmd.arg(f.string());
  auto out = run_captured(std::move(cmd));
  EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error());
  std::vector<json> docs;
  if (out && out->exit_code == 0) {
    for (std::size_t start = 0; start < out->out.size();) {
      auto nl = out->out.find('\n', start);
      docs.push_back(parse_json_strict(out->out.substr(start, nl - start)).value_or(json("unreadable")));
      start = nl + 1;
    }
  }
  docs.resize(files.size(), json("unreadable"));
  return docs;
}

// For each pair of texts, "same" when the reader (python3 or node) reads both
// as the same document (with `member`: the same value of that top-level
// member), else what it made of each (or its refusal). Texts that start with
// a byte order mark lose it first, as the programs that take one do.
inline std::vector<std::string> same_documents(const char* reader,
                                               const std::vector<std::pair<std::string, std::string>>& pairs,
                                               const std::string& member = {}) {
  static const std::string python =
      "import json,sys\n"
      "pairs, member = json.load(sys.stdin)\n"
      "pick = (lambda d: d[member]) if member else (lambda d: d)\n"
      "for a, b in pairs:\n"
      "    try:\n"
      "        x, y = pick(json.loads(a.removeprefix('\\ufeff'))), pick(json.loads(b.removeprefix('\\ufeff')))\n"
      "        same = x == y and json.dumps(x, sort_keys=True) == json.dumps(y, sort_keys=True)\n"
      "        print(json.dumps('same' if same else repr(x) + ' / ' + repr(y)))\n"
      "    except (ValueError, KeyError, TypeError) as e:\n"
      "        print(json.dumps('refused: ' + str(e)))\n";
  static const std::string node =
      "const util = require('util');\n"
      "const [pairs, member] = JSON.parse(require('fs').readFileSync(0, 'utf8'));\n"
      "const strip = (t) => t.replace(/^\\ufeff/, '');\n"
      "const pick = (d) => {\n"
      "  if (!member) return d;\n"
      "  if (!(member in d)) throw new Error('no member ' + member);\n"
      "  return d[member];\n"
      "};\n"
      "for (const [a, b] of pairs) {\n"
      "  try {\n"
      "    const x = pick(JSON.parse(strip(a))), y = pick(JSON.parse(strip(b)));\n"
      "    console.log(JSON.stringify(util.isDeepStrictEqual(x, y) ? 'same'\n"
      "        : util.inspect(x, {depth: null}) + ' / ' + util.inspect(y, {depth: null})));\n"
      "  } catch (e) { console.log(JSON.stringify('refused: ' + e.message)); }\n"
      "}\n";
  const bool py = std::string_view(reader) == "python3";
  json input = json::array();
  for (const auto& [a, b] : pairs) input.push_back(json::array({a, b}));
  auto out = run_captured(Command(reader, {py ? "-c" : "-e", py ? python : node}), std::chrono::seconds(120),
                          json::array({input, member}).dump());
  EXPECT_TRUE(out && out->exit_code == 0) << reader << ": " << (out ? out->err : out.error());
  std::vector<std::string> verdicts;
  if (out && out->exit_code == 0) {
    for (std::size_t start = 0; start < out->out.size();) {
      auto nl = out->out.find('\n', start);
      auto line = parse_json_strict(out->out.substr(start, nl - start));
      verdicts.push_back(line && line->is_string() ? line->get<std::string>() : "unreadable");
      start = nl + 1;
    }
  }
  verdicts.resize(pairs.size(), "no answer");
  return verdicts;
}

}  // namespace kavio
