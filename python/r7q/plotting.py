"""Figures with matplotlib (Agg backend when none is chosen): DET curves and minutiae."""
from __future__ import annotations

import os
from typing import Mapping, Optional, Union

import numpy as np

from . import _r7q


def _pyplot():
    import matplotlib

    if "MPLBACKEND" not in os.environ and matplotlib.get_backend().lower() not in ("agg", "pdf", "svg", "ps"):
        try:
            matplotlib.use("Agg")
        except Exception:  # a backend already in use stays
            pass
    import matplotlib.pyplot as plt

    return plt


def _curves(results) -> dict:
    """{label: (genuine, impostor)} from evaluate()'s result, a {label: (genuine, impostor)} mapping or a pair."""
    if isinstance(results, tuple) and len(results) == 2 and not isinstance(results[0], str):
        return {"scores": results}
    curves = {}
    for name, value in dict(results).items():
        if isinstance(value, Mapping) and "scores" in value:
            curves[name] = (value["scores"]["genuine"], value["scores"]["impostor"])
        elif isinstance(value, Mapping) and ("all" in value or "fvc" in value):
            proto = "all" if "all" in value else "fvc"
            curves[f"{name} ({proto})"] = (value[proto]["scores"]["genuine"], value[proto]["scores"]["impostor"])
        else:
            genuine, impostor = value
            curves[name] = (genuine, impostor)
    return curves


def plot_det(results, path: Optional[Union[str, "os.PathLike[str]"]] = None, ax=None, title: Optional[str] = None):
    """Draws DET curves: FNMR against FMR, both on normal-deviate axes, one curve per entry.

    ``results`` is what :func:`r7q.evaluate` returns (the all-pairs curve of
    each flavor, else the FVC one), a mapping ``{label: (genuine, impostor)}``
    of score arrays, or one ``(genuine, impostor)`` pair. With ``path`` the
    figure is saved there (the format from the suffix: .png, .svg, .pdf).
    Returns the matplotlib Axes.
    """
    plt = _pyplot()
    if ax is None:
        _, ax = plt.subplots(figsize=(6, 5))
    ticks = np.array([1e-4, 1e-3, 1e-2, 5e-2, 0.2, 0.5])
    deviate = np.vectorize(_r7q.normal_deviate)
    for label, (genuine, impostor) in _curves(results).items():
        _, fmr, fnmr = _r7q.det_curve(np.asarray(genuine, np.float32), np.asarray(impostor, np.float32))
        eer = _r7q.summarize_verification(np.asarray(genuine, np.float32), np.asarray(impostor, np.float32))["eer"]
        ax.plot(deviate(fmr), deviate(fnmr), label=f"{label}: EER {eer * 100:.2f} %")
    ax.set_xticks(deviate(ticks))
    ax.set_xticklabels([f"{t:g}" for t in ticks])
    ax.set_yticks(deviate(ticks))
    ax.set_yticklabels([f"{t:g}" for t in ticks])
    lo, hi = deviate(np.array([5e-5, 0.6]))
    ax.set_xlim(lo, hi)
    ax.set_ylim(lo, hi)
    ax.plot([lo, hi], [lo, hi], color="0.8", lw=0.8, zorder=0)
    ax.set_xlabel("false match rate")
    ax.set_ylabel("false non-match rate")
    ax.grid(True, color="0.9")
    ax.legend(fontsize="small")
    if title:
        ax.set_title(title)
    if path is not None:
        # matplotlib would append ".png" to a folder's name and write beside it.
        if os.path.isdir(os.fspath(path)):
            raise IsADirectoryError(f"{os.fspath(path)}: a folder; give the figure's file name")
        ax.figure.savefig(os.fspath(path), bbox_inches="tight", dpi=120)
    return ax


def _draw(ax, minutiae, width, height, color, offset_x=0.0):
    x = minutiae["x"].astype(float) + offset_x
    y = minutiae["y"].astype(float)
    # Directions are counter-clockwise as displayed, with y growing downward.
    theta = np.radians(minutiae["direction"])
    length = 0.04 * max(width, height, 1)
    ax.scatter(x, y, s=14, facecolors="none", edgecolors=color, linewidths=1)
    ax.quiver(x, y, np.cos(theta) * length, -np.sin(theta) * length, angles="xy", scale_units="xy", scale=1,
              color=color, width=0.003, headwidth=0)
    if width and height:
        ax.add_patch(__import__("matplotlib.patches", fromlist=["Rectangle"]).Rectangle(
            (offset_x, 0), width, height, fill=False, color="0.7", lw=0.8))


def _extent(thing):
    m = thing.minutiae
    w = getattr(thing, "width", 0) or (int(m["x"].max()) + 16 if len(m) else 100)
    h = getattr(thing, "height", 0) or (int(m["y"].max()) + 16 if len(m) else 100)
    return w, h


def plot_minutiae(record, ax=None, alignment=None, gallery=None, probe_template=None, gallery_template=None):
    """Draws a print's minutiae: a circle at each position and a stroke along its direction.

    ``record`` is a Record or a Template (whose minutiae are at 500 ppi).
    With ``gallery`` (the other print) and ``alignment`` (a match's
    Alignment), both prints are drawn side by side and each mated pair is
    joined by a line; the mates index the records when the templates were
    converted from them (the alignment's source indices), else the
    templates' own minutiae, given as ``probe_template`` and
    ``gallery_template``. Returns the matplotlib Axes.
    """
    from ._records import Record
    from . import _r7q

    for what, obj in (("record", record), ("gallery", gallery)):
        if obj is not None and not isinstance(obj, (Record, _r7q.Template)):
            raise TypeError(f"{what} must be an r7q.Record or an r7q.Template, not {type(obj).__name__}")
    plt = _pyplot()
    if ax is None:
        _, ax = plt.subplots(figsize=(6 if gallery is None else 11, 5))
    w, h = _extent(record)
    _draw(ax, record.minutiae, w, h, "tab:blue")
    if gallery is not None:
        gw, gh = _extent(gallery)
        gap = 0.1 * w
        _draw(ax, gallery.minutiae, gw, gh, "tab:red", offset_x=w + gap)
        if alignment is not None and len(alignment.mates):
            mates = np.asarray(alignment.mates)
            if (mates[:, 2] >= 0).all() and (mates[:, 3] >= 0).all():
                pm, gm = record.minutiae[mates[:, 2]], gallery.minutiae[mates[:, 3]]
            elif probe_template is not None and gallery_template is not None:
                pm, gm = probe_template.minutiae[mates[:, 0]], gallery_template.minutiae[mates[:, 1]]
            else:
                pm = gm = None
            if pm is not None:
                for a, b in zip(pm, gm):
                    ax.plot([a["x"], b["x"] + w + gap], [a["y"], b["y"]], color="tab:green", lw=0.7, alpha=0.8)
        w = w + gap + gw
        h = max(h, gh)
    ax.set_xlim(-10, w + 10)
    ax.set_ylim(h + 10, -10)
    ax.set_aspect("equal")
    ax.set_xticks([])
    ax.set_yticks([])
    return ax
