#!/usr/bin/env python3
"""Tests of tools/check_layers.py against small source trees.

Usage: check_layers_test.py [CHECKER] [TestCase.test_name ...]
"""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
CHECKER = os.path.join(HERE, "..", "..", "tools", "check_layers.py")


def run_checker(root):
    done = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True,
                          timeout=60)
    return done.returncode, done.stdout.splitlines()


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(textwrap.dedent(text))


class CheckLayers(unittest.TestCase):
    def test_catches_an_undeclared_include(self):
        code, out = run_checker(os.path.join(FIXTURES, "violating"))
        self.assertEqual(code, 1, out)
        self.assertEqual(out, [
            "src/base/base.hpp:4: module 'base' includes 'top/top.hpp'"
            " but does not depend on 'top'",
            "tests/base/base_test.cpp:2: tests of 'base' includes 'top/top.hpp'"
            " but does not depend on 'top'",
            "2 layering problem(s)",
        ])

    def test_accepts_transitive_dependencies_and_test_libs(self):
        code, out = run_checker(os.path.join(FIXTURES, "clean"))
        self.assertEqual(code, 0, out)
        self.assertEqual(out, ["module layers OK: 3 modules, 7 files, 8 module includes"])

    def test_reports_a_dependency_cycle(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {
                "CMakeLists.txt": """\
                    kavio_module(a DEPS c)
                    kavio_module(b DEPS a)
                    kavio_module(c DEPS b)
                    kavio_module(d DEPS a)
                    """,
                "src/a/a.hpp": "#pragma once\n",
            })
            code, out = run_checker(root)
        self.assertEqual(code, 1, out)
        cycles = [line for line in out if "dependency cycle" in line]
        self.assertEqual(len(cycles), 1, out)
        chain = cycles[0].split("dependency cycle: ", 1)[1].split(" -> ")
        self.assertEqual(chain[0], chain[-1], cycles)
        self.assertEqual(sorted(chain[:-1]), ["a", "b", "c"], cycles)

    def test_reports_a_dependency_on_no_module(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {
                "CMakeLists.txt": """\
                    kavio_module(base)
                    kavio_module(top DEPS base bsae)
                    """,
                "src/top/top.hpp": '#pragma once\n#include "base/base.hpp"\n',
            })
            code, out = run_checker(root)
        self.assertEqual(code, 1, out)
        self.assertIn("CMakeLists.txt: module 'top' depends on 'bsae', which is no module", out)

    def test_reports_a_dependency_no_include_needs(self):
        # 'top' includes only base's header, which it reaches through 'mid':
        # 'mid' is needed although no include names it; 'unused' is not, and a
        # test's include keeps no dependency of the module itself.
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {
                "CMakeLists.txt": """\
                    kavio_module(base)
                    kavio_module(unused)
                    kavio_module(mid DEPS base)
                    kavio_module(top DEPS mid unused)
                    """,
                "src/base/base.hpp": "#pragma once\n",
                "src/unused/unused.hpp": "#pragma once\n",
                "src/mid/mid.hpp": '#pragma once\n#include "base/base.hpp"\n',
                "src/top/top.cpp": '#include "base/base.hpp"\n',
                # A test's include keeps no dependency of the module itself.
                "tests/top/top_test.cpp": '#include "unused/unused.hpp"\n',
            })
            code, out = run_checker(root)
        self.assertEqual(code, 1, out)
        unused = [line for line in out if "none of its includes needs" in line]
        self.assertEqual(unused, ["CMakeLists.txt: module 'top' depends on 'unused',"
                                  " which none of its includes needs"])

    def test_reports_a_module_declared_before_its_dependency(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {
                "CMakeLists.txt": """\
                    kavio_module(top DEPS base)
                    kavio_module(base)
                    """,
                "src/base/base.hpp": "#pragma once\n",
                "src/top/top.cpp": '#include "base/base.hpp"\n',
            })
            code, out = run_checker(root)
        self.assertEqual(code, 1, out)
        self.assertEqual(out, ["CMakeLists.txt: module 'top' is declared before 'base',"
                               " which it depends on", "1 layering problem(s)"])

    def test_reports_an_include_of_a_folder_that_is_no_module(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {
                "CMakeLists.txt": "kavio_module(base)\n",
                "src/base/base.cpp": '#include "loose/loose.hpp"\n',
                "src/loose/loose.hpp": "#pragma once\n",
            })
            code, out = run_checker(root)
        self.assertEqual(code, 1, out)
        self.assertIn("src/base/base.cpp:1: module 'base' includes 'loose/loose.hpp'"
                      " but src/loose/ is no declared module", out)

    def test_a_configured_library_header_comes_only_with_its_imported_target(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {
                "CMakeLists.txt": """\
                    kavio_module(base)
                    kavio_module(scan DEPS base)
                    target_link_libraries(kavio_scan PRIVATE simdjson::simdjson)
                    kavio_module(report DEPS scan LIBS simdjson)
                    kavio_module(store DEPS base)
                    target_compile_definitions(kavio_store PRIVATE SIMDJSON_THREADS_ENABLED=1)
                    kavio_test_module(scan)
                    """,
                "src/base/base.hpp": "#pragma once\n",
                "src/scan/scan.hpp": "#pragma once\n",
                "src/scan/scan.cpp": '#include <simdjson.h>\n#include "base/base.hpp"\n',
                "src/report/report.cpp": '#include <simdjson.h>\n#include "scan/scan.hpp"\n',
                "src/store/store.cpp": "#ifndef SIMDJSON_THREADS_ENABLED\n"
                                       '#define SIMDJSON_THREADS_ENABLED 1\n#endif\n#include "base/base.hpp"\n',
                "tests/scan/scan_test.cpp": '#include "simdjson.h"\n',
            })
            code, out = run_checker(root)
        self.assertEqual(code, 1, out)
        self.assertEqual(out, [
            "CMakeLists.txt: target_compile_definitions sets 'SIMDJSON_THREADS_ENABLED=1' itself;"
            " only the library's imported target may",
            "src/report/report.cpp:1: module 'report' includes 'simdjson.h' but its target"
            " 'kavio_report' does not link 'simdjson::simdjson'",
            "src/store/store.cpp:2: module 'store' sets 'SIMDJSON_THREADS_ENABLED' itself;"
            " only the library's imported target may",
            "tests/scan/scan_test.cpp:1: tests of 'scan' includes 'simdjson.h' but its target"
            " 'test_scan' does not link 'simdjson::simdjson'",
            "4 layering problem(s)",
        ])

    def test_a_hand_written_pass_through_fails_and_kavio_try_passes(self):
        cmake = "kavio_module(platform)\nkavio_module(lib)\nkavio_module(top DEPS lib)\n"
        settled = {
            "src/lib/try.hpp": "#pragma once\n#define KAVIO_TRY(...) (__VA_ARGS__)\n",
            "src/platform/io.cpp": "std::expected<int, E> f() {\n"
                                   "  auto r = g();\n"
                                   "  if (!r) return std::unexpected(r.error());\n"
                                   "  return *r;\n"
                                   "}\n",
        }
        by_hand = [
            "  auto r = g();\n  if (!r) return std::unexpected(r.error());\n",
            "  auto r = g();\n  if (!r) {\n    return std::unexpected(std::move(r.error()));\n  }\n",
            "  auto r = g();\n  if (!r.has_value())\n    return std::unexpected(std::move(r).error());\n",
            "  if (auto r = g(); !r) return std::unexpected{r.error()};\n",
            "  if (auto r = g(h(1), {2, 3});\n      !r) {\n    return std::unexpected(r.error());\n  }\n",
            "  if (!s.r) return std::unexpected(s.r.error());\n",
        ]

        def check(body):
            with tempfile.TemporaryDirectory() as root:
                write_tree(root, dict(settled, **{
                    "CMakeLists.txt": cmake,
                    "src/top/top.cpp": '#include "lib/try.hpp"\n\nstd::expected<int, E> f() {\n'
                                       + body + "  return 1;\n}\n",
                }))
                return run_checker(root)

        for body in by_hand:
            with self.subTest(body=body):
                code, out = check(body)
                self.assertEqual(code, 1, out)
                line = 4 + body.split("if (")[0].count("\n")  # the line the if starts on
                self.assertEqual(out, [
                    "src/top/top.cpp:%d: module 'top' passes an error on by hand; use KAVIO_TRY"
                    " (KAVIO_TRY_CHECK for a result it goes on using)" % line,
                    "1 layering problem(s)",
                ])
        accepted = [
            "  auto v = KAVIO_TRY(g());\n",
            "  auto r = g();\n  KAVIO_TRY_CHECK(r);\n",
            "  auto r = g();\n  if (!r) return std::unexpected(\"g: \" + r.error());\n",
            "  auto r = g();\n  if (!r) return std::unexpected(other.error());\n",
            "  auto r = g();\n  if (!r) {\n    log(r.error());\n    return std::unexpected(r.error());\n  }\n",
            "  // if (!r) return std::unexpected(r.error());\n",
        ]
        for body in accepted:
            with self.subTest(body=body):
                code, out = check(body)
                self.assertEqual(code, 0, out)

    def test_a_command_body_is_named_after_its_command(self):
        table = """\
            const std::array<CommandEntry, 9>& command_table() {
              static constexpr std::array<CommandEntry, 9> kTable = {{
                  {"get_env", CommandKind::Sync, "shell", ""},
                  {"list_runs", CommandKind::Async, "shell", "id: string"},
                  {"save_job", CommandKind::Async, "shell", "job: json"},
                  {"claude_send", CommandKind::Async, "shell", ""},
                  {"probe", CommandKind::Async, "shell", ""},
                  {"remove_job", CommandKind::Async, "shell", "id: string"},
                  {"install_app", CommandKind::Async, "shell", ""},
                  {"open_page", CommandKind::Sync, "shell", ""},
                  {"paste", CommandKind::Sync, "shell", ""},
              }};
            """
        commands = """\
            void wire_shell() {
              register_command(kOwner, "get_env", cmd_get_env);
              register_command(kOwner, "list_runs", cmd_runs);
              register_command(kOwner, "save_job", save_job_body);
              register_command(kOwner, "claude_send", [](const CommandCall& c) { return send_turn(kClaude, c); });
              register_command(kOwner, "probe", [](const CommandCall&) -> CommandReply {
                auto r = probe();  // {"a; b"}
                return r;
              });
              register_command(kOwner, "remove_job",
                               [](const CommandCall& c) { return id_write(c, "job.remove; {}"); });
              register_command(kOwner, "install_app", refusal(kHint, "安装异常: {}"));
              register_command(kOwner, "not_in_the_table", whatever);
              for (auto& [name, body] : bodies()) register_command(kOwner, name, std::move(body));
            }
            void add_bodies(BodyList& out) {
              out.emplace_back("open_page", open_page);
              out.emplace_back("paste", cmd_paste);
              out.emplace_back("pairs are not bodies", x);
            }
            """
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {
                "CMakeLists.txt": "kavio_module(host)\nkavio_module(shell DEPS host)\n",
                "src/host/command_table.cpp": table,
                "src/shell/commands.cpp": '#include "host/command_table.hpp"\n' + textwrap.dedent(commands),
            })
            code, out = run_checker(root)
        self.assertEqual(code, 1, out)
        self.assertEqual(out, [
            "src/shell/commands.cpp:4: the body of command 'list_runs' is 'cmd_runs'; name it 'cmd_list_runs'",
            "src/shell/commands.cpp:5: the body of command 'save_job' is 'save_job_body'; name it 'cmd_save_job'",
            "src/shell/commands.cpp:7: the body of command 'probe' is a lambda that does more than hand"
            " the call on; make it the function 'cmd_probe'",
            "src/shell/commands.cpp:18: the body of command 'open_page' is 'open_page'; name it 'cmd_open_page'",
            "4 layering problem(s)",
        ])

if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1].endswith(".py"):
        CHECKER = sys.argv.pop(1)
    unittest.main()
