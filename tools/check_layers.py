#!/usr/bin/env python3
"""Checks that every module includes only the headers of the modules it depends on.

Usage: check_layers.py [SOURCE_DIR]   (default: the current directory)

The modules and their dependencies are read from the build files, never listed
here: each `kavio_module(<name> [NO_PCH] [DEPS <module>...] [LIBS <target>...])`
call of CMakeLists.txt (and of the folders it adds with add_subdirectory) is the
module src/<name>/, read recursively. DEPS link PUBLIC, so a module may include
its own headers and those of every module it reaches through DEPS; a `kavio_<m>`
named in LIBS counts as a dependency on m as well.

Also checked the same way:
  tests/<module>/  the module, what it reaches, the test kit (testkit/...) and
                   the LIBS of its kavio_test_module call;
  tests/testkit/   what the kavio_testkit target links;
  other sources    of add_executable/add_library targets outside src/<module>/
                   (src/main.cpp, tools/*.cpp): what their target links.

An include that names a folder of src/ that no kavio_module declares is an
error too, as are a dependency cycle and a DEPS entry naming no module. So is a
DEPS entry that no include of the module's own files (src/<name>/) needs: none
names a header of it, and every include stays allowed without it (a module its
tests alone need goes in the LIBS of their kavio_test_module call). The
kavio_module calls come in layer order: each after the modules it depends on.

Libraries whose header must see the settings the library was built with
(CONFIGURED_LIBRARIES): a file may include such a header only when its target
links the library's imported target, which carries those settings, and no
source or build file sets one of them itself. Two files of one program that
see the header with different settings give its types two layouts, and which
inline copy the linker keeps decides whether the program crashes.

Errors pass on in one style: a hand-written pass-through (`if (!r) return
std::unexpected(r.error());`, braced, over several lines, with std::move, or
with the result declared in the if) is a problem in every file the check reads,
except src/platform/ and its tests, which lie below the module that holds
KAVIO_TRY. Such a line becomes KAVIO_TRY(expr), or KAVIO_TRY_CHECK(r) where the
code goes on using r; a return that adds context to the error is no pass-through.

Command bodies (when src/host/command_table.cpp names the commands): a command
name leads to its body by name. Where src/ registers the body of a table name
(`register_command(owner, "name", body)`, or `.emplace_back("name", body)` into
a list of bodies), the body is the function `cmd_<name>`, or a lambda of one
`return` statement that hands the call to code several commands share
(`[](const CommandCall& c) { return send_turn(CliEngine::Claude, c); }`), or a
call that makes such a shared body from this command's own values
(`id_write("runtime.provider.delete")`). A function of any other name, or a
lambda that holds more than the one forwarding statement, is a problem.

Exits 1 printing one line per problem, else 0 printing one summary line.
"""

import os
import re
import sys

SOURCE_EXTENSIONS = (".cpp", ".hpp", ".h", ".cc", ".hh", ".inl")
TESTKIT_TARGET = "kavio_testkit"
TESTKIT_DIR = "tests/testkit"
TESTKIT_PREFIX = "testkit"
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE",
                 "LINK_INTERFACE_LIBRARIES"}
# header -> (the imported target that carries its settings, their prefix)
CONFIGURED_LIBRARIES = {
    "simdjson.h": ("simdjson::simdjson", "SIMDJSON_"),
}
# Build commands through which a setting could be given to files directly.
DEFINITION_COMMANDS = {"add_compile_definitions", "target_compile_definitions", "add_definitions",
                       "add_compile_options", "target_compile_options", "set_source_files_properties",
                       "set_property", "set_target_properties", "set", "string"}


# ---------------------------------------------------------------- CMake reading

def _strip_comments(text):
    """CMake text without its comments (line and bracket ones), quotes kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif c == "#":
            bracket = re.match(r"#\[(=*)\[", text[i:])
            if bracket:
                close = "]" + bracket.group(1) + "]"
                end = text.find(close, i + len(bracket.group(0)))
                end = n if end < 0 else end + len(close)
                out.append(" ")
                i = end
            else:
                end = text.find("\n", i)
                i = n if end < 0 else end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def _split_arguments(body):
    """The arguments of one command call: quoted or bare words."""
    args = []
    for m in re.finditer(r'"((?:[^"\\]|\\.)*)"|([^\s()"]+)', body):
        args.append(m.group(1) if m.group(1) is not None else m.group(2))
    return args


def read_commands(path):
    """[(command name lower-cased, [arguments])] of one CMake file, in order."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = _strip_comments(f.read())
    commands = []
    for m in re.finditer(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*\(", text):
        # Skip matches that are inside the arguments of an earlier command.
        if commands and m.start() < commands[-1][2]:
            continue
        depth, i = 1, m.end()
        while i < len(text) and depth:
            if text[i] == '"':
                j = i + 1
                while j < len(text) and text[j] != '"':
                    j += 2 if text[j] == "\\" else 1
                i = j
            elif text[i] == "(":
                depth += 1
            elif text[i] == ")":
                depth -= 1
            i += 1
        commands.append((m.group(1).lower(), _split_arguments(text[m.end():i - 1]), i))
    return [(name, args) for name, args, _ in commands]


def _expand(arg, root, current_dir):
    for var in ("PROJECT_SOURCE_DIR", "CMAKE_SOURCE_DIR", "kavio_SOURCE_DIR"):
        arg = arg.replace("${%s}" % var, root)
    return arg.replace("${CMAKE_CURRENT_SOURCE_DIR}", current_dir)


class Build:
    """What the build files say: modules, test modules, targets and their links."""

    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.modules = {}        # name -> (DEPS, LIBS, where declared), in call order
        self.test_modules = {}   # name -> LIBS
        self.links = {}          # target -> [(linked target, propagates to users)]
        self.sources = {}        # target -> [absolute source paths]
        self.settings = []       # (where, command, the argument that sets a library's setting)
        self.problems = []
        self._read(os.path.join(self.root, "CMakeLists.txt"), set())

    def _link(self, target, item, public):
        self.links.setdefault(target, []).append((item, public))

    def _read(self, path, seen):
        path = os.path.normpath(path)
        if path in seen or not os.path.isfile(path):
            return
        seen.add(path)
        here = os.path.dirname(path)
        where = os.path.relpath(path, self.root)
        for name, raw in read_commands(path):
            args = [_expand(a, self.root, here) for a in raw]
            if name == "kavio_module" and args:
                deps, libs, mode = [], [], None
                for a in args[1:]:
                    if a in ("DEPS", "LIBS"):
                        mode = a
                    elif a == "NO_PCH":
                        mode = None
                    elif mode == "DEPS":
                        deps.append(a)
                    elif mode == "LIBS":
                        libs.append(a)
                if args[0] in self.modules:
                    self.problems.append("%s: module '%s' is declared twice" % (where, args[0]))
                self.modules[args[0]] = (deps, libs, where)
                for d in deps:
                    self._link("kavio_" + args[0], "kavio_" + d, True)
                for lib in libs:
                    self._link("kavio_" + args[0], lib, True)
            elif name == "kavio_test_module" and args:
                libs = args[args.index("LIBS") + 1:] if "LIBS" in args else []
                self.test_modules[args[0]] = libs
                target = "test_" + args[0]
                self._link(target, "kavio_" + args[0], False)
                self._link(target, TESTKIT_TARGET, False)
                for lib in libs:
                    self._link(target, lib, False)
            elif name == "target_link_libraries" and args:
                public = True  # the plain signature passes links on
                for a in args[1:]:
                    if a in LINK_KEYWORDS:
                        public = a in ("PUBLIC", "INTERFACE", "LINK_PUBLIC",
                                       "LINK_INTERFACE_LIBRARIES")
                    else:
                        self._link(args[0], a, public)
            elif name in ("add_executable", "add_library", "target_sources") and args:
                for a in args[1:]:
                    if a.endswith(SOURCE_EXTENSIONS) and "$" not in a:
                        full = a if os.path.isabs(a) else os.path.join(here, a)
                        self.sources.setdefault(args[0], []).append(os.path.normpath(full))
            elif name in DEFINITION_COMMANDS:
                for a in args:
                    for _, prefix in CONFIGURED_LIBRARIES.values():
                        if prefix in a:
                            self.settings.append((where, name, a))
            elif name == "add_subdirectory" and args:
                sub = args[0] if os.path.isabs(args[0]) else os.path.join(here, args[0])
                self._read(os.path.join(sub, "CMakeLists.txt"), seen)

    def reachable(self, target):
        """Targets whose headers `target` sees: its own links, then what they pass on."""
        seen = {target}
        stack = [item for item, _ in self.links.get(target, [])]
        while stack:
            t = stack.pop()
            if t in seen:
                continue
            seen.add(t)
            stack.extend(item for item, public in self.links.get(t, []) if public)
        return seen


# ---------------------------------------------------------------- the checks

def find_cycles_and_unknowns(build):
    problems = []
    for name, (deps, _, where) in build.modules.items():
        for d in deps:
            if d not in build.modules:
                problems.append("%s: module '%s' depends on '%s', which is no module"
                                % (where, name, d))
    graph = {name: [d for d in deps if d in build.modules]
             for name, (deps, _, _) in build.modules.items()}
    for name, (_, libs, _) in build.modules.items():
        graph[name] += [lib[len("kavio_"):] for lib in libs
                        if lib.startswith("kavio_") and lib[len("kavio_"):] in build.modules]
    state, reported = {}, set()

    def visit(node, path):
        state[node] = "open"
        path.append(node)
        for d in graph[node]:
            if state.get(d) == "open":
                cycle = path[path.index(d):] + [d]
                key = frozenset(cycle)
                if key not in reported:
                    reported.add(key)
                    problems.append("%s: dependency cycle: %s"
                                    % (build.modules[d][2], " -> ".join(cycle)))
            elif d not in state:
                visit(d, path)
        path.pop()
        state[node] = "done"

    for name in build.modules:
        if name not in state:
            visit(name, [])
    return problems


def find_out_of_order(build):
    """Modules declared before a module they depend on."""
    problems, order = [], {name: i for i, name in enumerate(build.modules)}
    for name, (deps, _, where) in build.modules.items():
        for d in deps:
            if d in order and order[d] > order[name]:
                problems.append("%s: module '%s' is declared before '%s', which it depends on"
                                % (where, name, d))
    return problems


def find_unused_dependencies(build, module_includes):
    """DEPS entries that no include of the module needs.

    module_includes: module -> set of modules its own files include."""
    problems = []
    for name, (deps, libs, where) in build.modules.items():
        included = module_includes.get(name, set())
        for d in deps:
            if d not in build.modules or d in included:
                continue
            others = {"kavio_" + o for o in deps if o != d}
            others.update(lib for lib in libs)
            seen = set()
            for t in others:
                seen |= build.reachable(t)
            allowed = {m for m in build.modules if "kavio_" + m in seen} | {name}
            if included <= allowed:
                problems.append("%s: module '%s' depends on '%s', which none of its includes needs"
                                % (where, name, d))
    return problems


# `if (!r) return std::unexpected(r.error());` and its spellings: r a name or
# a member (a.b, p->q), optionally declared in the if; `!r` or
# `!r.has_value()`; the error copied or moved; the return braced or not.
_RESULT = r"[A-Za-z_]\w*(?:(?:\.|->)[A-Za-z_]\w*)*"
_ERROR = (r"(?:std::move\(\s*(?P=r)\s*\)\s*\.error\(\)|std::move\(\s*(?P=r)\s*\.error\(\)\s*\)"
          r"|(?P=r)\s*\.error\(\))")
_RETURN = (r"return\s+std::unexpected\s*(?:\(\s*" + _ERROR + r"\s*\)|\{\s*" + _ERROR
           + r"\s*\})\s*;")
PASS_THROUGH_RE = re.compile(
    r"\bif\s*\(\s*(?:(?:const\s+)?auto\s*&{0,2}\s*[A-Za-z_]\w*\s*=(?:[^;{}]|\{[^{}]*\})*;\s*)?"
    r"!\s*(?P<r>" + _RESULT + r")\s*(?:\.has_value\(\)\s*)?\)\s*"
    r"(?:" + _RETURN + r"|\{\s*" + _RETURN + r"\s*\})")
# Files below the module that holds KAVIO_TRY.
PASS_THROUGH_EXEMPT = ("src/platform/", "tests/platform/")


def _code_only(text):
    """C++ text with its comments blanked out, line breaks and positions kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def find_pass_throughs(rel, label, text):
    """One problem per hand-written pass-through in a file's text."""
    if rel.startswith(PASS_THROUGH_EXEMPT):
        return []
    code = _code_only(text)
    return ["%s:%d: %s passes an error on by hand; use KAVIO_TRY (KAVIO_TRY_CHECK for a result it"
            " goes on using)" % (rel, code.count("\n", 0, m.start()) + 1, label)
            for m in PASS_THROUGH_RE.finditer(code)]


INCLUDE_RE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
DEFINE_RE = re.compile(r'^\s*#\s*(?:define|undef)\s+([A-Za-z_][A-Za-z0-9_]*)')


def _source_files(folder):
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames[:] = sorted(d for d in dirnames if d != "node_modules")
        for f in sorted(filenames):
            if f.endswith(SOURCE_EXTENSIONS):
                yield os.path.join(dirpath, f)


def _owner_module(rel_under, names):
    """The module (longest matching folder) a path relative to src/ or tests/ is in."""
    best = None
    for name in names:
        if rel_under == name or rel_under.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best

# ---------------------------------------------------------------- command bodies

COMMAND_TABLE = "src/host/command_table.cpp"
TABLE_NAME_RE = re.compile(r'\{\s*"([a-z][a-z0-9_]*)"\s*,\s*CommandKind::')
REGISTRATION_RE = re.compile(r'(?:\bregister_command\s*\(\s*[^,()]+,|\.emplace_back\s*\()\s*("[^"\n]*")\s*,')
FORWARDING_RE = re.compile(r"return\b[^;{}]*;")


def _blank_cpp(text):
    """C++ text of the same length with comments blanked and the insides of
    string and character literals replaced by spaces (raw strings included)."""
    out = list(text)
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out[i:end] = " " * (end - i)
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out[i:end] = [ch if ch == "\n" else " " for ch in text[i:end]]
            i = end
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_end = text.find("(", i + 2)
            close = ")" + text[i + 2:open_end] + '"'
            end = text.find(close, open_end)
            end = n if end < 0 else end + len(close)
            out[i + 1:end - 1] = [ch if ch == "\n" else " " for ch in text[i + 1:end - 1]]
            i = end
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):  # 1'000 is a number
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out[i + 1:j] = " " * (j - i - 1)
            i = j + 1
        else:
            i += 1
    return "".join(out)


def _argument_end(text, start):
    """Where the argument that begins at `start` ends: the `,` or `)` that
    closes it at its own depth."""
    depth = 0
    for i in range(start, len(text)):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return i
            depth -= 1
        elif c == "," and depth == 0:
            return i
    return len(text)


def _lambda_statements(body):
    """The text between the braces of a lambda's body (blanked text)."""
    close = body.find("]")
    brace = body.find("{", close)
    end = body.rfind("}")
    if close < 0 or brace < 0 or end < brace:
        return None
    return body[brace + 1:end].strip()


def find_misnamed_command_bodies(root):
    table_path = os.path.join(root, COMMAND_TABLE)
    if not os.path.isfile(table_path):
        return []
    with open(table_path, encoding="utf-8", errors="replace") as f:
        names = set(TABLE_NAME_RE.findall(f.read()))
    problems = []
    for path in _source_files(os.path.join(root, "src")):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        blank = _blank_cpp(text)
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        for m in REGISTRATION_RE.finditer(blank):
            name = text[m.start(1) + 1:m.end(1) - 1]
            if name not in names:
                continue
            body = blank[m.end():_argument_end(blank, m.end())].strip()
            line = text.count("\n", 0, m.start()) + 1
            wanted = "cmd_" + name
            if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_:]*", body):
                if body != wanted:
                    problems.append("%s:%d: the body of command '%s' is '%s'; name it '%s'"
                                    % (rel, line, name, body, wanted))
            elif body.startswith("["):
                statements = _lambda_statements(body)
                if statements is None or not FORWARDING_RE.fullmatch(statements):
                    problems.append("%s:%d: the body of command '%s' is a lambda that does more than"
                                    " hand the call on; make it the function '%s'"
                                    % (rel, line, name, wanted))
    return problems


def check(root):
    build = Build(root)
    root = build.root
    problems = (list(build.problems) + find_cycles_and_unknowns(build)
                + find_out_of_order(build))
    modules = build.modules
    src = os.path.join(root, "src")
    prefixes = set(modules)
    has_testkit = TESTKIT_TARGET in build.links or TESTKIT_TARGET in build.sources
    if has_testkit:
        prefixes.add(TESTKIT_PREFIX)
    src_folders = {d for d in os.listdir(src)
                   if os.path.isdir(os.path.join(src, d))} if os.path.isdir(src) else set()

    def allowed_for(target, extra=()):
        seen = build.reachable(target)
        allowed = {m for m in modules if "kavio_" + m in seen}
        if TESTKIT_TARGET in seen:
            allowed.add(TESTKIT_PREFIX)
        allowed.update(extra)
        return allowed

    # (file, label, allowed prefixes, the target it is built in, module whose
    # DEPS it uses); each file is
    # checked once, by its first owner.
    units = []
    owned = set()

    def add(path, label, allowed, target, module=None):
        path = os.path.normpath(path)
        if path not in owned:
            owned.add(path)
            units.append((path, label, allowed, target, module))

    for name in modules:
        folder = os.path.join(src, name)
        allowed = allowed_for("kavio_" + name, [name])
        for path in _source_files(folder):
            if _owner_module(os.path.relpath(path, src).replace(os.sep, "/"), modules) == name:
                add(path, "module '%s'" % name, allowed, "kavio_" + name, name)
    tests = os.path.join(root, "tests")
    for name in modules:
        if name in build.test_modules:
            target = "test_" + name
            allowed = allowed_for(target, [name])
        else:  # not built yet: the module, what it reaches and the test kit
            target = "kavio_" + name
            allowed = allowed_for(target, [name, TESTKIT_PREFIX])
        for path in _source_files(os.path.join(tests, name)):
            if _owner_module(os.path.relpath(path, tests).replace(os.sep, "/"), modules) == name:
                add(path, "tests of '%s'" % name, allowed, target)
    if has_testkit:
        allowed = allowed_for(TESTKIT_TARGET, [TESTKIT_PREFIX])
        for path in _source_files(os.path.join(root, TESTKIT_DIR)):
            add(path, "the test kit", allowed, TESTKIT_TARGET)
    for target, paths in sorted(build.sources.items()):
        allowed = allowed_for(target)
        for path in paths:
            if os.path.isfile(path):
                add(path, "target '%s'" % target, allowed, target)

    for where, command, arg in build.settings:
        problems.append("%s: %s sets '%s' itself; only the library's imported target may"
                        % (where, command, arg))

    includes = 0
    module_includes = {}
    for path, label, allowed, unit_target, module in units:
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        problems += find_pass_throughs(rel, label, text)
        lines = text.splitlines(keepends=True)
        in_comment = False
        for number, line in enumerate(lines, 1):
            if in_comment:
                if "*/" not in line:
                    continue
                line = line.split("*/", 1)[1]
                in_comment = False
            m = INCLUDE_RE.match(line)
            if "/*" in line and "*/" not in line.split("/*", 1)[1]:
                in_comment = True
            setting = DEFINE_RE.match(line)
            if setting and any(setting.group(1).startswith(prefix)
                               for _, prefix in CONFIGURED_LIBRARIES.values()):
                problems.append("%s:%d: %s sets '%s' itself; only the library's imported target may"
                                % (rel, number, label, setting.group(1)))
            if not m:
                continue
            header = m.group(1) or m.group(2)
            if header in CONFIGURED_LIBRARIES:
                imported = CONFIGURED_LIBRARIES[header][0]
                if imported not in build.reachable(unit_target):
                    problems.append("%s:%d: %s includes '%s' but its target '%s' does not link '%s'"
                                    % (rel, number, label, header, unit_target, imported))
                continue
            if m.group(1) and os.path.isfile(os.path.join(os.path.dirname(path), header)):
                continue  # found next to the file, not through src/
            if "/" not in header:
                continue
            target = _owner_module(header, prefixes)
            if target is None:
                first = header.split("/", 1)[0]
                if first in src_folders and m.group(1):
                    problems.append("%s:%d: %s includes '%s' but src/%s/ is no declared module"
                                    % (rel, number, label, header, first))
                continue
            includes += 1
            if module is not None and target != TESTKIT_PREFIX:
                module_includes.setdefault(module, set()).add(target)
            if target not in allowed:
                problems.append("%s:%d: %s includes '%s' but does not depend on '%s'"
                                % (rel, number, label, header, target))

    problems += find_unused_dependencies(build, module_includes)
    problems += find_misnamed_command_bodies(root)
    return problems, len(modules), len(units), includes


def main(argv):
    root = argv[1] if len(argv) > 1 else "."
    if not os.path.isfile(os.path.join(root, "CMakeLists.txt")):
        print("check_layers: no CMakeLists.txt in %s" % root, file=sys.stderr)
        return 2
    problems, modules, files, includes = check(root)
    if not modules:
        print("check_layers: no kavio_module call in %s/CMakeLists.txt" % root, file=sys.stderr)
        return 2
    for p in problems:
        print(p)
    if problems:
        print("%d layering problem(s)" % len(problems))
        return 1
    print("module layers OK: %d modules, %d files, %d module includes"
          % (modules, files, includes))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
