"""Accuracy evaluation: the figures of ``r7q eval`` from Python."""
from __future__ import annotations

import os
import pathlib
import re
import time
from typing import Dict, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _r7q
from ._errors import ArgumentError, EmptyError
from ._records import Record, read_record
from ._types import Flavor

summarize_verification = _r7q.summarize_verification
det_curve = _r7q.det_curve
normal_deviate = _r7q.normal_deviate
identification_rates = _r7q.identification_rates

_FVC_NAME = re.compile(r"^(\d+)_(\d+)\.[^.]+$")
# Finger flavors evaluated by default (palm_360 on request), as `r7q eval` does.
FINGER_FLAVORS = tuple(f for f in Flavor if f != Flavor.PALM_360)


def read_folder(folder: Union[str, "os.PathLike[str]"], **read_options) -> Tuple[List[Record], List[str], List[str]]:
    """Reads every FVC-named file (``FFF_I.ext``: finger FFF, impression I) of a folder.

    Returns (records, subjects, names) sorted by finger and impression;
    ``read_options`` go to :func:`r7q.read_record` (``image``, ``ppi``, ...).
    """
    entries = []
    for p in pathlib.Path(folder).iterdir():
        m = _FVC_NAME.match(p.name)
        if m and p.is_file():
            entries.append((m.group(1), int(m.group(2)), p))
    entries.sort(key=lambda e: (e[0], e[1]))
    if not entries:
        raise EmptyError(f"{folder}: no files named like FFF_I.ext")
    records = [read_record(p, **read_options) for _, _, p in entries]
    return records, [s for s, _, _ in entries], [p.name for _, _, p in entries]


def _pairs(subjects: Sequence[str], fvc: bool):
    """Genuine and impostor (probe, gallery) index pairs of a protocol, i < j."""
    n = len(subjects)
    first = [k == 0 or subjects[k] != subjects[k - 1] for k in range(n)]
    genuine, impostor = [], []
    for i in range(n):
        for j in range(i + 1, n):
            if subjects[i] == subjects[j]:
                genuine.append((i, j))
            elif not fvc or (first[i] and first[j]):
                impostor.append((i, j))
    return np.array(genuine, dtype=np.intp).reshape(-1, 2), np.array(impostor, dtype=np.intp).reshape(-1, 2), first


def evaluate(records: Union[str, "os.PathLike[str]", Sequence[Record]], subjects: Optional[Sequence] = None,
             flavors: Optional[Iterable] = None, protocol: str = "both",
             max_fmrs: Sequence[float] = (0.05, 0.01, 0.001, 0.0001), max_rank: int = 5,
             threads: Optional[int] = None, read_options: Optional[dict] = None, **convert_options) -> Dict[str, dict]:
    """Accuracy of each flavor over a set of records, with the figures and JSON keys of ``r7q eval``.

    ``records`` is a folder of FVC-named files (``FFF_I.ext``; ``read_options``
    such as ``image`` and ``ppi`` go to :func:`r7q.read_record`) or a sequence
    of Records with ``subjects`` (one per record, records of one subject next
    to each other, its first impression first). ``protocol`` is ``"fvc"``
    (genuine: every pair of a subject's impressions; impostors: the first
    impressions of every two subjects), ``"all"`` (every impression against
    every impression of other subjects) or ``"both"``.

    Returns ``{flavor name: {"fvc": {...}, "all": {...}}}``; each protocol's
    dict holds ``eer`` (with ``eer_low``, ``eer_high``, ``eer_ci95``),
    ``fmr100``, ``fmr1000``, ``zero_fmr``, ``fnmr_at_fmr``, ``rank1`` and
    ``rank`` (rank-1..max_rank rates), ``genuine``, ``impostor``, and the
    matching speed ``comparisons_per_second``; rates are fractions. Also
    holds ``"scores"``: the genuine and impostor score arrays (for
    :func:`r7q.plot_det`). ``convert_options`` go to :func:`r7q.convert`.
    """
    if isinstance(records, (str, os.PathLike)):
        records, subjects, _ = read_folder(records, **(read_options or {}))
    records = list(records)
    if subjects is None or len(subjects) != len(records):
        raise ArgumentError("evaluate needs one subject per record")
    subjects = [str(s) for s in subjects]
    if protocol not in ("fvc", "all", "both"):
        raise ArgumentError(f"protocol {protocol!r} is not 'fvc', 'all' or 'both'")
    if len(set(subjects)) < 2:
        raise EmptyError("evaluate needs at least two subjects (no impostor pairs otherwise)")
    protocols = ["fvc", "all"] if protocol == "both" else [protocol]
    chosen = [Flavor.parse(f) for f in (flavors if flavors is not None else FINGER_FLAVORS)]
    out: Dict[str, dict] = {}
    for flavor in chosen:
        probes = _r7q.convert_many(records, flavor, True, threads=threads, **convert_options)
        galleries = _r7q.convert_many(records, flavor, False, threads=threads, **convert_options)
        start = time.perf_counter()
        matrix = _r7q._score_matrix(probes, galleries, threads, None, None)
        seconds = time.perf_counter() - start
        per: Dict[str, dict] = {}
        for name in protocols:
            genuine_pairs, impostor_pairs, first = _pairs(subjects, name == "fvc")
            genuine = matrix[genuine_pairs[:, 0], genuine_pairs[:, 1]]
            impostor = matrix[impostor_pairs[:, 0], impostor_pairs[:, 1]]
            figures = summarize_verification(genuine, impostor, list(max_fmrs))
            # Identification: fvc searches every later impression among the
            # first impressions; all searches every impression among the others.
            ident = matrix.astype(np.float32, copy=True)
            np.fill_diagonal(ident, np.nan)
            if name == "fvc":
                rows = [i for i in range(len(records)) if not first[i]]
                cols = [j for j in range(len(records)) if first[j]]
            else:
                rows = cols = list(range(len(records)))
            try:
                rates = identification_rates(ident[np.ix_(rows, cols)], [subjects[i] for i in rows],
                                             [subjects[j] for j in cols], max_rank)
                figures["rank1"] = rates["rate"][0]
                figures["rank"] = rates["rate"]
                figures["searches"] = rates["searches"]
            except EmptyError as e:
                figures["rank1"] = None
                figures["rank_error"] = e.reason
            figures["records"] = len(records)
            figures["comparisons"] = int(matrix.size)
            figures["comparisons_per_second"] = matrix.size / seconds if seconds > 0 else 0.0
            figures["scores"] = {"genuine": genuine, "impostor": impostor}
            per[name] = figures
        out[flavor.tool_name] = per
    return out
