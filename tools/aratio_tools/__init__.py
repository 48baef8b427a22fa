"""Companion tools for aratio: reading its ratio table, smoothing, plotting and batch runs."""

from __future__ import annotations

from typing import TYPE_CHECKING

# The spectral engine (aratio_tools.engine over the compiled aratio_tools._engine, built where
# pybind11-dev and python3-dev are installed), loaded at its first use: the commands that do
# not use it neither load nor need it.
__all__ = [
    "Amplification",
    "ConversionError",
    "RatioTable",
    "Recording",
    "RunError",
    "RunOutcome",
    "Stack",
    "amplification",
    "amplitude_spectra",
    "konno_ohmachi",
    "ratio_table",
    "read_recording",
    "read_waveform",
    "run_pair",
    "stack",
]

if TYPE_CHECKING:
    from aratio_tools.engine import (
        Amplification,
        ConversionError,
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


def __getattr__(name: str) -> object:
    if name in __all__:
        from aratio_tools import engine

        return getattr(engine, name)
    raise AttributeError(f"module 'aratio_tools' has no attribute {name!r}")
