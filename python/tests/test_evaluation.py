"""Accuracy figures: the library's functions through the package, and evaluate() against `r7q eval`."""
import json
import subprocess

import numpy as np
import pytest

import r7q
from conftest import SETS


def test_summary_of_separated_and_overlapping_scores():
    s = r7q.summarize_verification([10, 11, 12], [1, 2, 3], [0.5])
    assert s["eer"] == 0 and s["fmr100"] == 0 and s["genuine"] == 3 and s["impostor"] == 3
    s = r7q.summarize_verification(np.array([1.0, 2, 3, 4]), np.array([2.5, 0, 0, 0]))
    assert 0 < s["eer"] < 0.5 and s["eer_low"] <= s["eer"] <= s["eer_high"]
    t, fmr, fnmr = r7q.det_curve([1, 2, 3], [0, 1.5])
    assert (np.diff(t) > 0).all() and fmr[0] == 1 and fnmr[-1] == 1
    assert abs(r7q.normal_deviate(0.5)) < 1e-9


@pytest.mark.parametrize("genuine, impostor, exc", [
    ([], [1.0], r7q.EmptyError),
    ([1.0], [], r7q.EmptyError),
    ([np.nan], [1.0], r7q.ArgumentError),
    ([[1.0]], [1.0], r7q.ArgumentError),
    ("abc", [1.0], TypeError),
])
def test_bad_score_lists_raise(genuine, impostor, exc):
    with pytest.raises(exc):
        r7q.summarize_verification(genuine, impostor)


def test_evaluate_refuses_what_has_no_figures():
    records = [r7q.Record(minutiae=[[10, 10, 0]], width=50, height=50)] * 2
    with pytest.raises(r7q.EmptyError, match="two subjects"):
        r7q.evaluate(records, ["a", "a"], flavors=[0])
    with pytest.raises(r7q.ArgumentError, match="subject"):
        r7q.evaluate(records, ["a"], flavors=[0])
    with pytest.raises(r7q.ArgumentError, match="protocol"):
        r7q.evaluate(records, ["a", "b"], protocol="none")


def test_evaluate_gives_the_figures_of_the_tool(prints_dir, tool):
    folder = prints_dir / "FVC2002_DB1_B"
    (w, h), ppi = SETS["FVC2002_DB1_B"]
    ours = r7q.evaluate(folder, flavors=["straight", "360"], read_options={"image": (w, h), "ppi": ppi},
                        rotation_uncertainty=180)
    # The data's documented figure: flavor 360, all pairs, 3.24 %.
    assert round(ours["360"]["all"]["eer"] * 100, 2) == 3.24
    done = subprocess.run([str(tool), "eval", str(folder), "--image", f"{w}x{h}", "--flavors", "straight,360",
                           "--json"], capture_output=True, text=True, timeout=300)
    if done.returncode != 0 and "eval" in done.stderr and "subcommand" in done.stderr.lower():
        pytest.skip("this r7q tool has no eval command")
    assert done.returncode == 0, done.stderr
    theirs = json.loads(done.stdout)
    for flavor in ("straight", "360"):
        for protocol in ("fvc", "all"):
            a, b = ours[flavor][protocol], theirs[flavor][protocol]
            for key in ("genuine", "impostor", "eer", "fmr100", "fmr1000", "zero_fmr", "rank1"):
                assert a[key] == pytest.approx(b[key], abs=1e-12), (flavor, protocol, key)
