"""Exceptions: every failure of the library as an ``r7q.Error`` with its one-line reason."""
from __future__ import annotations

from typing import Optional


class Error(Exception):
    """A failure reported by the library.

    ``reason`` is the library's one-line reason (it names the field, offset or
    value that was wrong); ``status`` the library's status code, or None for a
    failure found by this package before calling the library.
    """

    def __init__(self, reason: str, status: Optional[int] = None) -> None:
        super().__init__(reason)
        self.reason = reason
        self.status = status

    def __reduce__(self):
        return (type(self), (self.reason, self.status))


class ArgumentError(Error, ValueError):
    """An argument or option outside its range (a flavor, a count, an angle, an array's values)."""


class FormatError(Error, ValueError):
    """Bytes that do not form a record of the format they claim, or whose format cannot be told."""


class TemplateError(Error, ValueError):
    """Bytes that do not form a whole R7Q template."""


class ChecksumError(TemplateError):
    """A template whose stored checksum disagrees with its bytes."""


class FlavorError(Error, ValueError):
    """A template of another flavor or kind than the call needs (a gallery given as probe, ...)."""


class EmptyError(Error, ValueError):
    """Nothing to work on: a record without minutiae, a gallery without templates."""


class UnsupportedError(Error):
    """A valid input that the library cannot handle."""


class FileError(Error, OSError):
    """A file that could not be read or written."""


class OutOfMemoryError(Error, MemoryError):
    """An allocation of the library failed."""


class LibraryError(Error):
    """Any other failure status of the library (the core matcher's and converter's codes)."""


# Status codes of the library's integrator layer (r7q/status.h).
_BY_STATUS = {
    -1001: ArgumentError,
    -1002: FormatError,
    -1003: ChecksumError,
    -1004: FlavorError,
    -1005: FlavorError,
    -1006: FormatError,
    -1007: UnsupportedError,
    -1008: FileError,
    -1009: OutOfMemoryError,
    -1010: EmptyError,
}


def _make(status: int, reason: str, template: bool = False) -> Error:
    """The exception for a status; ``template`` tells that bytes were read as a template."""
    cls = _BY_STATUS.get(status, LibraryError)
    if template and cls is FormatError:
        cls = TemplateError
    return cls(reason, status)
