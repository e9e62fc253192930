"""Figures: a DET plot and minutiae drawings are written as images."""
import numpy as np
import pytest

import r7q
from conftest import jittered, synthetic_record

pytest.importorskip("matplotlib")


def test_det_plot_from_score_lists_and_from_evaluate(tmp_path):
    rng = np.random.default_rng(1)
    genuine, impostor = rng.normal(5, 1, 300), rng.normal(0, 1, 3000)
    ax = r7q.plot_det({"a": (genuine, impostor), "b": (genuine - 1, impostor)}, tmp_path / "det.png")
    assert len(ax.get_lines()) == 3 and "EER" in ax.get_legend().get_texts()[0].get_text()
    assert (tmp_path / "det.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    records = [synthetic_record(s, n=30) for s in range(4)]
    records = [r for base in records for r in (base, jittered(base, 9))]
    results = r7q.evaluate(records, [k // 2 for k in range(8)], flavors=["straight"])
    r7q.plot_det(results, tmp_path / "det.svg")
    assert b"<svg" in (tmp_path / "det.svg").read_bytes()[:500]
    # A folder is not a file name: nothing is written beside it.
    with pytest.raises(IsADirectoryError):
        r7q.plot_det(results, tmp_path)
    assert not (tmp_path.parent / (tmp_path.name + ".png")).exists()


def test_minutiae_and_mates_are_drawn(tmp_path):
    a = synthetic_record(4, n=30)
    b = jittered(a, 5)
    ax = r7q.plot_minutiae(a)
    assert len(ax.collections) >= 2
    r = r7q.match(r7q.convert(a, "latent_360", probe=True), r7q.convert(b, "latent_360"))
    ax = r7q.plot_minutiae(a, alignment=r.alignment, gallery=b)
    assert len(ax.get_lines()) == len(r.alignment.mates) > 0
    ax.figure.savefig(tmp_path / "mates.png")
    t = r7q.convert(a, "360")
    assert len(r7q.plot_minutiae(t).collections) >= 2
