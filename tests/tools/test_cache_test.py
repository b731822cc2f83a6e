#!/usr/bin/env python3
"""A second test run leaves out exactly the test programs that would pass again: each case changes
one thing a program depends on and checks which programs run."""
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
loader = importlib.machinery.SourceFileLoader("test_cache", os.path.join(HERE, "..", "testing", "test_cache"))
spec = importlib.util.spec_from_loader("test_cache", loader)
test_cache = importlib.util.module_from_spec(spec)
loader.exec_module(test_cache)


def write(path, data, executable=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if executable:
        os.chmod(path, 0o755)


class SecondRun(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)
        root = os.path.realpath(self.scratch.name)
        self.tree = os.path.join(root, "tree")
        self.build = os.path.join(self.tree, "build", "dev")
        write(os.path.join(self.tree, "src", "feature.cpp"), b"int f() { return 1; }\n")
        write(os.path.join(self.tree, "docs", "notes.md"), b"notes\n")
        write(os.path.join(self.tree, "config", "settings.properties"), b"a=1\n")
        write(os.path.join(self.tree, ".gitignore"), b"build/\n")
        subprocess.run(["git", "init", "-q", self.tree], check=True)
        self.server = os.path.join(self.build, "src", "mervane")
        write(self.server, b"server 1", executable=True)
        self.programs = {
            "plain": b"plain program",
            "reader": b"reads " + test_cache.READS_SOURCES_MARKER + b" at run time",
            "starter": b"starts " + self.server.encode() + b"\0 as a process",
        }
        for name, data in self.programs.items():
            write(self.program(name), data, executable=True)
        listing = {"tests": [{"name": f"{name}.Case{i}", "command": ["run_in_scratch", self.program(name)]}
                             for name in self.programs for i in (1, 2)]}
        listing["tests"].append({"name": "script.Check", "command": ["sh", "check.sh"]})
        self.names = [t["name"] for t in listing["tests"]]
        original = test_cache.ctest_listing
        test_cache.ctest_listing = lambda build: listing
        self.addCleanup(setattr, test_cache, "ctest_listing", original)

    def program(self, name):
        return os.path.join(self.build, "tests", name)

    def run_once(self, failing=()):
        """Selects, 'runs' the selected tests (those named in failing fail) and records; returns the
        names of the tests that ran."""
        selection = os.path.join(self.scratch.name, "selection")
        pending = os.path.join(self.scratch.name, "pending")
        junit = os.path.join(self.scratch.name, "junit.xml")
        test_cache.select(self.build, self.tree, selection, pending)
        with open(selection) as f:
            text = f.read().strip()
        numbers = [int(n) for n in text.split(",")[3:]] if text else []
        ran = [self.names[n - 1] for n in numbers]
        cases = "".join(
            f'<testcase name="{name}" status="{"fail" if name in failing else "run"}">'
            + ("<failure/>" if name in failing else "") + "</testcase>" for name in ran)
        with open(junit, "w") as f:
            f.write(f"<testsuite>{cases}</testsuite>")
        test_cache.record(self.build, pending, junit)
        return sorted(ran)

    def programs_run(self, ran):
        return sorted({name.split(".")[0] for name in ran})

    def test_nothing_changed_runs_only_what_no_program_holds(self):
        self.assertEqual(self.run_once(), sorted(self.names))
        self.assertEqual(self.run_once(), ["script.Check"])

    def test_each_change_reruns_the_programs_that_depend_on_it(self):
        cases = [
            ("a program's own bytes", lambda: write(self.program("plain"), b"plain program 2", True), ["plain"]),
            ("a program relinked to the same bytes", lambda: write(self.program("plain"), b"plain program 2", True), []),
            ("a C++ source", lambda: write(os.path.join(self.tree, "src", "feature.cpp"), b"int f() { return 2; }\n"),
             ["reader"]),
            ("the server a process test starts", lambda: write(self.server, b"server 2", True), ["starter"]),
            ("a text of the docs", lambda: write(os.path.join(self.tree, "docs", "notes.md"), b"more\n"),
             ["reader"]),
            ("a file that is neither a C++ source nor a text",
             lambda: write(os.path.join(self.tree, "config", "settings.properties"), b"a=2\n"),
             ["plain", "reader", "starter"]),
        ]
        self.run_once()
        for what, change, expected in cases:
            with self.subTest(what):
                change()
                self.assertEqual(self.programs_run(self.run_once()), sorted(expected + ["script"]))

    def test_a_program_with_a_failing_test_runs_again_until_it_passes(self):
        self.run_once(failing=("reader.Case2",))
        self.assertEqual(self.programs_run(self.run_once(failing=("reader.Case1",))), ["reader", "script"])
        self.assertEqual(self.programs_run(self.run_once()), ["reader", "script"])
        self.assertEqual(self.programs_run(self.run_once()), ["script"])

    def test_a_program_whose_tests_ran_only_in_part_is_not_recorded(self):
        self.run_once()
        write(self.program("plain"), b"plain program 3", True)
        selection = os.path.join(self.scratch.name, "selection")
        pending = os.path.join(self.scratch.name, "pending")
        junit = os.path.join(self.scratch.name, "junit.xml")
        test_cache.select(self.build, self.tree, selection, pending)
        with open(junit, "w") as f:
            f.write('<testsuite><testcase name="plain.Case1" status="run"/></testsuite>')
        test_cache.record(self.build, pending, junit)
        self.assertEqual(self.programs_run(self.run_once()), ["plain", "script"])


if __name__ == "__main__":
    sys.exit(0 if unittest.main(verbosity=1, exit=False).result.wasSuccessful() else 1)
