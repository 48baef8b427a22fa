"""Writing a file so that readers see the old one or the whole new one, and nothing else.

The data go to a temporary file in the target's own directory, which is then renamed over
the target. The temporary file gets a fresh random name and is created exclusively and
without following links: in a directory that others may write to (a shared results
directory), a link planted under a predictable name would otherwise redirect the write into
a file of the planter's choosing. Renaming replaces the target's directory entry, a link
there included, and never writes through it.

Temporary names start with a dot and hold a '~', which no name of a pair may hold.
"""

from __future__ import annotations

import contextlib
import os
import secrets
from collections.abc import Iterator
from typing import BinaryIO

_CREATE = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
_ATTEMPTS = 100


def create_exclusively(name: str, *, dir_fd: int | None = None) -> int:
    """A descriptor of a new file name, never an existing file nor the target of a link.

    The permissions are those of any new file (0666 less the umask), so that results in a
    shared directory stay readable as the user's umask intends.
    """
    return os.open(name, _CREATE, 0o666, dir_fd=dir_fd)


def temporary_name(name: str) -> str:
    return f".{os.path.basename(name)}~{secrets.token_hex(6)}"


@contextlib.contextmanager
def atomic_output(path: str, *, dir_fd: int | None = None) -> Iterator[BinaryIO]:
    """A binary stream whose contents replace path when the block ends without an exception.

    With dir_fd, path is a name in that directory. On an exception the temporary file is
    removed and the target stays as it was.
    """
    directory = os.path.dirname(path)
    for _ in range(_ATTEMPTS):
        temporary = os.path.join(directory, temporary_name(path))
        try:
            descriptor = create_exclusively(temporary, dir_fd=dir_fd)
            break
        except FileExistsError:
            continue
    else:
        raise FileExistsError(f"no free temporary name beside {path}")
    try:
        with os.fdopen(descriptor, "wb") as stream:
            yield stream
            # On the disk before the name: a crash after the rename must not leave an
            # empty or partial file under the target's name.
            stream.flush()
            os.fsync(stream.fileno())
        os.replace(temporary, path, src_dir_fd=dir_fd, dst_dir_fd=dir_fd)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary, dir_fd=dir_fd)
        raise


def write_atomically(path: str | os.PathLike[str], data: bytes | str, *, dir_fd: int | None = None) -> None:
    """Replace path by a file holding data (str is written as UTF-8)."""
    with atomic_output(os.fspath(path), dir_fd=dir_fd) as stream:
        stream.write(data.encode("utf-8") if isinstance(data, str) else data)
