"""Writing a file so that readers see the old one or the whole new one, and nothing else.

The data go to a temporary file in the target's own directory, which is then renamed over
the target. The temporary file gets a fresh random name and is created exclusively and
without following links: in a directory that others may write to (a shared results
directory), a link planted under a predictable name would otherwise redirect the write into
a file of the planter's choosing. Renaming replaces the target's directory entry, a link
there included, and never writes through it.

Temporary names start with a dot and hold a '~', which no name of a pair may hold.

A file the user names on the command line may also be a pipe or a terminal (a FIFO,
/dev/stdout): write_output writes into those, which cannot be replaced.
"""

from __future__ import annotations

import contextlib
import os
import stat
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
    return f".{os.path.basename(name)}~{os.urandom(6).hex()}"


@contextlib.contextmanager
def atomic_output(path: str, *, dir_fd: int | None = None, durable: bool = True) -> Iterator[BinaryIO]:
    """A binary stream whose contents replace path when the block ends without an exception.

    With dir_fd, path is a name in that directory. On an exception the temporary file is
    removed and the target stays as it was. durable=False leaves out syncing the file to the
    disk: readers and a crash of the program still see the old file or the whole new one,
    only a crash of the machine may not.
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
            if durable:
                stream.flush()
                os.fsync(stream.fileno())
        os.replace(temporary, path, src_dir_fd=dir_fd, dst_dir_fd=dir_fd)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary, dir_fd=dir_fd)
        raise


def write_atomically(
    path: str | os.PathLike[str], data: bytes | str, *, dir_fd: int | None = None, durable: bool = True
) -> None:
    """Replace path by a file holding data (str is written as UTF-8)."""
    with atomic_output(os.fspath(path), dir_fd=dir_fd, durable=durable) as stream:
        stream.write(data.encode("utf-8") if isinstance(data, str) else data)


def write_output(path: str | os.PathLike[str], data: bytes | str) -> None:
    """Write data to a file that the user named: into it if it is a pipe or a character device,
    found through links as /dev/stdout is (renaming over one would replace the device's entry,
    not write to it); otherwise replace it as write_atomically does.

    Only for names given by the user: in a directory that others may write to, following a
    link planted there into a device would be the redirected write that write_atomically
    prevents.
    """
    path = os.fspath(path)
    try:
        streaming = _is_stream(os.stat(path).st_mode)
    except OSError:
        streaming = False
    if streaming:
        # Opened without creating anything, and checked again once open: what the name meant
        # a moment ago counts for nothing.
        descriptor = os.open(path, os.O_WRONLY | os.O_NOCTTY | os.O_CLOEXEC)
        with os.fdopen(descriptor, "wb") as stream:
            if _is_stream(os.fstat(descriptor).st_mode):
                stream.write(data.encode("utf-8") if isinstance(data, str) else data)
                return
    write_atomically(path, data)


def _is_stream(mode: int) -> bool:
    return stat.S_ISFIFO(mode) or stat.S_ISCHR(mode)
