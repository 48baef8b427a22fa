"""Files that appear whole or not at all.

The data goes to a new file beside the target, created exclusively under a
name nobody else uses, and is renamed over the target only once it is
complete: a reader never sees a half-written file, and a failure (a full
disk, an interruption) leaves the old file, if any, as it was.
"""

from __future__ import annotations

import os
import secrets


def write_atomically(path: str | os.PathLike[str], data: bytes | str) -> None:
    """Replace path by a file holding data (str is written as UTF-8)."""
    content = data.encode("utf-8") if isinstance(data, str) else data
    target = os.fspath(path)
    directory, name = os.path.split(target)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0)
    while True:
        temporary = os.path.join(
            directory, f".{name}.{secrets.token_hex(6)}.tmp"
        )
        try:
            # 0o666 minus the umask: the permissions a plain open() gives.
            descriptor = os.open(temporary, flags, 0o666)
        except FileExistsError:
            continue
        break
    try:
        with os.fdopen(descriptor, "wb") as stream:
            stream.write(content)
            stream.flush()
            os.fsync(stream.fileno())
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
