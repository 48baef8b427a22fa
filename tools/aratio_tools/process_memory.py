"""Large pages for the commands that cycle through large arrays.

A survey row or an H/V run decodes, transforms and smooths blocks of megabytes, window after
window. With the allocator's default small pages each fresh block costs a page fault every
4 KiB, and on virtual machines a fault can cost more than the arithmetic done on the page.
glibc's allocator asks the kernel for transparent huge pages when its tunable
glibc.malloc.hugetlb is 1 (glibc 2.35 and later; earlier ones ignore it). Tunables are read
when the process starts, so the command starts its interpreter again, once, with the tunable
added to the ones already set: the same process (the same pid, for signals and for a scheduler
that tracks it), the same arguments and streams. A user who sets the tunable either way
keeps that choice, and a system without glibc or a failed start runs on as it is.
"""

from __future__ import annotations

import os
import sys

TUNABLE = "glibc.malloc.hugetlb"
# The commands whose memory is mostly large arrays made and freed again and again.
LARGE_ARRAY_COMMANDS = frozenset({"aratio-batch", "aratio-hv"})


def tunables_with_huge_pages(current: str | None) -> str | None:
    """GLIBC_TUNABLES with huge pages asked for; None where the current value already decides."""
    if current and any(item.split("=", 1)[0] == TUNABLE for item in current.split(":")):
        return None
    return f"{current}:{TUNABLE}=1" if current else f"{TUNABLE}=1"


def restart_with_huge_pages(command: str) -> None:
    """Start this interpreter again with the tunable set, for the commands that gain from it.

    Returns where nothing is to be done or the start failed; otherwise does not return.
    """
    if command not in LARGE_ARRAY_COMMANDS or not sys.platform.startswith("linux"):
        return
    try:
        library = os.confstr("CS_GNU_LIBC_VERSION") or ""
    except (ValueError, OSError):
        return
    if not library.startswith("glibc "):
        return
    tunables = tunables_with_huge_pages(os.environ.get("GLIBC_TUNABLES"))
    arguments = getattr(sys, "orig_argv", None)
    if tunables is None or not arguments or not sys.executable:
        return
    environment = dict(os.environ)
    environment["GLIBC_TUNABLES"] = tunables
    for stream in (sys.stdout, sys.stderr):
        stream.flush()
    try:
        os.execve(sys.executable, arguments, environment)
    except OSError:
        return
