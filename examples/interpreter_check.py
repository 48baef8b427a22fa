"""What an example script does when the python3 that started it lacks numpy.

The scripts here need numpy, and a python3 first on PATH (pyenv's, a virtual environment) often
lacks Debian's. Like the companions' commands they then end with status 1, naming an interpreter
that has it and the command to run, instead of a bare traceback. The interpreter is found by the
companions' own module, tools/aratio_tools/interpreter.py, loaded from its file since the package
is not on these scripts' import path. Only the standard library is used here.

    try:
        import numpy as np
    except ModuleNotFoundError as missing:
        from interpreter_check import exit_naming_an_interpreter
        exit_naming_an_interpreter(__file__, missing)
"""

from __future__ import annotations

import importlib.util
import os
import sys
from typing import NoReturn

CHECKOUT = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
FINDER = os.path.join(CHECKOUT, "tools", "aratio_tools", "interpreter.py")


def exit_naming_an_interpreter(script: str, missing: ModuleNotFoundError) -> NoReturn:
    """End the process with status 1 and a message naming a python3 that has numpy."""
    spec = importlib.util.spec_from_file_location("interpreter", FINDER)
    assert spec is not None and spec.loader is not None
    interpreter = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(interpreter)
    sys.exit(interpreter.missing_module_message(os.path.basename(script), sys.argv[0], missing.name, ("numpy",)))
