"""The installed commands run with the interpreter found at configure time and find aratio."""

import os
import subprocess

import pytest

from conftest import write_waveform


@pytest.fixture
def installed(tmp_path):
    build = os.environ.get("ARATIO_BUILD_DIR")
    cmake = os.environ.get("CMAKE_COMMAND", "cmake")
    if not build:
        pytest.skip("ARATIO_BUILD_DIR does not name a configured build")
    prefix = tmp_path / "prefix"
    process = subprocess.run([cmake, "--install", build, "--prefix", str(prefix)], capture_output=True, timeout=300)
    assert process.returncode == 0, process.stderr
    return prefix / "bin"


def test_installed_commands_run_beside_aratio(installed, tmp_path):
    # aratio-convert is built (and installed) where libmseed is found.
    converter = ["aratio-convert"] if os.path.exists(os.path.join(os.environ["ARATIO_BUILD_DIR"], "aratio-convert")) else []
    assert sorted(os.listdir(installed)) == sorted(["aratio", "aratio-batch", "aratio-plot", "aratio-stack", *converter])
    # Run as a user would: by their own first line, with no PYTHONPATH help and a PATH that
    # holds no aratio, so the batch must use the one installed beside it.
    environment = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "ARATIO_EXE")}
    environment["PATH"] = "/usr/bin:/bin"
    for command in ("aratio-plot", "aratio-batch", "aratio-stack"):
        process = subprocess.run([installed / command, "--help"], capture_output=True, env=environment, timeout=120)
        assert process.returncode == 0, process.stderr
        assert process.stdout.startswith(f"usage: {command}".encode())

    rows = 64
    write_waveform(tmp_path / "a.txt", [i * 0.01 for i in range(rows)], [[1.0 + (i % 3), 2.0, 3.0] for i in range(rows)])
    write_waveform(tmp_path / "b.txt", [i * 0.01 for i in range(rows)], [[2.0 + (i % 5), 1.0, 3.0] for i in range(rows)])
    (tmp_path / "m.csv").write_text("name,file1,file2\npair,a.txt,b.txt\n")
    process = subprocess.run(
        [installed / "aratio-batch", tmp_path / "m.csv", "-o", tmp_path / "out", "--plot"],
        capture_output=True, env=environment, timeout=300,
    )  # fmt: skip
    assert process.returncode == 0, process.stderr
    assert (tmp_path / "out" / "pair" / "ARatio.csv").is_file()
    assert (tmp_path / "out" / "pair" / "ARatio.png").is_file()
    assert "table written" in (tmp_path / "out" / "summary.csv").read_text()

    table = tmp_path / "out" / "pair" / "ARatio.csv"
    process = subprocess.run(
        [installed / "aratio-stack", table, table, "-o", tmp_path / "stack.csv", "--grid", "1,40,30"],
        capture_output=True, env=environment, timeout=300,
    )  # fmt: skip
    assert process.returncode == 0, process.stderr
    assert process.stdout.startswith(b"component,f0_hz,a0,f0_median_hz,f0_sigma_ln,n\n")
    process = subprocess.run([installed / "aratio-stack", table, "-o", table], capture_output=True, env=environment)
    assert process.returncode == 2 and b"names an input" in process.stderr
