"""Galleries and search: r7q.Gallery, its search, score matrices and gallery stores."""
from __future__ import annotations

import os
from typing import List, NamedTuple, Optional, Sequence, Union

import numpy as np

from . import _r7q
from ._store import from_store as _from_store

Gallery = _r7q.Gallery
GalleryBuilder = _r7q.GalleryBuilder
Template = _r7q.Template


class PackWriter(_r7q.PackWriter):
    """Writes a pack file one template at a time (the library's streaming pack writer).

    The bytes go to a temporary file in the target's folder; :meth:`finish`
    (or leaving a ``with`` block normally) writes the index, the identifiers
    and the header, syncs and renames the file into place, so that an older
    file at ``path`` stays whole until then and after any failure. Leaving a
    ``with`` block by an exception, or :meth:`abort`, drops the temporary
    file. ``check_templates=False`` trusts the bytes given (a Template is
    always whole); ``sync=False`` skips the fsyncs. Memory grows only with
    the index and the identifiers (12 bytes plus the identifier per
    template). The pack's checksum is written by the library; open the file
    with ``Gallery.open(path, verify_checksum=True)`` to check it.
    """

    def __init__(self, path: Union[str, "os.PathLike[str]"], flavor, check_templates: bool = True,
                 sync: bool = True) -> None:
        """Creates the temporary file of a pack of ``flavor`` at ``path`` (FileError if the folder is not writable)."""
        super().__init__(os.fsencode(path), flavor, check_templates, sync)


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
    ``min_score`` drops lower scores; ``max_fmr`` (a rate in (0, 1]; None or
    1: no limit) keeps only candidates whose estimated false match rate (that
    of :func:`r7q.estimate_fmr` with the two templates, as :func:`r7q.match`
    reports it) is at most that: the library's search applies it before the
    top K is taken, so the result is the top K of the candidates that pass.
    ``threads`` (None: every core). ``max_rotation`` and
    ``max_gallery_minutiae`` are the options of :func:`r7q.match`.

    The GIL is released during the search. Raises FlavorError for probes of
    another flavor or gallery templates given as probes.
    """
    return self._search(probes, top_k, min_score, max_fmr, threads, max_rotation, max_gallery_minutiae)


def _save(self: Gallery, path: Union[str, "os.PathLike[str]"]) -> None:
    """Writes the gallery as a pack file (a temporary file in the same folder, renamed into place)."""
    self._save(os.fsencode(path))


def _open(path: Union[str, "os.PathLike[str]"], check_templates: bool = True, verify_checksum: bool = False) -> Gallery:
    """Maps a pack file read-only and checks its header, sizes and (unless told not to) every template.

    ``verify_checksum`` also checks the checksum of the whole body (reads
    every byte). Raises FileError, FormatError or ChecksumError naming the
    problem.
    """
    return _r7q.Gallery._open(os.fsencode(path), check_templates, verify_checksum)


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
    _r7q._write_pack(os.fsencode(path), templates, ids, flavor)


# The Python-side members of the extension's Gallery type.
_r7q.Gallery._open = _r7q.Gallery.open
_r7q.Gallery._save = _r7q.Gallery.save
Gallery.open = staticmethod(_open)
Gallery.from_store = staticmethod(_from_store)
Gallery.search = _search
Gallery.save = _save
Gallery.__getitem__ = _getitem
