"""Gallery stores of the ``r7q`` tool (``r7q enroll``), read with Python's sqlite3, read only."""
from __future__ import annotations

import contextlib
import errno
import os
import sqlite3
import urllib.parse
from typing import Iterator, Optional, Tuple, Union

from . import _r7q
from ._errors import Error, FormatError, TemplateError, UnsupportedError
from ._types import Flavor, FlavorLike

STORE_APPLICATION_ID = 0x52375131  # "R7Q1"
STORE_VERSIONS = (1, 2)

# One flavor's rows, in the order the tool loads them. Version 2 reads the
# flavor's range of the templates table in its (flavor, rid) key order and
# looks each record up by its row number (CROSS JOIN keeps that loop order);
# version 1 has no row numbers and is read in identifier order.
_ROWS = {
    1: "SELECT id, NULL, template FROM templates WHERE flavor = ? ORDER BY id",
    2: "SELECT r.id, t.rid, t.template FROM templates AS t CROSS JOIN records AS r ON r.rid = t.rid "
       "WHERE t.flavor = ?",
}
_COUNT = "SELECT count(*) FROM templates WHERE flavor = ?"


class GalleryStore:
    """A gallery store of ``r7q enroll`` (SQLite, schema version 1 or 2), opened read only.

    The file is opened with SQLite's ``mode=ro`` (nothing is ever written,
    not even a log recovery), or with ``immutable=True`` as a file that
    nobody changes while it is open (no locks taken: only for stores on
    read-only media or copies no writer touches). Opening checks the
    application id and the schema version and runs ``PRAGMA quick_check``,
    as the tool does. A store is a context manager; :meth:`rows` and
    :meth:`templates` stream one flavor's rows without loading the rest.

    Raises FileNotFoundError for a missing file, FormatError for a file that
    is not a gallery store or is damaged, UnsupportedError for another
    schema version.
    """

    def __init__(self, path: Union[str, "os.PathLike[str]"], immutable: bool = False) -> None:
        """Opens the store at ``path`` read only (see the class)."""
        self.path = os.path.abspath(os.fspath(path))
        # With errno and the path, so that the message says what is wrong.
        if os.path.isdir(self.path):
            raise IsADirectoryError(errno.EISDIR, "a folder, not a gallery store", self.path)
        if not os.path.isfile(self.path):
            raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), self.path)
        uri = "file:" + urllib.parse.quote(os.fsencode(self.path)) + ("?immutable=1" if immutable else "?mode=ro")
        try:
            self._con: Optional[sqlite3.Connection] = sqlite3.connect(uri, uri=True, isolation_level=None,
                                                                      check_same_thread=False)
        except sqlite3.Error as e:
            raise FormatError(f"{self.path}: cannot open the gallery store ({e})") from None
        # The tool stores identifiers as the bytes it was given, UTF-8 or
        # not: those that are not come back with surrogate escapes, as
        # Gallery.ids gives them, and go into galleries and packs unchanged.
        self._con.text_factory = lambda b: b.decode("utf-8", "surrogateescape")
        try:
            app, version = self._one("SELECT (SELECT application_id FROM pragma_application_id), "
                                     "(SELECT user_version FROM pragma_user_version)")
            if app != STORE_APPLICATION_ID:
                raise FormatError(f"{self.path}: not an r7q gallery store (application_id {app:#x})")
            if version not in STORE_VERSIONS:
                raise UnsupportedError(f"{self.path}: gallery store version {version}; this package reads "
                                       f"versions {' and '.join(map(str, STORE_VERSIONS))}")
            self.version: int = version
            check, = self._one("PRAGMA quick_check(1)")
            if check != "ok":
                raise FormatError(f"{self.path}: the store is damaged (quick_check: {' '.join(str(check).split())})")
        except BaseException:
            self.close()
            raise

    def _one(self, sql: str, *args):
        """The first row of a query; a database error as FormatError naming the store."""
        if self._con is None:
            raise FormatError(f"{self.path}: the store is closed")
        try:
            return self._con.execute(sql, args).fetchone()
        except sqlite3.Error as e:
            raise FormatError(f"{self.path}: {e}") from None

    def close(self) -> None:
        """Closes the connection (idempotent)."""
        if self._con is not None:
            self._con.close()
            self._con = None

    def __enter__(self) -> "GalleryStore":
        """The store itself."""
        return self

    def __exit__(self, *exc) -> None:
        """Closes the store."""
        self.close()

    def __repr__(self) -> str:
        """The store's path and version."""
        return f"<r7q.GalleryStore {self.path} version {getattr(self, 'version', '?')}>"

    @contextlib.contextmanager
    def snapshot(self) -> Iterator["GalleryStore"]:
        """A read transaction: counts and rows read inside it see one state of the store."""
        if self._con is None:
            raise FormatError(f"{self.path}: the store is closed")
        try:
            self._con.execute("BEGIN")
        except sqlite3.Error as e:
            raise FormatError(f"{self.path}: {e}") from None
        try:
            yield self
        finally:
            if self._con is not None and self._con.in_transaction:
                self._con.execute("COMMIT")

    def count(self, flavor: FlavorLike) -> int:
        """Templates of ``flavor`` in the store."""
        n, = self._one(_COUNT, int(Flavor.parse(flavor)))
        return int(n)

    def rows(self, flavor: FlavorLike) -> Iterator[Tuple[str, bytes]]:
        """Streams ``(id, template bytes)`` of one flavor, in the order the tool loads them.

        The bytes are not checked (see :meth:`templates`); a row whose
        columns have the wrong types raises FormatError naming it. The rows
        come from one read transaction: a writer that commits meanwhile is
        not seen.
        """
        f = Flavor.parse(flavor)
        for _, ident, blob in self._raw_rows(f):
            yield ident, blob

    def _raw_rows(self, f: Flavor) -> Iterator[Tuple[str, str, bytes]]:
        """(label naming the row, id, bytes) of flavor f; column types checked."""
        if self._con is None:
            raise FormatError(f"{self.path}: the store is closed")
        try:
            cursor = self._con.execute(_ROWS[self.version], (int(f),))
            n = 0
            for ident, rid, blob in cursor:
                n += 1
                where = f"{self.path}: row {n} of flavor {f.tool_name}" + (f" (rid {rid})" if rid is not None else "")
                if not isinstance(ident, str) or not isinstance(blob, bytes):
                    raise FormatError(f"{where}: damaged (id {type(ident).__name__}, template "
                                      f"{type(blob).__name__}; text and blob expected)")
                yield f"{where}, record {ident!r}", ident, blob
        except sqlite3.Error as e:
            raise FormatError(f"{self.path}: {e}") from None

    def templates(self, flavor: FlavorLike) -> Iterator[Tuple[str, "_r7q.Template"]]:
        """Streams ``(id, Template)`` of one flavor, each validated (structure, flavor, gallery kind, checksums).

        A damaged template raises TemplateError (ChecksumError, FlavorError)
        naming its row, rid and identifier.
        """
        f = Flavor.parse(flavor)
        for where, ident, blob in self._raw_rows(f):
            try:
                t = _r7q.Template.validate(blob, flavor=f, kind="gallery")
            except Error as e:
                raise type(e)(f"{where}: {e.reason}", e.status) from None
            yield ident, t

    def gallery(self, flavor: FlavorLike) -> "_r7q.Gallery":
        """One flavor's templates as an in-memory Gallery, streamed row by row into the library's builder.

        Every template is checked as :meth:`templates` checks it (the
        builder runs the library's check_template with checksums); a
        damaged one raises naming its row. An empty flavor gives an empty
        Gallery of that flavor.
        """
        f = Flavor.parse(flavor)
        builder = _r7q.GalleryBuilder(f)
        for where, ident, blob in self._raw_rows(f):
            try:
                builder.add(ident, blob)
            except Error as e:
                reason = e.reason
                prefix = f"template {ident!r}: "
                if reason.startswith(prefix):
                    reason = reason[len(prefix):]
                cls = type(e)
                if cls is FormatError:
                    cls = TemplateError
                raise cls(f"{where}: {reason}", e.status) from None
        return builder.finish()


def from_store(path: Union[str, "os.PathLike[str]"], flavor: FlavorLike, immutable: bool = False) -> "_r7q.Gallery":
    """A Gallery of one flavor's templates of an ``r7q enroll`` store (schema version 1 or 2), read only.

    The rows are streamed into the gallery in the order the tool loads them
    (version 2: the (flavor, rid) key; version 1: identifier order), each
    template checked, a damaged one named by its row. See
    :class:`GalleryStore` for ``immutable`` and the errors.
    """
    with GalleryStore(path, immutable=immutable) as store:
        return store.gallery(flavor)
