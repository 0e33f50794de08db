#!/usr/bin/env python3
"""Checks that one name in one namespace names one type across the whole tree.

Usage: check_type_names.py [SOURCE_DIR]   (default: the current directory)

Two files that each define a class, struct, union or enum of one name in one
namespace give the program two types under one name: the linker keeps one copy
of each inline member (a constructor, a destructor), and the other file's code
then runs on the wrong layout. Nothing warns at compile time; the fault shows
in one build type and not another. So this check fails on:
  - a class, struct, union or enum defined in two files under one qualified
    name (a class template and a plain class alike);
  - an alias (`using X = ...;`, `typedef ... X;`) whose name another file
    defines as a type, or as an alias of something else (the same alias in
    several headers is fine).

Read: every C++ file below src/, tests/, tools/ and bench/ (folders named
node_modules or fixtures left out). Only definitions at namespace scope count:
a type inside an anonymous namespace belongs to its file, one inside a class is
named through that class, one inside a function belongs to the function. A
forward declaration, an explicit or partial specialisation and an elaborated
type (`struct stat st{};`) define no name. Comments, string literals and
preprocessor lines are not read.

Exits 1 printing one line per further definition of a name, else 0 printing
one summary line.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_layers import SOURCE_EXTENSIONS, _blank_cpp  # noqa: E402

TREES = ("src", "tests", "tools", "bench")
SKIPPED_FOLDERS = {"node_modules", "fixtures"}
TYPE_KEYWORDS = {"class", "struct", "union", "enum"}

TOKEN_RE = re.compile(r'[A-Za-z_][A-Za-z0-9_]*|::|\[\[|\]\]|"[^"\n]*"|\'[^\'\n]*\'|\d[\w.\']*|\S')


def _without_preprocessor(code):
    """Preprocessor lines (with their continuations) blanked, line breaks kept."""
    lines = code.split("\n")
    out = []
    continued = False
    for line in lines:
        if continued or line.lstrip().startswith("#"):
            continued = line.rstrip().endswith("\\")
            out.append("")
        else:
            out.append(line)
    return "\n".join(out)


def tokens_of(text):
    """(token, line) pairs of a C++ file's code."""
    code = _without_preprocessor(_blank_cpp(text))
    out = []
    line = 1
    last = 0
    for m in TOKEN_RE.finditer(code):
        line += code.count("\n", last, m.start())
        last = m.start()
        out.append((m.group(0), line))
    return out


def _skip_balanced(toks, i, open_tok, close_tok):
    """The index after the token that closes the one at i (toks[i] == open_tok)."""
    depth = 0
    n = len(toks)
    while i < n:
        t = toks[i][0]
        if t == open_tok:
            depth += 1
        elif t == close_tok:
            depth -= 1
            if depth == 0:
                return i + 1
        elif open_tok == "<" and t in ";{}":
            return i  # not a template argument list after all
        i += 1
    return n


def _skip_to(toks, i, stops):
    """The index of the first token in `stops` at bracket depth 0, from i."""
    depth = 0
    n = len(toks)
    while i < n:
        t = toks[i][0]
        if depth == 0 and t in stops:
            return i
        if t in "([":
            depth += 1
        elif t in ")]":
            depth -= 1
        i += 1
    return n


def _is_name(tok):
    return bool(re.match(r"[A-Za-z_]", tok))


def _read_qualified(toks, i):
    """A name such as `A::B::C` from i: (its parts, the index after it)."""
    parts = []
    n = len(toks)
    if i < n and toks[i][0] == "::":
        i += 1
    while i < n and _is_name(toks[i][0]):
        parts.append(toks[i][0])
        i += 1
        if i < n and toks[i][0] == "::" and i + 1 < n and _is_name(toks[i + 1][0]):
            i += 1
        else:
            break
    return parts, i


def _skip_attributes(toks, i):
    n = len(toks)
    while i < n:
        t = toks[i][0]
        if t == "[[":
            while i < n and toks[i][0] != "]]":
                i += 1
            i += 1
        elif t in ("alignas", "__attribute__", "__declspec") and i + 1 < n and toks[i + 1][0] == "(":
            i = _skip_balanced(toks, i + 1, "(", ")")
        else:
            return i
    return i


def definitions_of(text):
    """The names a file defines at namespace scope outside anonymous namespaces:
    (qualified name, "type" or "alias", alias target or None, line)."""
    toks = tokens_of(text)
    found = []
    # One frame per open brace: a list of namespace names, or None for any
    # other brace (class, function, initializer). An anonymous namespace is
    # the list ["<anonymous>"].
    frames = []
    n = len(toks)
    i = 0

    def at_namespace_scope():
        return all(f is not None and "<anonymous>" not in f for f in frames)

    def prefix():
        return [name for f in frames for name in f]

    while i < n:
        t, line = toks[i]
        if t == "{":
            frames.append(None)
            i += 1
            continue
        if t == "}":
            if frames:
                frames.pop()
            i += 1
            continue
        if not all(f is not None for f in frames):
            i += 1
            continue
        if t == "namespace":
            j = i + 1
            names = []
            while j < n and toks[j][0] not in ("{", "=", ";"):
                if _is_name(toks[j][0]) and toks[j][0] != "inline":
                    names.append(toks[j][0])
                j += 1
            if j < n and toks[j][0] == "{":
                frames.append(names or ["<anonymous>"])
                i = j + 1
            else:
                i = _skip_to(toks, j, {";"}) + 1
            continue
        if t == "extern" and i + 2 < n and toks[i + 1][0].startswith('"') and toks[i + 2][0] == "{":
            frames.append([])  # a linkage block names nothing
            i += 3
            continue
        if t == "template" and i + 1 < n and toks[i + 1][0] == "<":
            i = _skip_balanced(toks, i + 1, "<", ">")
            continue
        if not at_namespace_scope():
            i += 1
            continue
        if t in TYPE_KEYWORDS:
            j = i + 1
            if t == "enum" and j < n and toks[j][0] in ("class", "struct"):
                j += 1
            j = _skip_attributes(toks, j)
            parts, j = _read_qualified(toks, j)
            if not parts:
                i = j
                continue
            if j < n and toks[j][0] == "<":
                # A specialisation: the name belongs to the primary template.
                i = j
                continue
            if j < n and toks[j][0] == "final":
                j += 1
            if j < n and toks[j][0] == ":":
                j = _skip_to(toks, j, {"{", ";"})
            if j < n and toks[j][0] == "{":
                found.append(("::".join(prefix() + parts), "type", None, line))
                frames.append(None)
                i = j + 1
            else:
                i = j  # a declaration, or an elaborated type in another declaration
            continue
        if t == "using" and i + 2 < n and _is_name(toks[i + 1][0]) and toks[i + 2][0] == "=":
            end = _skip_to(toks, i + 3, {";"})
            target = " ".join(tok for tok, _ in toks[i + 3:end])
            found.append(("::".join(prefix() + [toks[i + 1][0]]), "alias", target, line))
            i = end + 1
            continue
        if t == "typedef":
            end = _skip_to(toks, i + 1, {";", "{"})
            if end < n and toks[end][0] == "{":
                i += 1  # typedef struct {...} Name; the struct is read on its own
                continue
            body = toks[i + 1:end]
            name = None
            for k in range(len(body) - 2):  # a pointer to function: (*Name)
                if body[k][0] == "(" and body[k + 1][0] == "*" and _is_name(body[k + 2][0]):
                    name = body[k + 2][0]
                    break
            if name is None:
                names = [tok for tok, _ in body if _is_name(tok)]
                name = names[-1] if names else None
            if name:
                target = " ".join(tok for tok, _ in body if tok != name)
                found.append(("::".join(prefix() + [name]), "alias", target, line))
            i = end + 1
            continue
        i += 1
    return found


def _source_files(root):
    for tree in TREES:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, tree)):
            dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_FOLDERS)
            for f in sorted(filenames):
                if f.endswith(SOURCE_EXTENSIONS):
                    yield os.path.join(dirpath, f)


def check(root):
    """(problems, number of names, number of files)."""
    by_name = {}
    files = 0
    for path in _source_files(root):
        files += 1
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        seen_here = set()
        for name, kind, target, line in definitions_of(text):
            # One file may spell one definition several times under #if.
            if (name, kind, target) in seen_here:
                continue
            seen_here.add((name, kind, target))
            by_name.setdefault(name, []).append((rel, line, kind, target))
    problems = []
    for name in sorted(by_name):
        defs = by_name[name]
        types = [d for d in defs if d[2] == "type"]
        aliases = [d for d in defs if d[2] == "alias"]
        targets = {d[3] for d in aliases}
        if len({d[0] for d in defs}) < 2:
            continue
        if not types and len(targets) < 2:
            continue  # the same alias in several files
        first = types[0] if types else aliases[0]
        for rel, line, kind, target in defs:
            if (rel, line) == first[:2]:
                continue
            if kind == "alias" and first[2] == "alias" and target == first[3]:
                continue
            what = "type" if kind == "type" else "alias"
            problems.append("%s:%d: %s '%s' is also defined at %s:%d; one name in one namespace"
                            " names one type" % (rel, line, what, name, first[0], first[1]))
    return problems, len(by_name), files


def main(argv):
    root = argv[1] if len(argv) > 1 else "."
    problems, names, files = check(root)
    if not files:
        print("check_type_names: no C++ file below %s" % root, file=sys.stderr)
        return 2
    for p in problems:
        print(p)
    if problems:
        print("%d type name clash(es)" % len(problems))
        return 1
    print("type names OK: %d names in %d files" % (names, files))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
