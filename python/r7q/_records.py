"""Minutiae records: the Record type, its NumPy arrays, and reading and writing records."""
from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Optional, Sequence, Tuple, Union

import numpy as np

from . import _r7q
from ._errors import ArgumentError

#: dtype of ``Record.minutiae`` and ``Template.minutiae``: pixels of the
#: record's image (origin top-left, y downward), direction in degrees [0, 360)
#: counter-clockwise as displayed, type a MinutiaType value, quality 0..100.
MINUTIA_DTYPE: np.dtype = np.dtype(_r7q._minutia_dtype)
#: dtype of ``Record.cores`` and ``Record.deltas``.
SINGULAR_DTYPE: np.dtype = np.dtype(_r7q._singular_dtype)

FORMATS = ("iso2005", "iso2011", "ansi2004", "ansi2009", "xyt", "t9w")

Source = Union[str, bytes, bytearray, memoryview, "os.PathLike[str]"]

_COLUMNS = ("x", "y", "direction", "type", "quality")


def minutiae_array(values, what: str = "minutiae") -> np.ndarray:
    """Returns ``values`` as a checked C-contiguous array of MINUTIA_DTYPE.

    Takes a structured array with fields x, y and direction (type and quality
    optional: other, 0) or a plain numeric array of shape (n, 3..5) whose
    columns are x, y, direction[, type[, quality]]. Raises ArgumentError naming
    the problem for any other dtype or shape, for non-finite or negative
    coordinates, non-integral positions, types outside 0..2 and qualities
    outside 0..100.
    """
    a = np.asarray(values)
    if a.dtype == MINUTIA_DTYPE and a.ndim == 1:
        src = {n: a[n] for n in _COLUMNS}
        n = a.shape[0]
    elif a.dtype.names is not None:
        if a.ndim != 1:
            raise ArgumentError(f"{what}: a structured array must be 1-D, not of shape {a.shape}")
        missing = [c for c in ("x", "y", "direction") if c not in a.dtype.names]
        if missing:
            raise ArgumentError(f"{what}: the structured array has no field {', '.join(missing)} "
                                f"(fields: {', '.join(a.dtype.names)})")
        src = {n: a[n] for n in _COLUMNS if n in a.dtype.names}
        n = a.shape[0]
    else:
        if a.size == 0 and a.ndim == 1:
            a = a.reshape(0, 3)
        if a.ndim != 2 or not 3 <= a.shape[1] <= 5:
            raise ArgumentError(f"{what}: expected a structured array of MINUTIA_DTYPE or a numeric "
                                f"array of shape (n, 3..5) (x, y, direction, type, quality), "
                                f"not {a.dtype} of shape {a.shape}")
        src = {name: a[:, i] for i, name in enumerate(_COLUMNS[: a.shape[1]])}
        n = a.shape[0]
    out = np.zeros(n, dtype=MINUTIA_DTYPE)
    for name, col in src.items():
        col = np.asarray(col)
        if col.dtype.kind not in "biuf":
            raise ArgumentError(f"{what}: field {name} must be numeric, not {col.dtype}")
        if col.dtype.kind == "f":
            bad = ~np.isfinite(col)
            if bad.any():
                raise ArgumentError(f"{what}: {name} of minutia {int(np.argmax(bad))} is not finite ({col[bad][0]})")
        if name in ("x", "y"):
            if (col < 0).any():
                i = int(np.argmax(col < 0))
                raise ArgumentError(f"{what}: {name} of minutia {i} is negative ({col[i]})")
            if col.dtype.kind == "f" and (col != np.round(col)).any():
                i = int(np.argmax(col != np.round(col)))
                raise ArgumentError(f"{what}: {name} of minutia {i} is not a whole pixel ({col[i]})")
            if (col > np.iinfo(np.int32).max).any():
                i = int(np.argmax(col > np.iinfo(np.int32).max))
                raise ArgumentError(f"{what}: {name} of minutia {i} is too large ({col[i]})")
        elif name == "type":
            if ((col < 0) | (col > 2) | (col != np.round(col))).any():
                i = int(np.argmax((col < 0) | (col > 2) | (col != np.round(col))))
                raise ArgumentError(f"{what}: type of minutia {i} is {col[i]}, not 0 (other), "
                                    f"1 (ridge ending) or 2 (bifurcation)")
        elif name == "quality":
            bad = ((col < 0) | ((col > 100) & (col != 254) & (col != 255)) | (col != np.round(col)))
            if bad.any():
                i = int(np.argmax(bad))
                raise ArgumentError(f"{what}: quality of minutia {i} is {col[i]}, not 0..100 (or 254, 255)")
        if name == "direction":
            out[name] = np.mod(col, 360.0)
        else:
            out[name] = col
    return out


def singular_array(values, what: str) -> np.ndarray:
    """Returns core or delta points as a checked array of SINGULAR_DTYPE (x, y, has_direction, direction)."""
    a = np.asarray(values)
    if a.dtype == SINGULAR_DTYPE and a.ndim == 1:
        a = a.copy()
    elif a.size == 0:
        a = np.zeros(0, dtype=SINGULAR_DTYPE)
    elif a.dtype.names is not None and a.ndim == 1 and {"x", "y"} <= set(a.dtype.names):
        out = np.zeros(a.shape[0], dtype=SINGULAR_DTYPE)
        for name in SINGULAR_DTYPE.names:
            if name in a.dtype.names:
                out[name] = a[name]
        if "direction" in a.dtype.names and "has_direction" not in a.dtype.names:
            out["has_direction"] = True
        a = out
    else:
        raise ArgumentError(f"{what}: expected a structured array of SINGULAR_DTYPE, not {a.dtype} of shape {a.shape}")
    for name in ("x", "y", "direction", "direction_2", "direction_3"):
        if not np.isfinite(a[name]).all():
            raise ArgumentError(f"{what}: a {name} is not finite")
    if (a["x"] < 0).any() or (a["y"] < 0).any():
        raise ArgumentError(f"{what}: a position is negative")
    return a


@dataclass(eq=False)
class Record:
    """One finger view of a minutiae record in the common form every format is read into.

    ``minutiae`` is a NumPy structured array of MINUTIA_DTYPE (fields x, y,
    direction, type, quality); ``cores`` and ``deltas`` arrays of
    SINGULAR_DTYPE. ``width`` and ``height`` are the image size in the record's
    pixels (0: not stated), ``ppi_x`` and ``ppi_y`` its resolution, ``ppcm_x``
    and ``ppcm_y`` the resolution as ISO and ANSI records state it (pixels per
    cm, 0: none stated; when set, positions scale by it). ``format``
    is the format it was read from (or is to be written as), ``view`` and
    ``views`` its position in a multi-view record, ``view_number`` the view
    number the record gives it; ``amendment1`` marks an ANSI 2009 record of the
    2010 amendment. Qualities are 0..100, or 254 (not reported) and 255 (not
    computed) where ISO 2011 and ANSI 2009 have them. Records pickle, and compare
    equal when every field and array is equal.
    """

    minutiae: np.ndarray = field(default_factory=lambda: np.zeros(0, dtype=MINUTIA_DTYPE))
    width: int = 0
    height: int = 0
    ppi_x: int = 500
    ppi_y: int = 500
    format: str = "unknown"
    view: int = 0
    views: int = 1
    finger_position: int = 0
    impression_type: int = 0
    finger_quality: int = 0
    ppcm_x: int = 0
    ppcm_y: int = 0
    view_number: int = 0
    amendment1: bool = False
    cores: np.ndarray = field(default_factory=lambda: np.zeros(0, dtype=SINGULAR_DTYPE))
    deltas: np.ndarray = field(default_factory=lambda: np.zeros(0, dtype=SINGULAR_DTYPE))

    def __post_init__(self) -> None:
        self.minutiae = minutiae_array(self.minutiae)
        self.cores = singular_array(self.cores, "cores")
        self.deltas = singular_array(self.deltas, "deltas")

    def __len__(self) -> int:
        """The number of minutiae."""
        return int(self.minutiae.shape[0])

    def __eq__(self, other: object) -> bool:
        """True when ``other`` is a Record with equal fields and arrays."""
        if not isinstance(other, Record):
            return NotImplemented
        scalars = ("width", "height", "ppi_x", "ppi_y", "format", "view", "views", "finger_position",
                   "impression_type", "finger_quality", "ppcm_x", "ppcm_y", "view_number", "amendment1")
        return (all(getattr(self, s) == getattr(other, s) for s in scalars)
                and all(np.array_equal(getattr(self, a), getattr(other, a))
                        for a in ("minutiae", "cores", "deltas")))

    def __repr__(self) -> str:
        return (f"Record(format={self.format!r}, {len(self)} minutiae, image {self.width}x{self.height}, "
                f"ppi {self.ppi_x}x{self.ppi_y}, view {self.view} of {self.views})")


def _format_code(fmt: Optional[str], allow_auto: bool) -> int:
    """The library's Format value of a format name ("auto" only when reading)."""
    if fmt is None or (allow_auto and fmt == "auto"):
        return 0
    if not isinstance(fmt, str):
        raise TypeError(f"format must be a str, not {type(fmt).__name__}")
    name = fmt.lower()
    if name not in FORMATS:
        allowed = ("auto, " if allow_auto else "") + ", ".join(FORMATS)
        raise ArgumentError(f"unknown record format {fmt!r} (use one of: {allowed})")
    return FORMATS.index(name) + 1


def _convention_code(convention: str) -> int:
    if convention not in ("nist", "m1"):
        raise ArgumentError(f"unknown .xyt convention {convention!r} (use 'nist' or 'm1')")
    return 0 if convention == "nist" else 1


def _source_bytes(source: Source) -> Tuple[bytes, Optional[str]]:
    """The bytes of a record given as bytes-like data or as a path, and the path's text."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return bytes(source), None
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        with open(path, "rb") as f:
            return f.read(), path
    raise TypeError(f"source must be a path (str or os.PathLike) or bytes, not {type(source).__name__}")


def _path_text(path: Optional[str]) -> str:
    """A path as messages show it: bytes that are not UTF-8 as U+FFFD, as the tool prints them."""
    return "" if path is None else os.fsencode(path).decode("utf-8", "replace")


def read_record(source: Source, format: str = "auto", view: int = 0,
                image: Optional[Tuple[int, int]] = None, ppi: Optional[int] = None,
                xyt_convention: str = "nist", two_degree_units: bool = False) -> Record:
    """Reads one finger view of a minutiae record.

    ``source`` is a path (str or os.PathLike) or the record's bytes. ``format``
    is ``"auto"`` (told from the content) or one of FORMATS. ``view`` picks
    the 0-based finger view of a multi-view record. ``image`` is the
    ``(width, height)`` of the image, required for .xyt (which has no header)
    and used for a T9W template without a stated size; ``ppi`` the .xyt
    resolution (default 500). ``xyt_convention`` is ``"nist"`` (NBIS default:
    origin bottom-left, angles pointing away from the minutia) or ``"m1"``;
    ``two_degree_units`` reads .xyt angles written in 2-degree units.

    Raises FormatError (with the library's reason naming the field and
    offset) for bytes that are not a record, ArgumentError for bad options,
    OSError when a path cannot be read. A record without minutiae reads.
    """
    data, path = _source_bytes(source)
    if image is None:
        width = height = 0
    else:
        try:
            width, height = (int(v) for v in image)
        except (TypeError, ValueError):
            raise ArgumentError(f"image must be a (width, height) pair, not {image!r}") from None
        if width <= 0 or height <= 0:
            raise ArgumentError(f"image size {width}x{height} is not positive")
        # Every format states a size in 16 bits (the tool's --image takes the same).
        if width > 65535 or height > 65535:
            raise ArgumentError(f"image size {width}x{height} is beyond 65535x65535")
    if ppi is not None and int(ppi) <= 0:
        raise ArgumentError(f"ppi {ppi} is not positive")
    if ppi is not None and int(ppi) > 2 ** 31 - 1:
        raise ArgumentError(f"ppi {ppi} is out of range")
    if not isinstance(view, int) or view < 0:
        raise ArgumentError(f"view must be a non-negative int, not {view!r}")
    return _r7q._read_record(data, _format_code(format, True), view, width, height,
                             0 if ppi is None else int(ppi), _convention_code(xyt_convention),
                             bool(two_degree_units), _path_text(path))


def write_record(record: Union[Record, Sequence[Record]], format: Optional[str] = None,
                 path: Optional[Union[str, "os.PathLike[str]"]] = None, xyt_convention: str = "nist",
                 two_degree_units: bool = False, amendment1: bool = False) -> bytes:
    """Writes a record in ``format`` (default ``record.format``) and returns its bytes.

    ``record`` is one Record, or a list of Records written as the views of
    one multi-view record. With ``path`` the bytes are also written to that
    file. ``xyt_convention`` and ``two_degree_units`` choose the .xyt
    convention and angle unit; ``amendment1`` writes ANSI 2009 as the 2010
    amendment's version. Values the format cannot hold (a position beyond
    its range or outside the image, too many minutiae) raise ArgumentError
    naming the field.
    """
    views = [record] if isinstance(record, Record) else list(record) if isinstance(record, (list, tuple)) else None
    if not views or not all(isinstance(v, Record) for v in views):
        raise TypeError(f"record must be an r7q.Record or a non-empty list of them, not {type(record).__name__}")
    fmt = views[0].format if format is None else format
    data = _r7q._write_record(views, _format_code(fmt, False), _convention_code(xyt_convention),
                              bool(two_degree_units), bool(amendment1))
    if path is not None:
        with open(os.fspath(path), "wb") as f:
            f.write(data)
    return data


def detect_format(data: Source) -> str:
    """The format the bytes (or the file) look like, or ``"unknown"`` (no full check)."""
    raw, _ = _source_bytes(data)
    return _r7q._detect_format(raw)
