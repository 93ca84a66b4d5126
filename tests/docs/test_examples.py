"""The examples of the documentation, run as written by a new user: zormkarf
installed under a fresh prefix, a fresh home, and nothing in the environment
but HOME, a system PATH, a UTF-8 locale and CALDB (the example's, ~/example/caldb),
with the installed set-up script sourced.

    python3 test_examples.py --cmake CMAKE --build BUILD DOCUMENT...

A fenced block is taken when an HTML comment stands on the line before it:

    <!-- run -->               a shell block, run with sh -e from the home
                                directory; it must exit with 0
    <!-- run: exit N -->        the same, and it must exit with N
    <!-- file: PATH -->         the block is written to ~/PATH
    <!-- output -->             every line of the block is a line of what the
                                last run block printed (standard output and
                                error); "..." stands for any text, "~" for
                                the home directory, and a run of blanks for
                                any run of blanks and tabs

The blocks of one document run in order in one home, each in a shell of its
own. Unmarked blocks (root, Slurm, other hosts, minutes of running) are left
alone. Every document given must have at least one run block.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from typing import List, NamedTuple, Optional

OPTS = None
MARKER = re.compile(r"^<!--\s*(run|file|output)\s*(?::\s*(.*?))?\s*-->\s*$")
FENCE = re.compile(r"^(```+|~~~+)")
BLOCK_SECONDS = 300


class Block(NamedTuple):
    kind: str            # run, file or output
    argument: str        # exit N, the file's path, or ""
    text: str
    line: int            # of the marker, from 1


def marked_blocks(document: str) -> List[Block]:
    """The marked fenced blocks of a Markdown text, in order."""
    lines = document.splitlines()
    blocks = []
    i = 0
    while i < len(lines):
        marker = MARKER.match(lines[i])
        if not marker:
            i += 1
            continue
        fence = FENCE.match(lines[i + 1]) if i + 1 < len(lines) else None
        if not fence:
            raise ValueError(f"line {i + 1}: {lines[i]} is not followed by a fenced block")
        end = i + 2
        while end < len(lines) and not lines[end].startswith(fence.group(1)):
            end += 1
        if end == len(lines):
            raise ValueError(f"line {i + 1}: the block after it is not closed")
        blocks.append(Block(marker.group(1), marker.group(2) or "",
                            "\n".join(lines[i + 2:end]) + "\n", i + 1))
        i = end + 1
    return blocks


def expected_status(block: Block) -> int:
    if not block.argument:
        return 0
    match = re.fullmatch(r"exit (\d+)", block.argument)
    if not match:
        raise ValueError(f"line {block.line}: unknown run marker argument {block.argument!r}")
    return int(match.group(1))


def spaced(text: str) -> str:
    """Runs of blanks and tabs as one blank: a column's width depends on the
    paths printed in it."""
    return re.sub(r"[ \t]+", " ", text).strip()


def line_pattern(expected: str, home: str) -> "re.Pattern[str]":
    """A printed line matching `expected`: '...' any text, '~' the home."""
    pieces = [re.escape(piece).replace("~", re.escape(home)) for piece in spaced(expected).split("...")]
    return re.compile(".*".join(pieces))


def missing_lines(expected: str, printed: str, home: str) -> List[str]:
    lines = [spaced(line) for line in printed.splitlines()]
    missing = []
    for want in expected.splitlines():
        if not want.strip():
            continue
        pattern = line_pattern(want, home)
        if not any(pattern.fullmatch(line) for line in lines):
            missing.append(want)
    return missing


def install(prefix: str) -> None:
    subprocess.run([OPTS.cmake, "--install", OPTS.build, "--prefix", prefix],
                   check=True, stdout=subprocess.DEVNULL)


def run_document(case: unittest.TestCase, path: str, prefix: str, home: str) -> None:
    with open(path, encoding="utf-8") as stream:
        blocks = marked_blocks(stream.read())
    case.assertTrue(any(b.kind == "run" for b in blocks), f"{path} has no <!-- run --> block")
    env = {"HOME": home, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8",
           "CALDB": os.path.join(home, "example", "caldb")}
    init = os.path.join(prefix, "share", "zormkarf", "zormkarf-init.sh")
    printed: Optional[str] = None
    for block in blocks:
        where = f"{os.path.basename(path)} line {block.line}"
        if block.kind == "file":
            target = os.path.join(home, block.argument)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "w", encoding="utf-8") as stream:
                stream.write(block.text)
        elif block.kind == "run":
            script = f'. "{init}"\n' + block.text
            done = subprocess.run(["/bin/sh", "-e", "-c", script], cwd=home, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, timeout=BLOCK_SECONDS)
            printed = done.stdout
            case.assertEqual(done.returncode, expected_status(block),
                             f"{where}: the block exited with {done.returncode}:\n"
                             f"{block.text}\nprinted:\n{printed}")
        else:
            case.assertIsNotNone(printed, f"{where}: output before any run block")
            missing = missing_lines(block.text, printed, home)
            case.assertEqual(missing, [], f"{where}: not printed by the block before it:\n{printed}")


class Documents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="zormkarf-docs-")
        cls.prefix = os.path.join(cls.top, "prefix")
        install(cls.prefix)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def test_every_marked_block_runs_as_written(self):
        for path in OPTS.documents:
            with self.subTest(document=path):
                home = tempfile.mkdtemp(prefix="home-", dir=self.top)
                run_document(self, path, self.prefix, home)


class Markers(unittest.TestCase):
    """The reading of the markers themselves."""

    def test_blocks_are_taken_only_after_a_marker(self):
        text = ("```sh\nnot taken\n```\n<!-- run -->\n```sh\necho a\n```\n"
                "<!-- file: d/x.py -->\n````python\nprint()\n```\n````\n"
                "<!-- run: exit 1 -->\n~~~\nfalse\n~~~\n<!-- output -->\n```\na\n```\n")
        blocks = marked_blocks(text)
        self.assertEqual([(b.kind, b.argument, b.text) for b in blocks],
                         [("run", "", "echo a\n"), ("file", "d/x.py", "print()\n```\n"),
                          ("run", "exit 1", "false\n"), ("output", "", "a\n")])
        self.assertEqual([expected_status(b) for b in blocks if b.kind == "run"], [0, 1])

    def test_a_marker_without_its_block_is_an_error(self):
        for text in ("<!-- run -->\ntext\n", "<!-- run -->\n```sh\nunclosed\n"):
            with self.assertRaises(ValueError):
                marked_blocks(text)
        with self.assertRaises(ValueError):
            expected_status(Block("run", "status 2", "", 1))

    def test_output_lines_match_whole_printed_lines(self):
        printed = "/h/example/a.arf 3300 bins\nrow  spectrum\t\t: x\n"
        self.assertEqual(missing_lines("~/example/a.arf ... bins\nrow spectrum : x\n", printed, "/h"), [])
        self.assertEqual(missing_lines("rowspectrum : x\n", printed, "/h"), ["rowspectrum : x"])
        self.assertEqual(missing_lines("a.arf\n", printed, "/h"), ["a.arf"])
        self.assertEqual(missing_lines("~/example/a.arf 9 bins\n", printed, "/h"),
                         ["~/example/a.arf 9 bins"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("documents", nargs="+")
    OPTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
