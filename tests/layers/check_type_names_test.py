#!/usr/bin/env python3
"""Tests of tools/check_type_names.py against small source trees.

Usage: check_type_names_test.py [CHECKER] [TestCase.test_name ...]
"""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from check_layers_test import write_tree  # noqa: E402

CHECKER = os.path.join(HERE, "..", "..", "tools", "check_type_names.py")


def run_checker(root):
    done = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True,
                          timeout=60)
    return done.returncode, done.stdout.splitlines()


class CheckTypeNames(unittest.TestCase):
    def test_two_types_of_one_name_in_one_namespace_fail(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {
                # Two layouts under one name: the linker keeps one constructor.
                "src/journal/conformance.hpp": """\
                    #pragma once
                    namespace kavio {
                    enum class ProbeOutcome { Output, Error, Timeout };
                    struct ProbeResult {
                      ProbeOutcome outcome;
                      unsigned long ms = 0;
                    };
                    }  // namespace kavio
                    """,
                "src/app/toolstack_probe.hpp": """\
                    #pragma once
                    #include <string>
                    namespace kavio {
                    struct [[nodiscard]] ProbeResult final {
                      std::string tool;
                      bool ok = false;
                    };
                    }  // namespace kavio
                    """,
                # A class template and a plain struct of one name.
                "src/agent/live_turns.hpp": """\
                    #pragma once
                    namespace kavio {
                    template <class V>
                    struct Registry {
                      V value;
                    };
                    using Clock = std::chrono::steady_clock;
                    }
                    """,
                "src/miniapp/miniapp.hpp": """\
                    #pragma once
                    namespace kavio::miniapp_side {}
                    namespace kavio {
                    struct Registry : Base<int, 2> {
                      int version = 1;
                    };
                    enum class ProbeOutcome : unsigned char { Ok, Failed };
                    }
                    """,
                # An alias of another type, and an alias that names a type.
                "src/usage/scan.cpp": """\
                    namespace kavio {
                    using Clock = std::chrono::system_clock;
                    typedef int Registry;
                    }
                    """,
            })
            code, out = run_checker(root)
        self.assertEqual(code, 1, out)
        self.assertEqual(out, [
            "src/usage/scan.cpp:2: alias 'kavio::Clock' is also defined at src/agent/live_turns.hpp:7;"
            " one name in one namespace names one type",
            "src/miniapp/miniapp.hpp:7: type 'kavio::ProbeOutcome' is also defined at"
            " src/journal/conformance.hpp:3; one name in one namespace names one type",
            "src/journal/conformance.hpp:4: type 'kavio::ProbeResult' is also defined at"
            " src/app/toolstack_probe.hpp:4; one name in one namespace names one type",
            "src/miniapp/miniapp.hpp:4: type 'kavio::Registry' is also defined at"
            " src/agent/live_turns.hpp:4; one name in one namespace names one type",
            "src/usage/scan.cpp:3: alias 'kavio::Registry' is also defined at"
            " src/agent/live_turns.hpp:4; one name in one namespace names one type",
            "5 type name clash(es)",
        ])

    def test_names_that_belong_to_one_file_class_or_function_pass(self):
        one_file_types = """\
            #include <sys/stat.h>
            namespace kavio {
            namespace {
            struct Row { int a; };
            namespace inner { struct Cell { int b; }; }
            }  // namespace
            struct Holder {
              struct State { int c; };
              enum class Mode { A, B };
            };
            int size_of(const char* path) {
              struct Local { int d; };
              struct stat st{};
              return ::stat(path, &st);
            }
            }  // namespace kavio
            """
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {
                # Anonymous namespaces, nested classes and local classes: the
                # same names in two files are two different types.
                "src/a/a.cpp": one_file_types,
                "src/b/b.cpp": one_file_types.replace("Holder", "Keeper"),
                # One name in two namespaces; a declaration before its
                # definition; specialisations of one template.
                "src/a/a.hpp": """\
                    #pragma once
                    namespace kavio::a { struct Options { int x; }; }
                    namespace kavio { struct Shared; }
                    template <> struct std::hash<kavio::a::Options> { unsigned long operator()(int) const; };
                    """,
                "src/b/b.hpp": """\
                    #pragma once
                    namespace kavio::b { struct Options { bool y; }; }
                    namespace kavio {
                    struct Shared { int z; };
                    template <class T> struct Wrapper {};
                    template <> struct Wrapper<int> { int w; };
                    }
                    template <> struct std::hash<kavio::b::Options> { unsigned long operator()(int) const; };
                    """,
                # The same alias in two headers; definitions inside comments,
                # strings, raw strings and macros; one definition spelt
                # twice under #if.
                "src/c/c.hpp": """\
                    #pragma once
                    namespace kavio {
                    using json = nlohmann::json;
                    // struct Shared { int not_code; };
                    const char* kText = "struct Shared { int in_a_string; };";
                    const char* kRaw = R"(
                    struct Shared { int in_a_raw_string; };
                    )";
                    #define KAVIO_TYPE struct Shared { int in_a_macro; }
                    #if defined(__linux__)
                    struct Platform { int fd; };
                    #else
                    struct Platform { void* handle; };
                    #endif
                    }
                    """,
                "tests/c/c_test.cpp": """\
                    namespace kavio {
                    using json = nlohmann::json;
                    namespace { struct Shared { int test_only; }; }
                    }
                    """,
                # Trees the check does not read.
                "tests/layers/fixtures/x/x.hpp": "namespace kavio { struct Shared { int fixture; }; }\n",
                "tests/node_modules/pkg/y.hpp": "namespace kavio { struct Shared { int vendored; }; }\n",
            })
            code, out = run_checker(root)
        self.assertEqual(code, 0, out)
        self.assertEqual(out, ["type names OK: 8 names in 6 files"])


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1].endswith(".py"):
        CHECKER = sys.argv.pop(1)
    unittest.main()
