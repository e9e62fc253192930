"""The package and the r7q tool agree: the same template bytes and the same scores on real impressions."""
import subprocess

import numpy as np
import pytest

import r7q
from conftest import SETS, iso_path, xyt_path

FLAVORS = ["straight", "7sample", "11sample", "360", "latent_360", "hybrid", "interleaved_360"]
# Two sets and both extractors, three fingers, three impressions each.
PRINTS = [(s, f, i) for s in ("FVC2002_DB1_B", "FVC2004_DB2_B") for f in (101, 104, 108) for i in (1, 2, 5)]


def run(tool, *args):
    done = subprocess.run([str(tool), *map(str, args)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def tool_args(path, set_name):
    if path.suffix == ".xyt":
        (w, h), ppi = SETS[set_name]
        return ["--image", f"{w}x{h}", "--ppi", ppi]
    return []


def read(path, set_name):
    if path.suffix == ".xyt":
        (w, h), ppi = SETS[set_name]
        return r7q.read_record(path, image=(w, h), ppi=ppi)
    return r7q.read_record(path)


@pytest.mark.parametrize("kind", ["xyt", "iso"])
@pytest.mark.parametrize("flavor", FLAVORS)
def test_templates_and_scores_equal_the_tools(tool, prints_dir, tmp_path, flavor, kind):
    where = xyt_path if kind == "xyt" else iso_path
    files = [(where(prints_dir, s, f, i), s) for s, f, i in PRINTS]
    probes, galleries = [], []
    for n, (path, set_name) in enumerate(files):
        record = read(path, set_name)
        for probe, out in ((True, probes), (False, galleries)):
            # The tool states a rotation uncertainty of 180 degrees by default.
            t = r7q.convert(record, flavor, probe=probe, rotation_uncertainty=180)
            target = tmp_path / f"{n}_{'p' if probe else 'g'}.r7q"
            run(tool, "convert", path, "-o", target, "--flavor", flavor, "--probe" if probe else "--gallery",
                *tool_args(path, set_name))
            assert target.read_bytes() == bytes(t), f"{path} {flavor} probe={probe}"
            out.append((t, target))
    # Every probe of a set against every gallery of the same set, and a few across.
    pairs = [(i, j) for i in range(len(files)) for j in range(len(files)) if files[i][1] == files[j][1] and i != j]
    pairs = pairs[::3] + [(0, 9), (9, 0)]
    for i, j in pairs:
        (p, pf), (g, gf) = probes[i], galleries[j]
        # The tool prints the float score to 9 significant digits: read it back as a float.
        tool_score = np.float32(run(tool, "match", pf, gf, "--flavor", flavor).split()[0])
        assert r7q.match(p, g).score == tool_score, f"{files[i][0]} vs {files[j][0]}"
    matrix = r7q.score_matrix([p for p, _ in probes], [g for g, _ in galleries])
    for i, j in pairs:
        assert matrix[i, j] == r7q.match(probes[i][0], galleries[j][0]).score
