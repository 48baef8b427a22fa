"""doc/python.md runs: its python blocks, in order, as a notebook would run them.

Run against the package staged beside its compiled module (ctest's tools.python_doc puts it
first on the path), in a temporary directory that sees the checkout's examples; skipped where
the module or matplotlib is missing.
"""

import pathlib
import re

import numpy as np
import pytest

pytest.importorskip("aratio_tools._engine", reason="the compiled engine is not built here")
pytest.importorskip("matplotlib", reason="the worked example plots with matplotlib")

TOP = pathlib.Path(__file__).resolve().parents[2]


def python_blocks(text):
    return re.findall(r"^```python\n(.*?)^```$", text, flags=re.MULTILINE | re.DOTALL)


def test_the_extraction_finds_each_block_whole():
    text = "intro\n```python\na = 1\n\nb = 2\n```\nprose\n```\nnot python\n```\n```python\nc = 3\n```\n"
    assert python_blocks(text) == ["a = 1\n\nb = 2\n", "c = 3\n"]


def test_the_worked_example_runs_and_finds_the_layers_resonance(tmp_path, monkeypatch, capsys):
    monkeypatch.setenv("MPLBACKEND", "Agg")
    monkeypatch.chdir(tmp_path)
    (tmp_path / "examples").symlink_to(TOP / "examples")
    blocks = python_blocks((TOP / "doc" / "python.md").read_text(encoding="utf-8"))
    assert len(blocks) >= 4
    namespace: dict = {}
    for k, block in enumerate(blocks):
        exec(compile(block, f"doc/python.md, python block {k + 1}", "exec"), namespace)
    st = namespace["st"]
    # 4096 samples in windows of 1024 at 50 %: 7 pairs, each ratio defined over 1-20 Hz.
    assert st.n == 7 and st.skipped == 0
    assert all(2.2 < f0 < 2.8 for f0 in st.f0[:2]) and 4.5 < st.f0[2] < 5.5
    assert all(a0 > 3 for a0 in st.a0)
    assert np.isfinite(st.median).all() and (st.sigma_ln >= 0).all()
    png = (tmp_path / "amplification.png").read_bytes()
    assert png.startswith(b"\x89PNG\r\n\x1a\n") and len(png) > 10000
    printed = capsys.readouterr().out
    assert "BASE SITE 4096 samples at 0.01 s, in counts" in printed
    assert "  2.4902,  0.3764E+01,  0.3764E+01," in printed
    # Nothing is left but the figure (and the examples' link).
    assert sorted(p.name for p in tmp_path.iterdir()) == ["amplification.png", "examples"]
