"""Shared helpers for the companion tools' tests.

ARATIO_EXE names the aratio program to run (ctest passes the one it built); without it the
tests that need the real tool are skipped. ARATIO_TOOLS_DIR names the directory of the
companion commands to run (ctest passes the build's staged package, with its compiled
engine). ARATIO_BUILD_DIR names the configured build that
the tests of the installed commands install into a temporary prefix.
"""

import csv
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import pytest

# The commands as staged beside the compiled engine by the build (ctest names them), else the
# source tree's.
TOOLS = os.environ.get("ARATIO_TOOLS_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools"
)


def tool_command(name):
    """Run a companion command from the source tree with the interpreter running the tests."""
    return [sys.executable, os.path.join(os.path.abspath(TOOLS), name)]


def run_tool(name, *arguments, cwd=None):
    return subprocess.run(
        tool_command(name) + [str(argument) for argument in arguments],
        cwd=cwd,
        capture_output=True,
        timeout=300,
        stdin=subprocess.DEVNULL,
    )


@pytest.fixture
def aratio_exe():
    path = os.environ.get("ARATIO_EXE")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("ARATIO_EXE does not name the aratio program")
    return path


def write_waveform(path, times, components, header="time NS EW UD"):
    """A waveform file as aratio reads it: a header line, then time and three values per row."""
    rows = np.column_stack([np.asarray(times, dtype=float), np.asarray(components, dtype=float)])
    with open(path, "w", encoding="ascii") as stream:
        stream.write(header + "\n")
        np.savetxt(stream, rows, fmt="%.17g")


def write_manifest(path, header, rows):
    """A manifest (any CSV) of a header and rows."""
    with open(path, "w", newline="") as stream:
        writer = csv.writer(stream)
        writer.writerow(header)
        writer.writerows(rows)
    return path


def run_aratio(aratio, directory, name1, name2):
    """One run answering the two prompts on standard input; returns the completed process."""
    return subprocess.run(
        [aratio],
        cwd=directory,
        input=f"{name1}\n{name2}\n".encode(),
        capture_output=True,
        timeout=120,
    )


@pytest.fixture(scope="session")
def installed_bin():
    """The bin directory of `cmake --install` of the configured build, once per session; None
    when no build is named (the in-tree scripts stand in then, where a test allows)."""
    build = os.environ.get("ARATIO_BUILD_DIR")
    if not build:
        yield None
        return
    # Outside pytest's private temporary tree: one test runs the batch as another user.
    prefix = tempfile.mkdtemp(prefix="aratio-installed-")
    try:
        os.chmod(prefix, 0o755)
        process = subprocess.run(
            [os.environ.get("CMAKE_COMMAND", "cmake"), "--install", build, "--prefix", prefix],
            capture_output=True, timeout=300,
        )  # fmt: skip
        assert process.returncode == 0, process.stderr
        yield pathlib.Path(prefix) / "bin"
    finally:
        shutil.rmtree(prefix)


def run_command(installed_bin, name, *arguments, cwd=None, env=None, preexec_fn=None):
    """Run a companion command as installed (by its own first line), else from the source tree."""
    command = [str(installed_bin / name)] if installed_bin is not None else tool_command(name)
    return subprocess.run(
        command + [str(argument) for argument in arguments],
        cwd=cwd, env=env, preexec_fn=preexec_fn, capture_output=True, timeout=300, stdin=subprocess.DEVNULL,
    )  # fmt: skip
