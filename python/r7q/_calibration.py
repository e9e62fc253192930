"""What a score means: the library's estimated false match rate of a score, and thresholds for a target rate."""
from __future__ import annotations

from typing import Union

import numpy as np

from . import _r7q
from ._types import FlavorLike

FmrFeatures = _r7q.FmrFeatures
Template = _r7q.Template

Side = Union[Template, FmrFeatures, int]
Values = Union[float, np.ndarray]


def fmr_features(template: Template) -> FmrFeatures:
    """What the estimate from two templates reads of one: its minutia count and its minutiae's bounding box.

    The spans are in the template's quarter-scale units (4 pixels at 500
    ppi), from the first sample (a probe's samples hold the same minutiae
    turned). Features of a gallery can be computed once and kept: the
    estimate from features equals the estimate from the templates.
    """
    return _r7q.fmr_features(template)


def estimate_fmr(flavor: FlavorLike, score, probe: Side, gallery: Side) -> Values:
    """Estimated false match rate of a score: the fraction of impostor pairs expected to score as high or higher.

    ``probe`` and ``gallery`` are either the two templates (a probe and a
    gallery Template of ``flavor``: the estimate :func:`r7q.match` reports
    as ``.fmr``), their :class:`FmrFeatures`, or the two minutia counts
    (ints: the older estimate from the counts alone, which holds less well
    across sensors). ``score`` is a number or an array of any shape (a float64
    array of the same shape comes back). A score of 0 or less, or NaN,
    gives 1; the result lies in (0, 1] and never rises with the score.

    Raises FlavorError for templates of another flavor or kind (a gallery
    given as probe), TypeError for a mix of forms or non-numeric scores,
    ArgumentError for a negative count. docs/calibration.md tells how well
    the estimate held on prints left out of its fit.
    """
    return _r7q.estimate_fmr(flavor, score, probe, gallery)


def threshold_for_fmr(flavor: FlavorLike, target_fmr, probe: Side, gallery: Side) -> Values:
    """The smallest score whose estimated false match rate is at most ``target_fmr`` for these two sides.

    Accepting pairs scoring at least the threshold keeps the estimated rate
    at or below the target. The sides as for :func:`estimate_fmr`; the
    target a number or an array. A target of 1 or more gives 0 (everything
    is accepted); 0 or less, NaN or below the smallest estimate gives
    +inf (nothing is). The threshold holds for these sides only: compute it
    per pair, or compare :func:`estimate_fmr` with the target.
    """
    return _r7q.threshold_for_fmr(flavor, target_fmr, probe, gallery)
