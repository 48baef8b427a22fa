"""The batch guide's recipes for spreading a manifest over machines, run as written on real engines.

The recipes are read from doc/batch.md, between `<!-- recipe: NAME -->` and `<!-- /recipe -->`, so
what runs here is what users copy. Only what the guide leaves for the user to fill in changes:

- `/shared/results`, the shared output directory, becomes a temporary directory; `survey.csv`
  stays as it is, since the recipes run in the directory that holds the manifest.
- GNU parallel: `-S host1,host2,host3` becomes `-S :`, the local machine, as there are no other
  hosts to reach by ssh here. Its HOME is a temporary directory, where it keeps its own files.
- Slurm: the job-array script is submitted with `sbatch --wait` to a single-node cluster started
  by .ci/slurm-cluster.sh.

Each run must leave every pair's files and, once merged (`--merge`), the summary as a
single-machine run (`aratio-batch survey.csv -o other`) does, byte for byte.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

import pytest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))
GUIDE = os.path.join(SOURCE, "doc", "batch.md")
CLUSTER = os.path.join(SOURCE, ".ci", "slurm-cluster.sh")
SHARED = "/shared/results"

# (name, file1, file2): the worked example both ways round and against itself, and two pairs
# that get no table, placed so that they fall into different shards of both recipes.
PAIRS = [
    ("ST01", "base.txt", "site.txt"),
    ("ST02", "site.txt", "base.txt"),
    ("ST03", "base.txt", "base.txt"),
    ("ST04", "base.txt", "site-short.txt"),  # counts differ
    ("ST05", "site.txt", "site.txt"),
    ("ST06", "base.txt", "site.txt"),
    ("ST07", "site.txt", "base.txt"),
    ("ST08", "base.txt", "site.txt"),
    ("ST09", "base.txt", "site-slow.txt"),  # intervals differ
    ("ST10", "site.txt", "base.txt"),
    ("ST11", "base.txt", "site.txt"),
    ("ST12", "site.txt", "base.txt"),
]
NO_TABLE = {"ST04", "ST09"}
PAIR_FILES = ("transcript.txt", "error-report.txt", "ARatio.csv", "amplification.csv")


def recipe(name):
    """The code block the batch guide marks as recipe NAME, without its indentation."""
    with open(GUIDE, encoding="utf-8") as stream:
        text = stream.read()
    found = re.search(rf"<!-- recipe: {re.escape(name)} -->\n(.*?)<!-- /recipe -->", text, re.S)
    assert found, f"doc/batch.md marks no recipe {name!r}"
    lines = found.group(1).strip("\n").split("\n")
    assert all(line.startswith("    ") or not line.strip() for line in lines), f"recipe {name!r} is not one code block"
    return "\n".join(line[4:] for line in lines) + "\n"


def substitute(text, old, new):
    assert old in text, f"the recipe no longer holds {old!r}:\n{text}"
    return text.replace(old, new)


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """aratio and its companions installed as a user would, their bin directory."""
    build = os.environ.get("ARATIO_BUILD_DIR")
    if not build:
        pytest.skip("ARATIO_BUILD_DIR does not name a configured build")
    prefix = tmp_path_factory.mktemp("prefix")
    cmake = os.environ.get("CMAKE_COMMAND", "cmake")
    process = subprocess.run([cmake, "--install", build, "--prefix", str(prefix)], capture_output=True, timeout=300)
    assert process.returncode == 0, process.stderr
    return prefix / "bin"


@pytest.fixture
def survey(tmp_path, installed):
    """A directory holding survey.csv and its files, and the environment the recipes run in."""
    directory = tmp_path / "survey"
    directory.mkdir()
    for name in ("base.txt", "site.txt"):
        shutil.copyfile(os.path.join(SOURCE, "examples", name), directory / name)
    lines = (directory / "site.txt").read_text().splitlines(keepends=True)
    (directory / "site-short.txt").write_text("".join(lines[:-1]))
    slow = [lines[0]] + [f"{row * 0.02:.2f} {line.split(' ', 1)[1]}" for row, line in enumerate(lines[1:])]
    (directory / "site-slow.txt").write_text("".join(slow))
    (directory / "survey.csv").write_text("name,file1,file2\n" + "".join(f"{','.join(pair)}\n" for pair in PAIRS))
    environment = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "ARATIO_EXE")}
    environment["PATH"] = f"{installed}:/usr/bin:/bin"
    return directory, environment


def run(command, directory, environment, timeout=300):
    return subprocess.run(command, cwd=directory, env=environment, capture_output=True, text=True, timeout=timeout)


def expected_status(shards, shard):
    """aratio-batch's status for one shard: 1 when one of its pairs gets no table."""
    return int(any(name in NO_TABLE for position, (name, _, _) in enumerate(PAIRS) if position % shards == shard))


def shard_outputs(shards):
    """What the shards leave in the output directory: a directory per pair, their summaries and
    the summaries' lock files (which stay, empty)."""
    summaries = [f"summary-{k}-of-{shards}.csv" for k in range(shards)]
    return sorted([name for name, _, _ in PAIRS] + summaries + [summary + ".lock" for summary in summaries])


def check_against_single_run(directory, environment, results):
    """The shards' files and merged summary against one aratio-batch over the whole manifest."""
    single = run(["aratio-batch", "survey.csv", "-o", "other"], directory, environment)
    assert single.returncode == 1, single.stderr  # ST04 and ST09 get no table
    other = directory / "other"
    for name, _, _ in PAIRS:
        for file in PAIR_FILES:
            if name in NO_TABLE and file in ("ARatio.csv", "amplification.csv"):
                assert not (results / name / file).exists()
                assert not (other / name / file).exists()
                continue
            assert (results / name / file).read_bytes() == (other / name / file).read_bytes(), f"{name}/{file}"

    alone = (other / "summary.csv").read_text().splitlines()
    assert len(alone) == 1 + len(PAIRS)
    assert (results / "summary.csv").read_bytes() == (other / "summary.csv").read_bytes()
    outcomes = {row.split(",")[0]: row.split(",")[2] for row in alone[1:]}
    assert outcomes["ST04"] == "counts differ" and outcomes["ST09"] == "intervals differ"


def test_gnu_parallel_recipe(survey, tmp_path):
    directory, environment = survey
    if shutil.which("parallel", path=environment["PATH"]) is None:
        pytest.skip("GNU parallel is not installed (Debian: apt-get install parallel)")
    results = tmp_path / "results"
    shards = 3
    command = substitute(recipe("parallel"), SHARED, str(results))
    command = substitute(command, "-S host1,host2,host3", "-S :")
    home = tmp_path / "home"
    home.mkdir()
    environment = dict(environment, HOME=str(home))

    process = run(["bash", "-c", command], directory, environment)
    # GNU parallel's status is the number of jobs that failed: the shards with a table-less pair.
    assert process.returncode == sum(expected_status(shards, shard) for shard in range(shards)) == 2, process.stderr
    # aratio-batch says nothing when its standard error is not a terminal, and neither may parallel.
    assert (process.stdout, process.stderr) == ("", "")
    assert sorted(os.listdir(results)) == shard_outputs(shards)

    merge = run(["bash", "-c", substitute(recipe("merge"), SHARED, str(results))], directory, environment)
    assert merge.returncode == 1, merge.stderr  # ST04 and ST09 have no table
    assert merge.stderr == ""
    check_against_single_run(directory, environment, results)


@pytest.fixture
def slurm_cluster():
    """A single-node Slurm cluster, stopped however the test ends; its SLURM_CONF."""
    # munged wants every directory above its socket open to all for passing through, which
    # pytest's own temporary directories are not.
    cluster = tempfile.mkdtemp(prefix="aratio-slurm-", dir="/tmp")
    # The one node stands for the machines the array spreads over: it is declared with the CPUs
    # that every task asks for, whatever this machine has, so that all tasks run at once and
    # share the output directory as they would on a cluster.
    script = recipe("slurm")
    tasks = int(re.search(r"^#SBATCH --array=0-(\d+)$", script, re.M).group(1)) + 1
    per_task = re.search(r"^#SBATCH --cpus-per-task=(\d+)$", script, re.M)
    cpus_option = ["--cpus", str(tasks * int(per_task.group(1) if per_task else 1))]
    start = subprocess.run(
        [CLUSTER, "start", cluster, *cpus_option, "--owner", str(os.getpid())],
        capture_output=True, text=True, timeout=180, stdin=subprocess.DEVNULL,
    )  # fmt: skip
    try:
        if start.returncode == 77:
            pytest.skip(start.stderr.strip())
        assert start.returncode == 0, start.stderr
        yield os.path.join(cluster, "slurm.conf")
    finally:
        stop = subprocess.run([CLUSTER, "stop", cluster], capture_output=True, text=True, timeout=120)
        print(stop.stderr, file=sys.stderr)
        shutil.rmtree(cluster, ignore_errors=True)


def test_slurm_job_array_recipe(survey, slurm_cluster, tmp_path):
    directory, environment = survey
    results = tmp_path / "results"
    script = substitute(recipe("slurm"), SHARED, str(results))
    shards = int(re.search(r"^#SBATCH --array=0-(\d+)$", script, re.M).group(1)) + 1
    (directory / "job.sh").write_text(script)
    environment = dict(environment, SLURM_CONF=slurm_cluster)

    process = run(["sbatch", "--wait", "job.sh"], directory, environment, timeout=240)
    # sbatch --wait gives the highest status of the array's tasks.
    assert process.returncode == max(expected_status(shards, shard) for shard in range(shards)) == 1, (
        process.stdout + process.stderr
    )
    job = re.fullmatch(r"Submitted batch job (\d+)\n", process.stdout)
    assert job, process.stdout
    # Every task ran, one shard each, and wrote nothing to its output (aratio-batch says nothing
    # when its standard error is not a terminal): no shell or Python complaint.
    logs = {log.name: log.read_text() for log in directory.glob(f"slurm-{job.group(1)}_*.out")}
    assert logs == {f"slurm-{job.group(1)}_{task}.out": "" for task in range(shards)}
    assert sorted(os.listdir(results)) == shard_outputs(shards)

    merge = substitute(recipe("merge"), SHARED, str(results))
    process = run(["bash", "-c", merge], directory, environment)
    assert process.returncode == 1, process.stderr  # ST04 and ST09 have no table
    check_against_single_run(directory, environment, results)
