/*
 * Turns the JSON install recipe into a Skill and back, chooses between the embedded recipe and a
 * downloaded one, and picks the archive that fits a platform. Parsing goes over the text twice:
 * once into a tree, once through DuplicateFinder, whose set of paths every ObjectReader shares.
 * The read_ functions walk down the tree, each passing its path on, so that an error can name the
 * place and a repeated name can be looked up. The first error ends the parse and no partial recipe
 * comes out. The loader needs a valid embedded recipe before it asks any server.
 */
#include "runtimes/manifest.hpp"

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/curl.hpp"
#include "lib/try.hpp"

namespace kavio {
namespace {

using Path = std::vector<std::string>;

// Where every member name given twice in one object sits in the text. The
// tree reader keeps only the later of two equal names, so this runs over the
// text first and the recipe reader asks it about the names it knows.
class DuplicateFinder : public nlohmann::json_sax<json> {
 public:
  // Full paths from the root, array positions as decimal text: {"node":{"url":"a","url":"b"}}
  // leaves the one entry ["node", "url"].
  std::set<Path> duplicates;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // Replaces the last path part, so whatever value follows sits under this name. A failed insert
  // means that this same object has had the name before.
  bool key(string_t& name) override {
    Frame& f = frames_.back();
    path_.back() = name;
    if (!f.names.insert(name).second) duplicates.insert(path_);
    return true;
  }
  // False ends the pass. The finder is given only text that parse_json has already accepted.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // One for each open object or array. frames_ and path_ grow and shrink together, so path_.back()
  // is always the current member name or position within frames_.back(). Objects use names, arrays
  // use index.
  struct Frame {
    bool object = false;
    std::set<std::string> names;
    std::size_t index = 0;
  };
  // Called for each value as it begins. In an array it writes the element's position into the path
  // and moves on to the next; in an object key() has already set the name, and at the root there
  // is no path yet.
  bool value() {
    if (!frames_.empty() && !frames_.back().object) path_.back() = std::to_string(frames_.back().index++);
    return true;
  }
  bool open(bool object) {
    // Has to come before the push, because the new container is itself an element of the one
    // around it. In {"steps":[{"a":1,"a":2}]} the inner object first turns the path into ["steps",
    // "0"], then adds its own slot, and the second "a" is recorded as ["steps", "0", "a"].
    value();
    frames_.push_back(Frame{object, {}, 0});
    path_.emplace_back();
    return true;
  }
  // The outer container's slot keeps its name or position until its next key or element overwrites
  // it.
  bool close() {
    frames_.pop_back();
    path_.pop_back();
    return true;
  }
  std::vector<Frame> frames_;
  Path path_;
};

// Writes parts made of digits as positions and joins the others with dots: ["tools", "x", "steps",
// "0", "label"] becomes "tools.x.steps[0].label". A member whose name is all digits is shown in
// brackets too. The root's empty path becomes "the document".
std::string where(const Path& path) {
  std::string out;
  for (const std::string& part : path) {
    if (!part.empty() && part.find_first_not_of("0123456789") == std::string::npos) {
      out += fmt::format("[{}]", part);
    } else {
      if (!out.empty()) out += '.';
      out += part;
    }
  }
  return out.empty() ? std::string("the document") : out;
}

// Works on a copy, so the reader's own path stays as it is. The result must have the same form as
// the paths DuplicateFinder records, or the lookup in check_once finds nothing.
Path child(const Path& path, std::string_view name) {
  Path p = path;
  p.emplace_back(name);
  return p;
}

// Reads one object of the recipe: the names it knows, each at most once.
class ObjectReader {
 public:
  // Keeps references to the object and the duplicate set, so both must outlive the reader; only
  // the path is its own.
  ObjectReader(const json& object, Path path, const std::set<Path>& duplicates)
      : object_(object), path_(std::move(path)), duplicates_(duplicates) {}

  // Refuses only the names passed in. A repeated member that the recipe does not know goes
  // unnoticed, as unknown members do in general, so each name that is read has to be listed here
  // as well.
  std::expected<void, std::string> check_once(std::initializer_list<std::string_view> names) const {
    for (std::string_view name : names) {
      if (duplicates_.contains(child(path_, name))) {
        return std::unexpected(fmt::format("duplicate field `{}` at {}", name, where(path_)));
      }
    }
    return {};
  }

  // Null pointer when absent; a member that is present with a JSON null gives a pointer to that
  // null. The pointer leads into the document tree and lives as long as it does.
  const json* find(std::string_view name) const {
    auto it = object_.find(name);
    return it == object_.end() ? nullptr : &*it;
  }

  // Asks for presence only: a JSON null passes here and is refused by the type check that follows.
  std::expected<const json*, std::string> require(std::string_view name) const {
    const json* v = find(name);
    if (!v) return std::unexpected(fmt::format("missing field `{}` at {}", name, where(path_)));
    return v;
  }

  std::string wrong(std::string_view name, std::string_view expected) const {
    return fmt::format("invalid type at {}: expected {}", where(child(path_, name)), expected);
  }

  std::expected<std::string, std::string> text(std::string_view name) const {
    auto v = require(name);
    KAVIO_TRY_CHECK(v);
    if (!(*v)->is_string()) return std::unexpected(wrong(name, "a string"));
    return (*v)->get<std::string>();
  }

  // The fallback stands in for an absent member only. An explicit null is a type error here,
  // unlike in text_or_null, and an empty string is kept as given.
  std::expected<std::string, std::string> text_or(std::string_view name, std::string fallback) const {
    const json* v = find(name);
    if (!v) return fallback;
    if (!v->is_string()) return std::unexpected(wrong(name, "a string"));
    return v->get<std::string>();
  }

  // Absent and null both read as nothing.
  std::expected<std::optional<std::string>, std::string> text_or_null(std::string_view name) const {
    const json* v = find(name);
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return std::unexpected(wrong(name, "a string or null"));
    return std::optional<std::string>(v->get<std::string>());
  }

  std::expected<bool, std::string> flag_or_false(std::string_view name) const {
    const json* v = find(name);
    if (!v) return false;
    if (!v->is_boolean()) return std::unexpected(wrong(name, "a boolean"));
    return v->get<bool>();
  }

  // Without a fallback the member is required. Given 5 it returns 5, while -1, 5.0 and "5" are all
  // type errors.
  std::expected<std::uint64_t, std::string> unsigned_or(std::string_view name,
                                                        std::optional<std::uint64_t> fallback) const {
    const json* v = find(name);
    if (!v) {
      if (fallback) return *fallback;
      return std::unexpected(fmt::format("missing field `{}` at {}", name, where(path_)));
    }
    // Only a plain non-negative integer within 64 bits reads as unsigned.
    if (!v->is_number_unsigned()) return std::unexpected(wrong(name, "an unsigned 64-bit integer"));
    return v->get<std::uint64_t>();
  }

  const Path& path() const { return path_; }

 private:
  const json& object_;
  Path path_;
  const std::set<Path>& duplicates_;
};

// The gate in front of every ObjectReader: its lookups presuppose an object, so lists, scalars and
// null are turned away here with their place in the document.
std::expected<ObjectReader, std::string> object_at(const json& value, Path path, const std::set<Path>& dups) {
  if (!value.is_object()) return std::unexpected(fmt::format("invalid type at {}: expected an object", where(path)));
  return ObjectReader(value, std::move(path), dups);
}

// Repeats are checked before any value is read, so they are reported ahead of a missing or
// mistyped member. A new member needs a name in check_once, a row in kFields and a line in
// skill_to_json; left out of check_once, a repeat of it would silently take the later value.
std::expected<NodeSpec, std::string> read_node(const json& value, const std::set<Path>& dups) {
  auto r = KAVIO_TRY(object_at(value, {"node"}, dups));
  KAVIO_TRY(r.check_once({"version", "url", "dir_name", "url_mac_arm64", "dir_name_mac_arm64", "url_mac_x64",
                            "dir_name_mac_x64", "sha256", "sha256_mac_arm64", "sha256_mac_x64", "url_linux_x64",
                            "dir_name_linux_x64", "url_linux_arm64", "dir_name_linux_arm64", "sha256_linux_x64",
                            "sha256_linux_arm64"}));
  NodeSpec n;
  struct Field {
    std::string_view name;
    // A pointer to member, so that each row tells the loop below which string of the result to
    // fill.
    std::string NodeSpec::*member;
    bool required;
  };
  static constexpr Field kFields[] = {
      {"version", &NodeSpec::version, true},
      {"url", &NodeSpec::url, true},
      {"dir_name", &NodeSpec::dir_name, true},
      {"url_mac_arm64", &NodeSpec::url_mac_arm64, false},
      {"dir_name_mac_arm64", &NodeSpec::dir_name_mac_arm64, false},
      {"url_mac_x64", &NodeSpec::url_mac_x64, false},
      {"dir_name_mac_x64", &NodeSpec::dir_name_mac_x64, false},
      {"sha256", &NodeSpec::sha256, false},
      {"sha256_mac_arm64", &NodeSpec::sha256_mac_arm64, false},
      {"sha256_mac_x64", &NodeSpec::sha256_mac_x64, false},
      {"url_linux_x64", &NodeSpec::url_linux_x64, false},
      {"dir_name_linux_x64", &NodeSpec::dir_name_linux_x64, false},
      {"url_linux_arm64", &NodeSpec::url_linux_arm64, false},
      {"dir_name_linux_arm64", &NodeSpec::dir_name_linux_arm64, false},
      {"sha256_linux_x64", &NodeSpec::sha256_linux_x64, false},
      {"sha256_linux_arm64", &NodeSpec::sha256_linux_arm64, false},
  };
  for (const Field& f : kFields) {
    // An optional member that is absent becomes "", which archive_at takes as "no archive" when it
    // is a URL.
    auto v = f.required ? r.text(f.name) : r.text_or(f.name, "");
    KAVIO_TRY_CHECK(v);
    n.*f.member = std::move(*v);
  }
  return n;
}

// Built like read_node, with the same three places to extend. Only the URL without a suffix is
// required, and there are no folder names.
std::expected<PySpec, std::string> read_python(const json& value, const std::set<Path>& dups) {
  auto r = KAVIO_TRY(object_at(value, {"python"}, dups));
  KAVIO_TRY(r.check_once({"url", "url_mac_arm64", "url_mac_x64", "sha256", "sha256_mac_arm64", "sha256_mac_x64",
                            "url_linux_x64", "url_linux_arm64", "sha256_linux_x64", "sha256_linux_arm64"}));
  PySpec p;
  struct Field {
    std::string_view name;
    std::string PySpec::*member;
    bool required;
  };
  static constexpr Field kFields[] = {
      {"url", &PySpec::url, true},
      {"url_mac_arm64", &PySpec::url_mac_arm64, false},
      {"url_mac_x64", &PySpec::url_mac_x64, false},
      {"sha256", &PySpec::sha256, false},
      {"sha256_mac_arm64", &PySpec::sha256_mac_arm64, false},
      {"sha256_mac_x64", &PySpec::sha256_mac_x64, false},
      {"url_linux_x64", &PySpec::url_linux_x64, false},
      {"url_linux_arm64", &PySpec::url_linux_arm64, false},
      {"sha256_linux_x64", &PySpec::sha256_linux_x64, false},
      {"sha256_linux_arm64", &PySpec::sha256_linux_arm64, false},
  };
  for (const Field& f : kFields) {
    auto v = f.required ? r.text(f.name) : r.text_or(f.name, "");
    KAVIO_TRY_CHECK(v);
    p.*f.member = std::move(*v);
  }
  return p;
}

std::expected<Step, std::string> read_step(const json& value, Path path, const std::set<Path>& dups) {
  auto r = KAVIO_TRY(object_at(value, std::move(path), dups));
  // The type is checked and read on its own first, because it decides which other names count. A
  // "min" given twice is refused in an ensure_node step but ignored in a run step, which does not
  // know it.
  KAVIO_TRY(r.check_once({"type"}));
  auto type = KAVIO_TRY(r.text("type"));
  if (type == "ensure_node") {
    KAVIO_TRY(r.check_once({"label", "min"}));
    auto label = KAVIO_TRY(r.text("label"));
    auto min = KAVIO_TRY(r.text_or_null("min"));
    return EnsureNodeStep{std::move(label), std::move(min)};
  }
  if (type == "npm_install") {
    KAVIO_TRY(r.check_once({"label", "package", "force", "with_optional"}));
    auto label = KAVIO_TRY(r.text("label"));
    auto package = KAVIO_TRY(r.text("package"));
    auto force = KAVIO_TRY(r.flag_or_false("force"));
    auto with_optional = KAVIO_TRY(r.flag_or_false("with_optional"));
    return NpmInstallStep{std::move(label), std::move(package), force, with_optional};
  }
  if (type == "ensure_python") {
    KAVIO_TRY(r.check_once({"label"}));
    auto label = KAVIO_TRY(r.text("label"));
    return EnsurePythonStep{std::move(label)};
  }
  if (type == "pip_install") {
    KAVIO_TRY(r.check_once({"label", "package", "force"}));
    auto label = KAVIO_TRY(r.text("label"));
    auto package = KAVIO_TRY(r.text("package"));
    auto force = KAVIO_TRY(r.flag_or_false("force"));
    return PipInstallStep{std::move(label), std::move(package), force};
  }
  if (type == "run") {
    KAVIO_TRY(r.check_once({"label", "cmd"}));
    auto label = KAVIO_TRY(r.text("label"));
    auto cmd = KAVIO_TRY(r.text("cmd"));
    return RunStep{std::move(label), std::move(cmd)};
  }
  // Asks the reader for the path, since the parameter has been moved into it. A type not handled
  // above fails the whole recipe instead of being skipped.
  return std::unexpected(fmt::format("unknown step type at {}", where(r.path())));
}

// An absent list is an error when required and an empty one otherwise. Null is not an array and is
// refused in both cases. The steps keep the order of the text.
std::expected<std::vector<Step>, std::string> read_steps(const ObjectReader& tool, std::string_view name,
                                                         bool required, const std::set<Path>& dups) {
  const json* list = tool.find(name);
  if (!list) {
    if (required) return std::unexpected(fmt::format("missing field `{}` at {}", name, where(tool.path())));
    return std::vector<Step>{};
  }
  if (!list->is_array()) return std::unexpected(tool.wrong(name, "a list of steps"));
  std::vector<Step> steps;
  steps.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    // The position is written in decimal, as DuplicateFinder writes it, so the second step of tool
    // "x" is looked up under ["tools", "x", "steps", "1"].
    auto step = read_step((*list)[i], child(child(tool.path(), name), std::to_string(i)), dups);
    KAVIO_TRY_CHECK(step);
    steps.push_back(std::move(*step));
  }
  return steps;
}

std::expected<ToolSpec, std::string> read_tool(const json& value, const std::string& id,
                                               const std::set<Path>& dups) {
  // The id is part of the path, so errors name the tool, as in "tools.x.bin".
  auto r = KAVIO_TRY(object_at(value, {"tools", id}, dups));
  KAVIO_TRY(r.check_once({"name", "bin", "verify_cmd", "steps", "repair", "min_free_mb"}));
  ToolSpec t;
  auto name = KAVIO_TRY(r.text("name"));
  auto bin = KAVIO_TRY(r.text("bin"));
  auto verify_cmd = KAVIO_TRY(r.text("verify_cmd"));
  auto steps = KAVIO_TRY(read_steps(r, "steps", true, dups));
  auto repair = KAVIO_TRY(read_steps(r, "repair", false, dups));
  // Absent reads as 0.
  auto min_free_mb = KAVIO_TRY(r.unsigned_or("min_free_mb", 0));
  t.name = std::move(name);
  t.bin = std::move(bin);
  t.verify_cmd = std::move(verify_cmd);
  t.steps = std::move(steps);
  t.repair = std::move(repair);
  t.min_free_mb = min_free_mb;
  return t;
}

ordered_json step_to_json(const Step& step) {
  ordered_json out = ordered_json::object();
  out["type"] = step_type(step);
  // One visitor serves all step types. The tests are if constexpr because each branch names
  // members that the other types lack, which would not compile as a plain if. EnsurePythonStep
  // matches no branch, since the label is all it has.
  std::visit(
      [&out](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        out["label"] = s.label;
        if constexpr (std::is_same_v<S, EnsureNodeStep>) {
          // An absent minimum is written as null, not left out. Both arms are wrapped so that the
          // conditional has a single type.
          out["min"] = s.min ? ordered_json(*s.min) : ordered_json(nullptr);
        } else if constexpr (std::is_same_v<S, NpmInstallStep>) {
          out["package"] = s.package;
          out["force"] = s.force;
          out["with_optional"] = s.with_optional;
        } else if constexpr (std::is_same_v<S, PipInstallStep>) {
          out["package"] = s.package;
          out["force"] = s.force;
        } else if constexpr (std::is_same_v<S, RunStep>) {
          out["cmd"] = s.cmd;
        }
      },
      step);
  return out;
}

ordered_json steps_to_json(const std::vector<Step>& steps) {
  // Starts as an array on purpose: a default-made value would be null, and a tool without repair
  // steps would then not show [].
  ordered_json out = ordered_json::array();
  for (const Step& s : steps) out.push_back(step_to_json(s));
  return out;
}

// Only the URL decides whether there is an archive. An empty folder name or checksum is passed on
// unchanged, for the user of the archive to deal with.
std::optional<RuntimeArchive> archive_at(const std::string& url, const std::string& dir_name,
                                      const std::string& sha256) {
  if (url.empty()) return std::nullopt;
  return RuntimeArchive{url, dir_name, sha256};
}

}  // namespace

std::string_view step_type(const Step& step) {
  // Indexed by the variant's position, so the order must follow the alternatives of Step exactly,
  // and a new alternative needs its name at the same place. The names must also stay those that
  // read_step accepts.
  static constexpr std::string_view kNames[] = {"ensure_node", "npm_install", "ensure_python", "pip_install", "run"};
  return kNames[step.index()];
}

const std::string& step_label(const Step& step) {
  // The spelled-out return type matters: with a deduced one the lambda would return a copy, and
  // the function a reference to a dead temporary. The reference is good for as long as the step
  // is.
  return std::visit([](const auto& s) -> const std::string& { return s.label; }, step);
}

std::expected<Skill, std::string> parse_install_manifest(std::string_view text) {
  // The shared reader refuses trailing text, NUL bytes and runaway nesting.
  auto doc = parse_json(text);
  KAVIO_TRY_CHECK(doc);
  DuplicateFinder finder;
  // Runs only after the tree reader has accepted the text, so its own result is not needed. finder
  // must live to the end of the function, because dups and all the readers refer into it.
  json::sax_parse(text, &finder);
  const std::set<Path>& dups = finder.duplicates;

  auto r = KAVIO_TRY(object_at(*doc, {}, dups));
  KAVIO_TRY(r.check_once({"skill", "version", "updated", "node", "npm_registry", "python", "pip_index",
                            "mirror_fallback", "tools", "source"}));

  Skill s;
  auto skill = KAVIO_TRY(r.text("skill"));
  // No fallback makes the version required; load_install_manifest relies on it to compare two
  // recipes.
  auto version = KAVIO_TRY(r.unsigned_or("version", std::nullopt));
  auto updated = KAVIO_TRY(r.text_or("updated", ""));
  auto node_value = KAVIO_TRY(r.require("node"));
  auto node = KAVIO_TRY(read_node(*node_value, dups));
  auto npm_registry = KAVIO_TRY(r.text("npm_registry"));
  // Absent and null both leave python empty, while any other value has to be a complete Python
  // entry.
  if (const json* py = r.find("python"); py && !py->is_null()) {
    auto python = KAVIO_TRY(read_python(*py, dups));
    s.python = std::move(python);
  }
  auto pip_index = KAVIO_TRY(r.text_or("pip_index", std::string(DEFAULT_PIP_INDEX)));
  auto mirror_fallback = KAVIO_TRY(r.text_or_null("mirror_fallback"));
  auto tools_value = KAVIO_TRY(r.require("tools"));
  if (!tools_value->is_object()) return std::unexpected(r.wrong("tools", "an object"));
  // A tool id given twice keeps its later entry: the tree reader already did so.
  for (const auto& [id, tool_value] : tools_value->items()) {
    // When an id comes twice, both entries share one path. A repeated name inside the earlier,
    // dropped entry is therefore still reported, whereas a name that stands once in each of them
    // is not a repeat.
    auto tool = KAVIO_TRY(read_tool(tool_value, id, dups));
    s.tools.insert_or_assign(id, std::move(tool));
  }
  auto source = KAVIO_TRY(r.text_or("source", ""));

  s.skill = std::move(skill);
  s.version = version;
  s.updated = std::move(updated);
  s.node = std::move(node);
  s.npm_registry = std::move(npm_registry);
  s.pip_index = std::move(pip_index);
  s.mirror_fallback = std::move(mirror_fallback);
  s.source = std::move(source);
  return s;
}

// The embedded recipe is the floor: if it does not parse, no address is tried, and otherwise the
// call succeeds whatever the servers do. The source set here replaces the one written in the
// recipe.
std::expected<Skill, std::string> load_install_manifest(std::string_view embedded,
                                                        std::span<const std::string_view> urls) {
  auto chosen = parse_install_manifest(embedded);
  if (!chosen) return std::unexpected(std::string("内嵌 install-windows.json 解析失败"));
  chosen->source = "embedded";
  for (std::string_view url : urls) {
    // The limit of 6 seconds holds for each address, so three that do not answer can keep the
    // caller waiting for about 18 seconds.
    auto body = run_curl({"-sL", "-m", "6", std::string(url)});
    if (!body) continue;
    // curl is not asked to fail on HTTP errors: an error page arrives as text
    // and fails here.
    auto remote = parse_install_manifest(*body);
    if (!remote) continue;
    // Strictly newer only: with 7 embedded, a remote 7 or 6 is dropped and 8 is taken.
    if (remote->version > chosen->version) {
      remote->source = "server";
      return remote;
    }
    // The first address that yields a readable recipe settles the matter, even if it is not newer;
    // later ones serve only when the earlier ones gave nothing usable.
    break;
  }
  return chosen;
}

std::expected<Skill, std::string> load_install_manifest() {
  return load_install_manifest(EMBEDDED_INSTALL_MANIFEST(), INSTALL_MANIFEST_URLS);
}

// Writes every member, empty strings included, in a fixed order that ordered_json preserves. The
// nulls it writes for an absent python, mirror_fallback or min are read by parse_install_manifest
// as absent again.
ordered_json skill_to_json(const Skill& s) {
  const NodeSpec& n = s.node;
  ordered_json node = ordered_json::object();
  node["version"] = n.version;
  node["url"] = n.url;
  node["dir_name"] = n.dir_name;
  node["url_mac_arm64"] = n.url_mac_arm64;
  node["dir_name_mac_arm64"] = n.dir_name_mac_arm64;
  node["url_mac_x64"] = n.url_mac_x64;
  node["dir_name_mac_x64"] = n.dir_name_mac_x64;
  node["sha256"] = n.sha256;
  node["sha256_mac_arm64"] = n.sha256_mac_arm64;
  node["sha256_mac_x64"] = n.sha256_mac_x64;
  node["url_linux_x64"] = n.url_linux_x64;
  node["dir_name_linux_x64"] = n.dir_name_linux_x64;
  node["url_linux_arm64"] = n.url_linux_arm64;
  node["dir_name_linux_arm64"] = n.dir_name_linux_arm64;
  node["sha256_linux_x64"] = n.sha256_linux_x64;
  node["sha256_linux_arm64"] = n.sha256_linux_arm64;

  // Stays null unless the recipe has a Python entry.
  ordered_json python = nullptr;
  if (s.python) {
    const PySpec& p = *s.python;
    python = ordered_json::object();
    python["url"] = p.url;
    python["url_mac_arm64"] = p.url_mac_arm64;
    python["url_mac_x64"] = p.url_mac_x64;
    python["sha256"] = p.sha256;
    python["sha256_mac_arm64"] = p.sha256_mac_arm64;
    python["sha256_mac_x64"] = p.sha256_mac_x64;
    python["url_linux_x64"] = p.url_linux_x64;
    python["url_linux_arm64"] = p.url_linux_arm64;
    python["sha256_linux_x64"] = p.sha256_linux_x64;
    python["sha256_linux_arm64"] = p.sha256_linux_arm64;
  }

  // An object from the start, so a recipe without tools shows {} and not null.
  ordered_json tools = ordered_json::object();
  for (const auto& [id, t] : s.tools) {  // the map's order: ascending bytes
    ordered_json tool = ordered_json::object();
    tool["name"] = t.name;
    tool["bin"] = t.bin;
    tool["verify_cmd"] = t.verify_cmd;
    tool["steps"] = steps_to_json(t.steps);
    tool["repair"] = steps_to_json(t.repair);
    tool["min_free_mb"] = t.min_free_mb;
    tools[id] = std::move(tool);
  }

  ordered_json out = ordered_json::object();
  out["skill"] = s.skill;
  out["version"] = s.version;
  out["updated"] = s.updated;
  out["node"] = std::move(node);
  out["npm_registry"] = s.npm_registry;
  out["python"] = std::move(python);
  out["pip_index"] = s.pip_index;
  out["mirror_fallback"] = s.mirror_fallback ? ordered_json(*s.mirror_fallback) : ordered_json(nullptr);
  out["tools"] = std::move(tools);
  out["source"] = s.source;
  return out;
}

// The fields without a suffix are the Windows x64 ones. Nothing comes back both for a pair that
// has no fields, such as Windows on Arm64, and for one whose URL is empty: a recipe lacking
// url_linux_arm64 gives nothing on Linux Arm64. Another platform never stands in.
std::optional<RuntimeArchive> node_archive_for(const NodeSpec& n, HostPlatform platform) {
  switch (platform.os) {
    case HostOs::Windows:
      if (platform.arch == HostArch::X64) return archive_at(n.url, n.dir_name, n.sha256);
      break;
    case HostOs::Mac:
      if (platform.arch == HostArch::Arm64) return archive_at(n.url_mac_arm64, n.dir_name_mac_arm64, n.sha256_mac_arm64);
      if (platform.arch == HostArch::X64) return archive_at(n.url_mac_x64, n.dir_name_mac_x64, n.sha256_mac_x64);
      break;
    case HostOs::Linux:
      if (platform.arch == HostArch::Arm64) {
        return archive_at(n.url_linux_arm64, n.dir_name_linux_arm64, n.sha256_linux_arm64);
      }
      if (platform.arch == HostArch::X64) return archive_at(n.url_linux_x64, n.dir_name_linux_x64, n.sha256_linux_x64);
      break;
    case HostOs::Other:
      break;
  }
  return std::nullopt;
}

// Chooses as node_archive_for does, but passes an empty folder name throughout, because PySpec
// carries none.
std::optional<RuntimeArchive> python_archive_for(const PySpec& p, HostPlatform platform) {
  switch (platform.os) {
    case HostOs::Windows:
      if (platform.arch == HostArch::X64) return archive_at(p.url, "", p.sha256);
      break;
    case HostOs::Mac:
      if (platform.arch == HostArch::Arm64) return archive_at(p.url_mac_arm64, "", p.sha256_mac_arm64);
      if (platform.arch == HostArch::X64) return archive_at(p.url_mac_x64, "", p.sha256_mac_x64);
      break;
    case HostOs::Linux:
      if (platform.arch == HostArch::Arm64) return archive_at(p.url_linux_arm64, "", p.sha256_linux_arm64);
      if (platform.arch == HostArch::X64) return archive_at(p.url_linux_x64, "", p.sha256_linux_x64);
      break;
    case HostOs::Other:
      break;
  }
  return std::nullopt;
}

}  // namespace kavio
