"""The installed commands run with the interpreter found at configure time and find aratio."""

import math
import os
import subprocess
import sys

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
    assert sorted(os.listdir(installed)) == [
        "aratio", "aratio-batch", "aratio-convert", "aratio-hv", "aratio-plot", "aratio-stack"
    ]
    assert (installed.parent / "share" / "man" / "man1" / "aratio-hv.1").is_file()
    # Run as a user would: by their own first line, with no PYTHONPATH help and a PATH that
    # holds no aratio, so the batch must use the one installed beside it.
    environment = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "ARATIO_EXE")}
    environment["PATH"] = "/usr/bin:/bin"
    for command in ("aratio-plot", "aratio-batch", "aratio-stack", "aratio-hv"):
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

    # aratio-hv computes with the compiled engine, installed where it was built.
    if list((installed.parent / "share" / "aratio" / "python" / "aratio_tools").glob("_engine*.so")):
        rows = 4000
        noise = [[math.sin(0.37 * i * i) + 0.5 * math.cos(1.3 * i), math.cos(0.21 * i * i), math.sin(0.11 * i * i)]
                 for i in range(rows)]
        write_waveform(tmp_path / "noise.txt", [i * 0.01 for i in range(rows)], noise)
        process = subprocess.run(
            [installed / "aratio-hv", tmp_path / "noise.txt", "-o", tmp_path / "hv.csv", "--window", "10"],
            capture_output=True, env=environment, timeout=300,
        )  # fmt: skip
        assert process.returncode == 0, process.stderr
        assert b"windows: 4, 4 used" in process.stdout
        assert (tmp_path / "hv.csv").read_text().startswith("frequency(Hz),median,sigma_ln,minus1,plus1\n")


def test_the_api_of_the_installed_package_gives_the_commands_tables(installed, tmp_path):
    package = installed.parent / "share" / "aratio" / "python"
    if not list((package / "aratio_tools").glob("_engine*.so")):
        pytest.skip("the compiled engine was not built")
    examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "examples")
    base = os.path.join(examples, "mseed", "base.mseed")
    site = [os.path.join(examples, "sac", f"site.BH{c}.sac") for c in "NEZ"]
    # The commands: the recordings converted, then aratio on the pair.
    for name, inputs in (("base.txt", [base]), ("site.txt", site)):
        process = subprocess.run([installed / "aratio-convert", "-o", name, *inputs], cwd=tmp_path, capture_output=True)
        assert process.returncode == 0, process.stderr
    process = subprocess.run([installed / "aratio", "base.txt", "site.txt"], cwd=tmp_path, capture_output=True)
    assert process.returncode == 0, process.stderr
    # The same from the API, under the interpreter the launchers use.
    interpreter = (installed / "aratio-batch").read_text().splitlines()[0].removeprefix("#!").split()
    script = (
        "import sys, aratio_tools as at\n"
        "base = at.read_recording(sys.argv[1])\n"
        "site = at.read_recording(sys.argv[2:5])\n"
        "at.ratio_table(base, site).write('api.csv')\n"
        "try:\n"
        "    at.read_recording(sys.argv[1], start=1e9)\n"
        "except at.ConversionError as error:\n"
        "    print('refused:', error)\n"
    )
    environment = {**os.environ, "PYTHONPATH": str(package)}
    process = subprocess.run([*interpreter, "-c", script, base, *site], cwd=tmp_path, capture_output=True,
                             env=environment, timeout=300)
    assert process.returncode == 0, process.stderr
    assert (tmp_path / "api.csv").read_bytes() == (tmp_path / "ARatio.csv").read_bytes()
    assert process.stdout.startswith(b"refused: ")


def test_the_installed_package_is_compiled_for_its_interpreter(installed):
    package = installed.parent / "share" / "aratio" / "python" / "aratio_tools"
    launcher = (installed / "aratio-batch").read_text().splitlines()[0]
    interpreter = launcher.removeprefix("#!").split()
    # The interpreter's own name for its compiled copies, and the source's size and time as
    # each copy records them: a copy that does not match would be compiled again at each start.
    check = (
        "import importlib.util, pathlib, sys\n"
        "for source in sorted(pathlib.Path(sys.argv[1]).glob('*.py')):\n"
        "    compiled = pathlib.Path(importlib.util.cache_from_source(str(source)))\n"
        "    header = compiled.read_bytes()[8:16] if compiled.exists() else b''\n"
        "    status = source.stat()\n"
        "    expected = (int(status.st_mtime) & 0xFFFFFFFF).to_bytes(4, 'little') + status.st_size.to_bytes(4, 'little')\n"
        "    print(source.name, header == expected)\n"
    )
    process = subprocess.run([*interpreter, "-c", check, package], capture_output=True, text=True, timeout=120)
    assert process.returncode == 0, process.stderr
    lines = process.stdout.splitlines()
    assert "batch.py True" in lines and all(line.endswith(" True") for line in lines), lines


@pytest.mark.parametrize(
    "script",
    [
        "tools/aratio-plot", "tools/aratio-batch", "tools/aratio-stack",
        "examples/make_example.py", "examples/make_events.py", "examples/make_noise.py",
    ],
)  # fmt: skip
def test_in_tree_scripts_under_a_python3_without_numpy_name_one_that_has_it(tmp_path, script):
    # A virtual environment without the system's packages stands for pyenv's python3.
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(tmp_path / "venv")], check=True, timeout=300)
    bare = str(tmp_path / "venv" / "bin" / "python3")
    checkout = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
    process = subprocess.run([bare, os.path.join(checkout, script), "--help"], capture_output=True, timeout=300, cwd=tmp_path)
    assert process.returncode == 1
    message = process.stderr.decode()
    assert "Traceback" not in message and f"{bare} lacks the module numpy" in message
    named = message.split(" has the packages, run: ")[0].rsplit("; ", 1)[1]
    assert subprocess.run([named, "-c", "import numpy, matplotlib"], timeout=300).returncode == 0
    # The command it gives runs.
    command = message.split(" has the packages, run: ")[1].strip().split(" ")
    if "make_example" not in script:  # (running that one would rewrite the example's files)
        assert subprocess.run(command + ["--help"], capture_output=True, timeout=300).returncode == 0


def test_a_record_of_40000_rows_is_read_to_its_end_and_refused_without_a_table(aratio_exe, tmp_path):
    # As doc/aratio.md and aratio(1) state: no row limit while reading; the length is refused afterwards.
    rows = 40000
    write_waveform(tmp_path / "a.txt", [i * 0.01 for i in range(rows)], [[float(i % 7), 1.0, 2.0] for i in range(rows)])
    process = subprocess.run([aratio_exe, "a.txt", "a.txt"], cwd=tmp_path, capture_output=True, timeout=300)
    assert process.returncode == 0 and process.stderr == b""
    assert b" NT1 and DT1=       40000  1.00000000000000002E-002\r\n" in process.stdout
    assert process.stdout.endswith(b"  if NT1.ne.NT2 or DT1.ne.DT2, then stop!!\r\n  NT>2**15 !!!!!\r\n")
    assert not (tmp_path / "ARatio.csv").exists()
