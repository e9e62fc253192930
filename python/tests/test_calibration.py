"""The estimated false match rate: the library's estimate, its inverse, its forms, and the tool's figures."""
import json
import math
import subprocess

import numpy as np
import pytest

import r7q
from conftest import iso_path, jittered, synthetic_record


@pytest.fixture(scope="module")
def pair():
    """A synthetic finger's probe and a jittered impression's gallery template, flavor 360."""
    base = synthetic_record(7, n=45)
    return r7q.convert(base, "360", probe=True), r7q.convert(jittered(base, 8), "360")


def sides(form, probe, gallery):
    if form == "templates":
        return probe, gallery
    if form == "features":
        return r7q.fmr_features(probe), r7q.fmr_features(gallery)
    return probe.minutia_count, gallery.minutia_count


FORMS = ["templates", "features", "counts"]


def test_match_reports_the_estimate_from_the_two_templates(pair):
    probe, gallery = pair
    r = r7q.match(probe, gallery)
    assert r.fmr == r7q.estimate_fmr("360", r.score, probe, gallery)
    assert r.fmr == r7q.estimate_fmr(4, r.score, r7q.fmr_features(probe), r7q.fmr_features(gallery))
    f = r7q.fmr_features(gallery)
    assert f.minutiae == gallery.minutia_count and f.area == f.span_x * f.span_y > 1
    assert r7q.FmrFeatures(f.minutiae, f.span_x, f.span_y) == f


def test_genuine_pairs_of_real_prints_estimate_below_one_in_a_hundred(real_records):
    xyt, _ = real_records
    probes = r7q.convert_many(xyt, "360", probe=True, rotation_uncertainty=180)
    galleries = r7q.convert_many(xyt, "360", rotation_uncertainty=180)
    genuine = [r7q.match(probes[f * 4], galleries[f * 4 + 1]) for f in range(5)]
    impostor = [r7q.match(probes[f * 4], galleries[((f + 1) % 5) * 4]) for f in range(5)]
    assert all(0 < r.fmr < 1e-2 for r in genuine), [r.fmr for r in genuine]
    assert min(r.fmr for r in impostor) > max(r.fmr for r in genuine)


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("target", [0.5, 1e-2, 1e-4, 1e-8, 1e-30])
def test_threshold_is_the_inverse_of_the_estimate(pair, form, target):
    p, g = sides(form, *pair)
    t = r7q.threshold_for_fmr("360", target, p, g)
    assert 0 < t < math.inf
    assert r7q.estimate_fmr("360", t, p, g) <= target
    assert r7q.estimate_fmr("360", np.nextafter(t, 0), p, g) > target


@pytest.mark.parametrize("form", FORMS)
def test_arrays_give_the_scalar_estimates_and_never_rise_with_the_score(pair, form):
    p, g = sides(form, *pair)
    scores = np.linspace(0, 400000, 801).reshape(3, 267)
    fmr = r7q.estimate_fmr("360", scores, p, g)
    assert fmr.shape == scores.shape and fmr.dtype == np.float64
    assert fmr[1, 5] == r7q.estimate_fmr("360", float(scores[1, 5]), p, g)
    flat = fmr.ravel()
    assert np.all(np.diff(flat) <= 0) and np.all((flat > 0) & (flat <= 1)) and flat[0] == 1
    assert np.array_equal(r7q.estimate_fmr("360", scores.astype(np.float32).tolist(), p, g),
                          r7q.estimate_fmr("360", scores.astype(np.float32), p, g))
    targets = np.array([1.0, 2.0, 0.0, -1.0, np.nan, 1e-3])
    assert r7q.threshold_for_fmr("360", targets, p, g).tolist()[:5] == [0, 0, math.inf, math.inf, math.inf]
    assert r7q.estimate_fmr("360", [0.0, -5.0, np.nan], p, g).tolist() == [1, 1, 1]


def test_the_estimate_from_templates_reads_the_minutiae_area():
    # The same minutiae packed into half the area estimate a higher rate at a score.
    wide = synthetic_record(3, n=40, width=400, height=420)
    dense = r7q.Record(minutiae=wide.minutiae.copy(), width=400, height=420)
    dense.minutiae["x"] //= 2
    dense.minutiae["y"] //= 2
    p = r7q.convert(wide, "360", probe=True)
    a, b = r7q.convert(wide, "360"), r7q.convert(dense, "360")
    assert r7q.fmr_features(b).area < r7q.fmr_features(a).area
    assert r7q.estimate_fmr("360", 5000.0, p, b) >= r7q.estimate_fmr("360", 5000.0, p, a)


def test_bad_arguments_raise_naming_the_problem(pair):
    probe, gallery = pair
    straight = r7q.convert(synthetic_record(7), "straight")
    cases = [
        (r7q.ArgumentError, "flavor", (99, 1.0, probe, gallery)),
        (r7q.FlavorError, "gallery template", (4, 1.0, gallery, gallery)),
        (r7q.FlavorError, "probe template", (4, 1.0, probe, probe)),
        (r7q.FlavorError, "straight", (4, 1.0, probe, straight)),
        (TypeError, "both", (4, 1.0, probe, 40)),
        (TypeError, "both", (4, 1.0, 40, r7q.fmr_features(gallery))),
        (r7q.ArgumentError, "count", (4, 1.0, -3, 40)),
        (r7q.ArgumentError, "count", (4, 1.0, 40, 2 ** 70)),
        (TypeError, "Template", (4, 1.0, "40", 40)),
        (TypeError, "Template", (4, 1.0, 40.0, 40)),
        (TypeError, "score", (4, "1.0", 40, 40)),
        (TypeError, "score", (4, None, 40, 40)),
        (TypeError, "dtype", (4, np.array(["a"]), 40, 40)),
        (TypeError, "dtype", (4, np.array([1 + 2j]), 40, 40)),
        (TypeError, "score", (4, [object()], 40, 40)),
    ]
    for cls, words, args in cases:
        with pytest.raises(cls, match=words):
            r7q.estimate_fmr(*args)
    with pytest.raises(r7q.FlavorError):
        r7q.threshold_for_fmr(4, 1e-3, gallery, probe)
    with pytest.raises(TypeError):
        r7q.fmr_features(bytes(gallery))
    with pytest.raises(r7q.ArgumentError):
        r7q.FmrFeatures(-1, 5, 5)


def test_counts_estimates_equal_the_tools_calibration_figures(tool, prints_dir, tmp_path):
    folder = prints_dir / "iso19794-2_openafis" / "FVC2002_DB1_B"
    out = subprocess.run([str(tool), "eval", str(folder), "--flavors", "360", "--protocol", "all", "--json",
                          "--scores", str(tmp_path)], check=True, capture_output=True, text=True, timeout=300)
    figures = json.loads(out.stdout)["360"]["all"]["calibration"]
    names = sorted({p.name for p in folder.glob("*.iso")})
    records = [r7q.read_record(iso_path(prints_dir, "FVC2002_DB1_B", *map(int, n[:-4].split("_")))) for n in names]
    probes = dict(zip(names, r7q.convert_many(records, "360", probe=True, rotation_uncertainty=180)))
    galleries = dict(zip(names, r7q.convert_many(records, "360", rotation_uncertainty=180)))

    def estimates(kind):
        rows = [line.split() for line in (tmp_path / f"360_all_{kind}.txt").read_text().splitlines()]
        scores = np.array([float(s) for _, _, s in rows])
        ours = np.array([r7q.match(probes[p], galleries[g], alignment=False).score for p, g, _ in rows[::97]])
        assert np.array_equal(ours, scores[::97].astype(np.float32))
        return np.array([r7q.estimate_fmr(4, s, probes[p].minutia_count, galleries[g].minutia_count)
                         for (p, g, _), s in zip(rows, scores)])

    genuine, impostor = estimates("genuine"), estimates("impostor")
    assert len(impostor) > 2000 and len(genuine) > 200
    for key, target in (("0.01", 1e-2), ("0.001", 1e-3)):
        assert figures[key]["false_matches"] == int(np.sum(impostor <= target)), key
        assert figures[key]["fnmr"] == pytest.approx(np.mean(~(genuine <= target)), abs=1e-12), key
