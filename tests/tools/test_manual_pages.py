"""Every installed command has a manual page that renders cleanly and names every option its --help lists.

The pages are found in doc/ (COMMAND.1.in or COMMAND.1), so that a command's page added there is
checked without a change here; the build is installed into a temporary prefix, and each page is
rendered as installed and compared with the installed command's own --help.
"""

import os
import re
import shutil
import subprocess

import pytest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PAGE_SOURCE = re.compile(r"^(aratio[a-z0-9-]*)\.1(\.in)?$")
# An option as --help and the rendered page write it: a dash or two and a letter, not inside a
# word (aratio-convert, log-log) and not a bare "-" or a negative number.
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][A-Za-z0-9-]*)")


def documented_commands() -> list[str]:
    return sorted({match.group(1) for match in map(PAGE_SOURCE.match, os.listdir(os.path.join(SOURCE, "doc"))) if match})


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    build = os.environ.get("ARATIO_BUILD_DIR")
    cmake = os.environ.get("CMAKE_COMMAND", "cmake")
    if not build:
        pytest.skip("ARATIO_BUILD_DIR does not name a configured build")
    prefix = tmp_path_factory.mktemp("prefix")
    process = subprocess.run([cmake, "--install", build, "--prefix", str(prefix)], capture_output=True, timeout=300)
    assert process.returncode == 0, process.stderr
    return prefix


def render(page) -> str:
    """The page as man shows it, as plain ASCII on lines long enough that no word is hyphenated
    or broken; it fails on any warning of the renderer, for a UTF-8 terminal as for ASCII."""
    groff = shutil.which("groff")
    if groff is None:
        pytest.skip("groff is not installed (Debian: apt-get install groff-base)")
    process = subprocess.run([groff, "-man", "-ww", "-Tutf8", "-z", str(page)], capture_output=True, timeout=120)
    assert process.returncode == 0 and process.stderr == b"", process.stderr.decode(errors="replace")
    process = subprocess.run(
        [groff, "-man", "-ww", "-Tascii", "-rHY=0", "-rLL=300n", "-P-cbou", str(page)],
        capture_output=True, timeout=120,
    )  # fmt: skip
    assert process.returncode == 0 and process.stderr == b"", process.stderr.decode(errors="replace")
    return process.stdout.decode("ascii")


def help_options(command) -> list[str]:
    # Run as a user would: no PYTHONPATH help, a PATH of the system's own directories.
    environment = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "ARATIO_EXE")}
    environment["PATH"] = "/usr/bin:/bin"
    process = subprocess.run([command, "--help"], capture_output=True, env=environment, timeout=120)
    assert process.returncode == 0, process.stderr
    return sorted(set(OPTION.findall(process.stdout.decode())))


def test_every_installed_command_has_its_page_and_every_page_is_installed(installed):
    commands = set(os.listdir(installed / "bin"))
    pages = set(os.listdir(installed / "share" / "man" / "man1"))
    assert {"aratio", "aratio-convert", "aratio-batch", "aratio-plot", "aratio-stack"} <= commands
    assert pages == {f"{command}.1" for command in commands}
    assert pages == {f"{command}.1" for command in documented_commands()}


@pytest.mark.parametrize("command", documented_commands())
def test_the_page_renders_without_warnings_and_names_every_option_of_the_help(installed, command):
    text = render(installed / "share" / "man" / "man1" / f"{command}.1")
    assert f"{command.upper()}(1)" in text
    options = help_options(installed / "bin" / command)
    assert "--help" in options, options
    named = set(OPTION.findall(text))
    missing = [option for option in options if option not in named]
    assert not missing, f"{command}.1 does not document {missing}, which {command} --help lists"


def test_the_check_finds_an_option_that_a_page_leaves_out(installed, tmp_path):
    # The same comparison on a page with one option taken out: it must notice.
    page = (installed / "share" / "man" / "man1" / "aratio-stack.1").read_text()
    assert "\\-\\-grid" in page
    cut = tmp_path / "cut.1"
    cut.write_text(page.replace("\\-\\-grid", "grid"))
    named = set(OPTION.findall(render(cut)))
    options = help_options(installed / "bin" / "aratio-stack")
    assert [option for option in options if option not in named] == ["--grid"]
