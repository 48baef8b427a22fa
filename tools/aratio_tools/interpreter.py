"""Which Python 3 has the packages, for a script started by one that lacks them.

A python3 first on PATH (pyenv, a virtual environment) often lacks Debian's numpy and
matplotlib, which live in /usr/bin/python3. The in-tree scripts then name an interpreter that
has them, instead of a bare traceback: the one a configured build of this checkout found (its
build directory records it in tools/python-interpreter.txt), else Debian's own. Only the
standard library is used here, since numpy is what may be missing.
"""

from __future__ import annotations

import glob
import os
import subprocess
import sys

DEBIAN_PYTHON = "/usr/bin/python3"
RECORD = os.path.join("tools", "python-interpreter.txt")


def candidates(checkout: str) -> list[str]:
    """The interpreters recorded by the checkout's configured builds, then Debian's."""
    found = []
    for record in sorted(glob.glob(os.path.join(glob.escape(checkout), "build*", RECORD))):
        try:
            with open(record, encoding="utf-8") as stream:
                path = stream.read().strip()
        except OSError:
            continue
        if path:
            found.append(path)
    found.append(DEBIAN_PYTHON)
    return list(dict.fromkeys(found))


def has_modules(python: str, modules: tuple[str, ...]) -> bool:
    try:
        process = subprocess.run(
            [python, "-c", "import " + ", ".join(modules)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120,
        )  # fmt: skip
    except (OSError, subprocess.SubprocessError):
        return False
    return process.returncode == 0


def missing_module_message(tool: str, script: str, missing: str | None, modules: tuple[str, ...]) -> str:
    """What to tell the user when this interpreter cannot import a module the tool needs."""
    checkout = os.path.dirname(os.path.dirname(os.path.realpath(script)))
    lacks = f"{tool}: {sys.executable} lacks the module {missing}"
    for python in candidates(checkout):
        if python != sys.executable and has_modules(python, modules):
            return f"{lacks}; {python} has the packages, run: {python} {script}"
    packages = " ".join("python3-" + module for module in modules)
    return f"{lacks}, and so does {DEBIAN_PYTHON}; on Debian: apt-get install {packages}, then run: {DEBIAN_PYTHON} {script}"
