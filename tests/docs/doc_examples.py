#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Runs the code examples of the README and of docs/, so that what users copy
works with this build.

Every code block (fenced, or indented by four spaces) is one of:
- a shell block (indented, or fenced as sh/shell/console): its commands run
  in order, one document's blocks in one scratch folder that holds links to
  the tree's samples/, scripts/ and python/ and to the build as build/, with
  the build's tools first on PATH and its GStreamer plugin on the plugin path;
- a C block: compiled against the build's header with warnings as errors
  (a fragment without includes after mervox.h), and linked against the
  library when it has a main;
- a Python block: run with the Python given by --python (the package tests'
  venv), in the same scratch folder;
- or a block that an HTML comment just before it marks:
    <!-- example: tested by NAME[, NAME...] -->  another test runs it (for
        a set-up command, an install or a call across two terminals); each
        NAME must be a test of this build (ctest -N), so the claim is checked;
    <!-- example: run by .ci/run -->  a set-up command: each of its
        commands (split at &&) must appear in .ci/run, which runs them;
    <!-- example: run where PATH exists -->  run as above where PATH (in
        the scratch folder: build/bench/..., say) exists, as it does in CI;
    <!-- example: synopsis -->  a usage line, not a command.
A block of another language without a mark fails the test.

    doc_examples.py --source SRC --build BUILD [--python PY] [--cc CC] [--docs] [FILE...]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARK = re.compile(r"^<!--\s*example:\s*(.*?)\s*-->\s*$")
SHELL = {"sh", "shell", "console", "bash"}


def blocks(path):
    """Yields (line number, language, text, mark) for each code block."""
    lines = open(path, encoding="utf-8").read().split("\n")
    mark = None
    i = 0
    prev_blank = True
    while i < len(lines):
        line = lines[i]
        m = MARK.match(line.strip())
        if m:
            mark = m.group(1)
            i += 1
            continue
        fence = re.match(r"^```\s*([A-Za-z0-9_+-]*)", line)
        if fence:
            lang, start, body = fence.group(1).lower(), i + 1, []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            yield start, lang or "text", "\n".join(body) + "\n", mark
            mark, prev_blank = None, False
            i += 1
            continue
        if prev_blank and line.startswith("    ") and line.strip():
            start, body = i + 1, []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                body.append(lines[i][4:])
                i += 1
            while body and not body[-1].strip():
                body.pop()
            yield start, "sh", "\n".join(body) + "\n", mark
            mark, prev_blank = None, True
            continue
        if line.strip():
            mark = None
        prev_blank = not line.strip()
        i += 1


def test_names(build):
    out = subprocess.run(["ctest", "--test-dir", build, "-N"], capture_output=True, text=True).stdout
    return set(re.findall(r"Test\s+#\d+: (\S+)", out))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--python")
    ap.add_argument("--cc", default="cc")
    ap.add_argument("--docs", action="store_true", help="README.md, python/README.md and docs/*.md of --source")
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    src, build = os.path.abspath(a.source), os.path.abspath(a.build)
    if a.docs:
        docs = os.path.join(src, "docs")
        a.files += [os.path.join(src, "README.md"), os.path.join(src, "python", "README.md")] + sorted(
            os.path.join(docs, f) for f in (os.listdir(docs) if os.path.isdir(docs) else []) if f.endswith(".md"))
    names = None
    failures, ran = [], 0
    env = dict(os.environ)
    env["PATH"] = os.path.join(build, "tools") + os.pathsep + env.get("PATH", "")
    env["GST_PLUGIN_PATH"] = os.path.join(build, "gst") + os.pathsep + env.get("GST_PLUGIN_PATH", "")
    env["LD_LIBRARY_PATH"] = build + os.pathsep + env.get("LD_LIBRARY_PATH", "")
    for doc in a.files:
        rel = os.path.relpath(doc, src)
        scratch = tempfile.mkdtemp(prefix="doc-example-")
        try:
            for d in ("samples", "scripts", "python", "tests"):
                os.symlink(os.path.join(src, d), os.path.join(scratch, d))
            os.symlink(build, os.path.join(scratch, "build"))
            for line, lang, text, mark in blocks(doc):
                where = f"{rel}:{line}"
                if mark == "synopsis":
                    continue
                if mark == "run by .ci/run":
                    ci = open(os.path.join(src, ".ci", "run"), encoding="utf-8").read()
                    for part in re.split(r"\s*&&\s*|\n", text):
                        if part.strip() and part.strip() not in ci:
                            failures.append(f"{where}: marked as run by .ci/run, which lacks: {part.strip()}")
                    continue
                if mark and mark.startswith("tested by"):
                    if names is None:
                        names = test_names(build)
                    wanted = [n.strip() for n in mark[len("tested by"):].split(",") if n.strip()]
                    missing = [n for n in wanted if not any(t == n or t.startswith(n + "/") or
                                                            t.startswith(n + ".") for t in names)]
                    if not wanted or missing:
                        failures.append(f"{where}: marked as tested by {', '.join(missing) or '(nothing)'},"
                                        " which is not a test of this build")
                    continue
                needs = re.fullmatch(r"run where (\S+) exists", mark or "")
                if needs:
                    if not os.path.exists(os.path.join(scratch, needs.group(1))):
                        print(f"{where}: not run ({needs.group(1)} is not built here)")
                        continue
                    mark = "run"
                if mark not in (None, "run"):
                    failures.append(f"{where}: unknown mark '{mark}'")
                    continue
                ran += 1
                if lang in SHELL:
                    cmd = ["sh", "-e", "-c", text]
                elif lang == "python":
                    if not a.python:
                        print(f"{where}: Python example not run (no --python: the package's tests are off)")
                        continue
                    cmd = [a.python, "-c", text]
                elif lang == "c":
                    cfile = os.path.join(scratch, f"example{line}.c")
                    # A fragment (declarations) is compiled with the header it belongs to.
                    open(cfile, "w").write(text if "#include" in text else "#include <mervox.h>\n" + text)
                    cmd = [a.cc, "-std=c99", "-Wall", "-Wextra", "-Werror", "-I", os.path.join(build, "include"),
                           cfile, "-o", cfile[:-2]]
                    cmd += ["-L", build, "-lmervox", "-Wl,-rpath," + build] if "int main" in text else ["-c"]
                else:
                    failures.append(f"{where}: a '{lang}' block with no mark (run, tested by NAME, synopsis)")
                    continue
                try:
                    r = subprocess.run(cmd, cwd=scratch, env=env, capture_output=True, text=True,
                                       timeout=180, stdin=subprocess.DEVNULL)
                except subprocess.TimeoutExpired:
                    failures.append(f"{where}: timed out\n{text}")
                    continue
                if r.returncode != 0:
                    failures.append(f"{where}: exit {r.returncode}\n{text}{r.stdout[-2000:]}{r.stderr[-2000:]}")
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    print(f"doc examples: {ran} run or built, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
