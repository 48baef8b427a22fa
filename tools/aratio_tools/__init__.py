"""Companion tools for aratio: reading its ratio table, smoothing, plotting and batch runs."""

from __future__ import annotations

# Not typing's TYPE_CHECKING: importing typing takes a while, and a command that starts its
# interpreter again (aratio_tools.process_memory) loads this package first. Type checkers take
# any TYPE_CHECKING as theirs.
TYPE_CHECKING = False

# The spectral engine (aratio_tools.engine over the compiled aratio_tools._engine, built where
# pybind11-dev and python3-dev are installed), loaded at its first use: the commands that do
# not use it neither load nor need it.
__all__ = [
    "HV",
    "Amplification",
    "ConversionError",
    "ConversionIOError",
    "RatioTable",
    "Recording",
    "RunError",
    "RunOutcome",
    "Stack",
    "amplification",
    "amplitude_spectra",
    "hv",
    "konno_ohmachi",
    "ratio_table",
    "read_recording",
    "read_waveform",
    "run_pair",
    "stack",
]

# Single-station H/V (aratio_tools.hv_ratio), on the engine too.
_HV_NAMES = ("HV", "hv")

if TYPE_CHECKING:
    from aratio_tools.engine import (
        Amplification,
        ConversionError,
        ConversionIOError,
        RatioTable,
        Recording,
        RunError,
        RunOutcome,
        Stack,
        amplification,
        amplitude_spectra,
        konno_ohmachi,
        ratio_table,
        read_recording,
        read_waveform,
        run_pair,
        stack,
    )
    from aratio_tools.hv_ratio import HV, hv


def __getattr__(name: str) -> object:
    if name in _HV_NAMES:
        from aratio_tools import hv_ratio

        return getattr(hv_ratio, name)
    if name in __all__:
        from aratio_tools import engine

        return getattr(engine, name)
    raise AttributeError(f"module 'aratio_tools' has no attribute {name!r}")
