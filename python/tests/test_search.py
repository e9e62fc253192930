"""Galleries, search, score matrices, packs and stores."""
import pickle
import sqlite3
import subprocess

import numpy as np
import pytest

import r7q
from conftest import jittered, synthetic_record


@pytest.fixture(scope="module")
def fingers():
    """12 synthetic fingers, two impressions each: probes of the first, galleries of the second."""
    bases = [synthetic_record(100 + k, n=40) for k in range(12)]
    probes = r7q.convert_many(bases, "360", probe=True)
    galleries = r7q.convert_many([jittered(b, 200 + k) for k, b in enumerate(bases)], "360")
    return probes, galleries, [f"finger-{k:02d}" for k in range(12)]


def brute_force(probe, galleries, ids, k):
    scored = [(-r7q.match(probe, g).score, i, n) for n, (g, i) in enumerate(zip(galleries, ids))]
    return [r7q.Candidate(i, -s, n) for s, i, n in sorted(scored)[:k]]


def test_search_equals_matching_every_template_and_finds_the_mates(fingers):
    probes, galleries, ids = fingers
    g = r7q.Gallery(galleries, ids)
    assert len(g) == 12 and g.flavor is r7q.Flavor.ROT360 and g.ids == ids and not g.mapped
    results = g.search(probes, top_k=5, threads=3)
    for k, (probe, found) in enumerate(zip(probes, results)):
        assert found == brute_force(probe, galleries, ids, 5)
        assert found[0].id == ids[k]
    assert g.search(probes[0], top_k=None) == brute_force(probes[0], galleries, ids, 12)
    assert g.search(probes[0], top_k=3) == g.search([probes[0]], top_k=3)[0]
    best = results[0][0].score
    assert all(c.score >= best for c in g.search(probes[0], top_k=0, min_score=best))


def test_ties_are_ranked_by_identifier():
    t = r7q.convert(synthetic_record(5), "straight")
    probe = r7q.convert(synthetic_record(5), "straight", probe=True)
    g = r7q.Gallery([t, t, t], ["c", "a", "b"])
    assert [c.id for c in g.search(probe)] == ["a", "b", "c"]


def test_score_matrix_is_a_float32_array_of_every_pair(fingers):
    probes, galleries, ids = fingers
    m = r7q.score_matrix(probes, galleries, threads=2)
    assert m.shape == (12, 12) and m.dtype == np.float32 and m.flags.c_contiguous
    expected = np.array([[r7q.match(p, g).score for g in galleries] for p in probes], dtype=np.float32)
    assert np.array_equal(m, expected)
    assert np.array_equal(r7q.score_matrix(probes, r7q.Gallery(galleries, ids)), m)
    assert np.array_equal(r7q.score_matrix(probes, galleries, threads=1), m)
    assert r7q.score_matrix([], galleries).shape == (0, 12)
    assert np.argmax(m, axis=1).tolist() == list(range(12))


def test_packs_and_pickles_search_alike(fingers, tmp_path):
    probes, galleries, ids = fingers
    g = r7q.Gallery(galleries, ids)
    g.save(tmp_path / "g.pack")
    mapped = r7q.Gallery.open(tmp_path / "g.pack", verify_checksum=True)
    assert mapped.mapped and mapped.ids == ids and mapped[3] == galleries[3]
    expected = g.search(probes, top_k=4)
    for other in (mapped, pickle.loads(pickle.dumps(mapped)), pickle.loads(pickle.dumps(g))):
        assert other.search(probes, top_k=4) == expected
    assert pickle.loads(pickle.dumps(expected)) == expected


def test_damaged_packs_are_refused(fingers, tmp_path):
    _, galleries, ids = fingers
    path = tmp_path / "g.pack"
    r7q.write_pack(path, galleries, ids)
    data = path.read_bytes()
    cases = {"truncated": data[:-7], "header": b"\0" * 8 + data[8:], "empty": b""}
    middle = bytearray(data)
    middle[len(data) // 2] ^= 0x5A
    cases["body"] = bytes(middle)
    for what, damaged in cases.items():
        p = tmp_path / f"{what}.pack"
        p.write_bytes(damaged)
        with pytest.raises(r7q.Error) as e:
            r7q.Gallery.open(p, verify_checksum=True)
        assert "pack" in str(e.value), what
    with pytest.raises(r7q.FileError):
        r7q.Gallery.open(tmp_path / "missing.pack")


def test_bad_galleries_and_probes_raise(fingers):
    probes, galleries, ids = fingers
    g = r7q.Gallery(galleries, ids)
    straight = r7q.convert(synthetic_record(1), "straight", probe=True)
    with pytest.raises(r7q.FlavorError):
        g.search(straight)
    with pytest.raises(r7q.FlavorError):
        g.search(galleries[0])
    with pytest.raises(r7q.FlavorError):
        r7q.Gallery(probes)
    with pytest.raises(r7q.FlavorError):
        r7q.Gallery(galleries + [r7q.convert(synthetic_record(1), "straight")])
    with pytest.raises(r7q.FlavorError):
        r7q.score_matrix([straight], galleries)
    with pytest.raises(r7q.ArgumentError, match="ids"):
        r7q.Gallery(galleries, ids[:3])
    with pytest.raises(r7q.EmptyError):
        r7q.Gallery([])
    with pytest.raises(TypeError, match=r"templates\[1\]"):
        r7q.Gallery([galleries[0], b"bytes"])
    with pytest.raises(TypeError):
        r7q.score_matrix(probes[0].__bytes__(), galleries)
    with pytest.raises(r7q.ArgumentError):
        g.search(probes[0], top_k=-1)
    with pytest.raises(r7q.ArgumentError):
        g.search(probes[0], threads=-1)
    empty = r7q.Gallery([], flavor="360")
    assert len(empty) == 0 and empty.search(probes[0]) == [] and empty.search(probes[:2]) == [[], []]
    assert r7q.score_matrix(probes, empty).shape == (12, 0)


def test_store_of_the_tool_reads_as_a_gallery(tool, tmp_path, prints_dir):
    files = sorted((prints_dir / "iso19794-2_openafis" / "FVC2002_DB1_B").glob("10[12]_[12].iso"))
    listing = tmp_path / "list.txt"
    listing.write_text("".join(f"{p.stem} {p}\n" for p in files))
    db = tmp_path / "g.db"
    subprocess.run([str(tool), "enroll", "--db", str(db), "--from-list", str(listing), "--flavor", "360"],
                   check=True, capture_output=True, timeout=120)
    version = sqlite3.connect(db).execute("PRAGMA user_version").fetchone()[0]
    if version != 1:
        with pytest.raises(r7q.UnsupportedError):
            r7q.Gallery.from_store(db, "360")
        return
    g = r7q.Gallery.from_store(db, "360")
    assert g.ids == sorted(p.stem for p in files)
    probe = r7q.convert(r7q.read_record(files[0]), "360", probe=True, rotation_uncertainty=180)
    assert g.search(probe, top_k=1)[0].id == files[0].stem
    with pytest.raises(r7q.FormatError):
        r7q.Gallery.from_store(listing, "360")
