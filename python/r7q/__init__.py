"""r7q: fingerprint and palm-print minutiae templates, matching and search.

The package binds the r7q library's integrator layer (the library is linked
into the extension module ``r7q._r7q``)::

    import r7q
    probe = r7q.convert(r7q.read_record("101_1.xyt", image=(388, 374)), r7q.Flavor.ROT360, probe=True)
    gallery = r7q.convert(r7q.read_record("101_2.ist"), "360")
    result = r7q.match(probe, gallery)
    print(result.score, result.fmr)

Every failure raises an :class:`r7q.Error` subclass whose message is the
library's one-line reason. The GIL is released while the library converts
and matches, and the batch calls run on every core of the process.
"""
from __future__ import annotations

from . import _r7q
from ._errors import (ArgumentError, ChecksumError, EmptyError, Error, FileError, FlavorError, FormatError,
                      LibraryError, OutOfMemoryError, TemplateError, UnsupportedError)
from ._records import (FORMATS, MINUTIA_DTYPE, SINGULAR_DTYPE, Record, detect_format, read_record, write_record)
from ._types import Flavor, Kind, MinutiaType
from ._r7q import Alignment, MatchResult, Template, default_threads, status_text, to_t9w
from ._search import Candidate, Gallery, GalleryBuilder, PackWriter, score_matrix, write_pack
from ._store import GalleryStore
from ._calibration import FmrFeatures, estimate_fmr, fmr_features, threshold_for_fmr
from ._evaluation import (FINGER_FLAVORS, det_curve, evaluate, identification_rates, normal_deviate, read_folder,
                          summarize_verification)

__version__ = _r7q.version()["text"]


def version() -> dict:
    """The loaded library's version: ``{"library": (6, 6, 0), "template_format": (6, 6), "text": "6.6.0"}``."""
    return _r7q.version()


def convert(record: Record, flavor, probe: bool = False, **options) -> Template:
    """Converts a record into a template of ``flavor`` (a gallery, or a probe with ``probe=True``).

    Options (keyword only; the defaults are what saying nothing means):
    ``max_minutiae`` (None: the flavor's limit; else 3..limit),
    ``rotation_offset`` (degrees, -180..180, default 0),
    ``rotation_uncertainty`` (degrees 0..189; None: unknown, every rotation is
    searched), ``image`` ((width, height); None: the size the record states).

    The GIL is released while converting. Raises ArgumentError for an option
    out of range, EmptyError for a record without minutiae where one is
    needed, and TypeError for arguments of the wrong type.
    """
    return _r7q.convert(record, flavor, probe, **options)


def convert_many(records, flavor, probe: bool = False, threads=None, **options) -> list:
    """Converts many records at once on ``threads`` threads (None: every core); returns a list of Templates.

    Takes the options of :func:`convert`. A failure raises the exception of
    the first record that failed, naming its index.
    """
    return _r7q.convert_many(records, flavor, probe, threads=threads, **options)


def match(probe: Template, gallery: Template, **options) -> MatchResult:
    """Matches a probe template with a gallery template of the same flavor.

    Returns a MatchResult with ``.score``, ``.fmr`` (the estimated false
    match rate of the score) and ``.alignment`` (an Alignment for latent_360
    and interleaved_360, else None). Options (keyword only):
    ``max_rotation`` (degrees 0..180; None: the templates' rotation
    uncertainties decide), ``max_gallery_minutiae`` (None: no cap; else
    2..limit), ``region`` ((left, top, right, bottom) percents of the gallery,
    palm_360 only), ``alignment`` (False: skip the alignment record).

    The GIL is released while matching. Raises FlavorError for templates of
    different flavors or a probe and gallery given the wrong way round,
    ArgumentError for an option out of range, TypeError for non-templates.
    """
    return _r7q.match(probe, gallery, **options)


def plot_det(results, path=None, ax=None, title=None):
    """Draws DET curves (FNMR against FMR on normal-deviate axes) with matplotlib; see r7q.plotting.plot_det."""
    from .plotting import plot_det as _plot_det

    return _plot_det(results, path, ax=ax, title=title)


def plot_minutiae(record, ax=None, alignment=None, gallery=None, probe_template=None, gallery_template=None):
    """Draws a print's minutiae, or two prints side by side with a match's mates; see r7q.plotting.plot_minutiae."""
    from .plotting import plot_minutiae as _plot_minutiae

    return _plot_minutiae(record, ax=ax, alignment=alignment, gallery=gallery, probe_template=probe_template,
                          gallery_template=gallery_template)


__all__ = [
    "Alignment", "ArgumentError", "Candidate", "FmrFeatures", "GalleryBuilder", "GalleryStore", "PackWriter",
    "estimate_fmr", "fmr_features", "threshold_for_fmr", "FINGER_FLAVORS", "Gallery", "det_curve", "evaluate",
    "identification_rates", "normal_deviate", "plot_det", "plot_minutiae", "read_folder", "score_matrix",
    "summarize_verification", "write_pack", "ChecksumError", "EmptyError", "Error", "FORMATS", "FileError", "Flavor",
    "FlavorError", "FormatError", "Kind", "LibraryError", "MINUTIA_DTYPE", "MatchResult", "MinutiaType",
    "OutOfMemoryError", "Record", "SINGULAR_DTYPE", "Template", "TemplateError", "UnsupportedError", "convert",
    "convert_many", "default_threads", "detect_format", "match", "read_record", "status_text", "to_t9w", "version",
    "write_record",
]
