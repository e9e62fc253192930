"""Galleries and search: r7q.Gallery, its search, score matrices and gallery stores."""
from __future__ import annotations

import os
import sqlite3
from typing import List, NamedTuple, Optional, Sequence, Union

import numpy as np

from . import _r7q
from ._errors import FormatError, UnsupportedError
from ._types import Flavor

Gallery = _r7q.Gallery
Template = _r7q.Template


class Candidate(NamedTuple):
    """One candidate of a search: the gallery identifier, the score, and the template's position."""

    id: str
    score: float
    index: int


def _gallery_from_state(flavor: int, ids: List[str], templates: List[bytes]) -> Gallery:
    """Rebuilds a pickled in-memory gallery (its templates are validated again)."""
    return Gallery([Template.from_bytes(t, flavor=flavor, kind="gallery") for t in templates], ids, flavor)


def _search(self: Gallery, probes, top_k: Optional[int] = 10, max_fmr: Optional[float] = None,
            threads: Optional[int] = None, min_score: Optional[float] = None,
            max_rotation: Optional[int] = None, max_gallery_minutiae: Optional[int] = None):
    """Searches the gallery with one probe Template or a sequence of them.

    Returns, for one probe, a list of Candidate (id, score, index), best
    first, equal scores by identifier; for a sequence, one such list per
    probe. ``top_k`` candidates per probe (None or 0: all that pass);
    ``min_score`` drops lower scores; ``max_fmr`` keeps candidates whose
    estimated false match rate is at most that (refused with
    UnsupportedError while the library's search does not apply it);
    ``threads`` (None: every core). ``max_rotation`` and
    ``max_gallery_minutiae`` are the options of :func:`r7q.match`.

    The GIL is released during the search. Raises FlavorError for probes of
    another flavor or gallery templates given as probes.
    """
    return self._search(probes, top_k, min_score, max_fmr, threads, max_rotation, max_gallery_minutiae)


def _from_store(path: Union[str, "os.PathLike[str]"], flavor) -> Gallery:
    """A gallery of one flavor's templates from an ``r7q enroll`` store (SQLite, schema version 1).

    Reads ``templates(id, flavor, template)`` with the sqlite3 module, read
    only, ordered by identifier; every template is validated. Raises
    FormatError for a file that is not a gallery store, UnsupportedError for
    another schema version.
    """
    f = Flavor.parse(flavor)
    p = os.fspath(path)
    if not os.path.isfile(p):
        raise FileNotFoundError(p)
    try:
        con = sqlite3.connect(f"file:{p}?mode=ro", uri=True)
    except sqlite3.Error as e:
        raise FormatError(f"{p}: {e}") from None
    try:
        app, = con.execute("PRAGMA application_id").fetchone()
        version, = con.execute("PRAGMA user_version").fetchone()
        if app != 0x52375131:
            raise FormatError(f"{p}: not a gallery store (application_id {app:#x})")
        if version != 1:
            raise UnsupportedError(f"{p}: gallery store version {version}; this package reads version 1")
        rows = con.execute("SELECT id, template FROM templates WHERE flavor = ? ORDER BY id", (int(f),)).fetchall()
    except sqlite3.Error as e:
        raise FormatError(f"{p}: {e}") from None
    finally:
        con.close()
    templates = [Template.from_bytes(t, flavor=f, kind="gallery") for _, t in rows]
    return Gallery(templates, [i for i, _ in rows], f)


def _save(self: Gallery, path: Union[str, "os.PathLike[str]"]) -> None:
    """Writes the gallery as a pack file (a temporary file in the same folder, renamed into place)."""
    self._save(os.fspath(path))


def _open(path: Union[str, "os.PathLike[str]"], check_templates: bool = True, verify_checksum: bool = False) -> Gallery:
    """Maps a pack file read-only and checks its header, sizes and (unless told not to) every template.

    ``verify_checksum`` also checks the checksum of the whole body (reads
    every byte). Raises FileError, FormatError or ChecksumError naming the
    problem.
    """
    return _r7q.Gallery._open(os.fspath(path), check_templates, verify_checksum)


def _getitem(self: Gallery, index: int) -> Template:
    """A copy of template ``index`` of the gallery."""
    return self.template(index)


def score_matrix(probes: Sequence[Template], galleries: Union[Gallery, Sequence[Template]],
                 threads: Optional[int] = None, max_rotation: Optional[int] = None,
                 max_gallery_minutiae: Optional[int] = None) -> np.ndarray:
    """Scores of every probe against every gallery template as a float32 array (len(probes), len(galleries)).

    ``galleries`` is a Gallery or a sequence of gallery Templates of the
    probes' flavor. The library fills the array directly on ``threads``
    threads (None: every core) with the GIL released.
    """
    return _r7q._score_matrix(probes, galleries, threads, max_rotation, max_gallery_minutiae)


def write_pack(path: Union[str, "os.PathLike[str]"], templates: Sequence[Template], ids: Optional[Sequence] = None,
               flavor=None) -> None:
    """Writes gallery templates and their identifiers as a pack file (see Gallery.open)."""
    _r7q._write_pack(os.fspath(path), templates, ids, flavor)


# The Python-side members of the extension's Gallery type.
_r7q.Gallery._open = _r7q.Gallery.open
_r7q.Gallery._save = _r7q.Gallery.save
Gallery.open = staticmethod(_open)
Gallery.from_store = staticmethod(_from_store)
Gallery.search = _search
Gallery.save = _save
Gallery.__getitem__ = _getitem
