"""Galleries, search, score matrices, packs and stores."""
import json
import os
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
    # A top_k beyond the gallery's size means every candidate (it once sized its heaps by top_k and ran out
    # of memory).
    for k in (13, 2 ** 40, 2 ** 63 - 1):
        assert g.search(probes[:2], top_k=k, threads=2) == [g.search(p, top_k=None) for p in probes[:2]]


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
    for option, value, cls in (("top_k", "3", TypeError), ("top_k", 10 ** 30, r7q.ArgumentError),
                               ("max_rotation", "x", TypeError), ("max_rotation", 10 ** 12, r7q.ArgumentError),
                               ("min_score", float("nan"), r7q.ArgumentError), ("min_score", "1", TypeError),
                               ("max_gallery_minutiae", 1.5, TypeError)):
        with pytest.raises(cls, match=option):
            g.search(probes[0], **{option: value})
    empty = r7q.Gallery([], flavor="360")
    assert len(empty) == 0 and empty.search(probes[0]) == [] and empty.search(probes[:2]) == [[], []]
    assert r7q.score_matrix(probes, empty).shape == (12, 0)


def fmr_brute_force(g, probe, k, max_fmr):
    """The top k of the candidates whose estimate from the two templates is at most max_fmr."""
    every = g.search(probe, top_k=None)
    kept = [c for c in every if r7q.estimate_fmr(g.flavor, c.score, probe, g[c.index]) <= max_fmr]
    return kept[:k] if k else kept


@pytest.fixture(scope="module")
def crowd():
    """200 gallery templates: 140 synthetic fingers (mates of 6 probes among them) and 60 dense prints
    (100 minutiae in 150 x 150 pixels), and 9 probes: 6 with mates, 3 of 60 minutiae without."""
    bases = [synthetic_record(300 + k, n=20 + k % 30) for k in range(140)]
    dense = [synthetic_record(500 + k, n=100, width=150, height=150) for k in range(60)]
    galleries = r7q.convert_many([jittered(b, 600 + k) for k, b in enumerate(bases)] + dense, "360")
    others = [synthetic_record(900 + k, n=60) for k in range(3)]
    probes = r7q.convert_many(bases[:6] + others, "360", probe=True)
    return r7q.Gallery(galleries, [f"g{k:03d}" for k in range(200)]), probes


@pytest.mark.parametrize("max_fmr", [0.9, 0.5, 0.2, 0.05, 1e-2, 1e-6])
@pytest.mark.parametrize("top_k", [1, 5, 60, None])
def test_max_fmr_keeps_the_top_k_of_the_candidates_within_it(crowd, max_fmr, top_k):
    g, probes = crowd
    found = g.search(probes, top_k=top_k, max_fmr=max_fmr, threads=2)
    assert found == [fmr_brute_force(g, p, top_k, max_fmr) for p in probes]
    if max_fmr == 1e-2:
        assert all(f[0].index == k for k, f in enumerate(found[:6]))
    assert g.search(probes, top_k=top_k, max_fmr=1.0) == g.search(probes, top_k=top_k)


def test_max_fmr_searches_past_candidates_that_fail_it(crowd):
    # Cases where so many of the best candidates fail the limit that fewer than top_k pass among the first
    # max(4 k, k + 32) of the ranking, and more pass further down: the limit applies before the top K is cut.
    g, probes = crowd
    seen = 0
    for max_fmr, k in ((0.3, 16), (0.3, 20), (0.2, 20)):
        for p in probes:
            ranking = g.search(p, top_k=None)
            passing = fmr_brute_force(g, p, None, max_fmr)
            first = sum(c in ranking[:max(4 * k, k + 32)] for c in passing)
            seen += first < min(k, len(passing))
            assert g.search(p, top_k=k, max_fmr=max_fmr) == passing[:k]
    assert seen >= 3


def test_max_fmr_in_packs_and_bad_values(crowd, tmp_path):
    g, probes = crowd
    g.save(tmp_path / "g.pack")
    mapped = r7q.Gallery.open(tmp_path / "g.pack")
    assert mapped.search(probes, top_k=3, max_fmr=0.3) == g.search(probes, top_k=3, max_fmr=0.3)
    for bad, cls in ((0.0, r7q.ArgumentError), (-0.1, r7q.ArgumentError), (1.5, r7q.ArgumentError),
                     (float("nan"), r7q.ArgumentError),
                     ("0.1", TypeError), (True, TypeError)):
        with pytest.raises(cls, match="max_fmr"):
            g.search(probes[0], max_fmr=bad)
    with pytest.raises(r7q.FlavorError):
        g.search(r7q.convert(synthetic_record(1), "straight", probe=True), max_fmr=0.1)
    with pytest.raises(r7q.FlavorError):
        g.search([probes[0], g[0]], max_fmr=0.1)
    assert r7q.Gallery([], flavor="360").search(probes[:2], max_fmr=0.1) == [[], []]


def test_builder_and_streaming_pack_writer_equal_the_whole_gallery(fingers, tmp_path):
    _, galleries, ids = fingers
    r7q.write_pack(tmp_path / "whole.pack", galleries, ids)
    builder = r7q.GalleryBuilder("360")
    with r7q.PackWriter(tmp_path / "streamed.pack", "360") as w:
        for i, (ident, t) in enumerate(zip(ids, galleries)):
            data = bytes(t) if i % 2 else t
            w.add(ident, data)
            builder.add(ident, data)
        damaged = bytearray(bytes(galleries[0]))
        damaged[len(damaged) // 2] ^= 0x21
        for bad, cls in ((bytes(damaged), r7q.TemplateError), (b"", r7q.TemplateError),
                         (r7q.convert(synthetic_record(1), "straight"), r7q.FlavorError)):
            with pytest.raises(cls, match="'extra'"):
                w.add("extra", bad)
            with pytest.raises(cls, match="'extra'"):
                builder.add("extra", bad)
        with pytest.raises(TypeError):
            w.add("extra", 42)
        assert len(w) == len(builder) == len(ids)
    assert (tmp_path / "streamed.pack").read_bytes() == (tmp_path / "whole.pack").read_bytes()
    g = builder.finish()
    assert g.ids == ids and [g[i] for i in range(len(g))] == galleries and len(builder) == 0
    with pytest.raises(r7q.ArgumentError, match="finished"):
        w.add("late", galleries[0])

    with pytest.raises(RuntimeError):
        with r7q.PackWriter(tmp_path / "dropped.pack", "360") as w:
            w.add("a", galleries[0])
            raise RuntimeError("stop")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["streamed.pack", "whole.pack"]
    with pytest.raises(r7q.FileError):
        r7q.PackWriter(tmp_path / "no" / "such" / "folder.pack", "360")
    # Refusals name the path once.
    for path in (str(tmp_path), "/dev/null"):
        for call in (lambda: r7q.PackWriter(path, "360"), lambda: r7q.Gallery(galleries).save(path),
                     lambda: r7q.write_pack(path, galleries)):
            with pytest.raises(r7q.Error) as refused:
                call()
            assert str(refused.value).count(path) == 1, str(refused.value)


# Schemas of the tool's store (docs/tool.md), for stores made here without the tool.
V2_SCHEMA = """
CREATE TABLE records(rid INTEGER PRIMARY KEY, id TEXT UNIQUE, subject TEXT, finger INTEGER, impression INTEGER,
                     UNIQUE(subject, finger, impression));
CREATE TABLE sources(rid INTEGER PRIMARY KEY REFERENCES records(rid), t9w BLOB, width INTEGER, height INTEGER);
CREATE TABLE templates(flavor INTEGER, rid INTEGER REFERENCES records(rid), template BLOB,
                       PRIMARY KEY(flavor, rid)) WITHOUT ROWID;
"""
V1_SCHEMA = """
CREATE TABLE sources(id TEXT PRIMARY KEY, t9w BLOB, width INTEGER, height INTEGER);
CREATE TABLE templates(id TEXT, flavor INTEGER, template BLOB, PRIMARY KEY(id, flavor));
"""


def make_store(path, version, rows, app=0x52375131):
    """A store of (id, flavor, template bytes) rows; version 2 numbers the records in the order given."""
    con = sqlite3.connect(path)
    con.executescript(V1_SCHEMA if version == 1 else V2_SCHEMA)
    con.execute(f"PRAGMA application_id = {app}")
    con.execute(f"PRAGMA user_version = {version}")
    rids = {}
    for ident, flavor, blob in rows:
        if version == 1:
            con.execute("INSERT INTO templates VALUES (?, ?, ?)", (ident, flavor, blob))
            continue
        if ident not in rids:
            rids[ident] = len(rids) + 1
            con.execute("INSERT INTO records VALUES (?, ?, ?, 0, 0)", (rids[ident], ident, ident))
        con.execute("INSERT INTO templates VALUES (?, ?, ?)", (flavor, rids[ident], blob))
    con.commit()
    con.close()


@pytest.mark.parametrize("version", [1, 2])
def test_stores_of_both_versions_stream_into_galleries(fingers, tmp_path, version):
    _, galleries, ids = fingers
    straight = r7q.convert(synthetic_record(9), "straight")
    # Enrolled in reverse identifier order: version 2 keeps the rid order, version 1 reads by identifier.
    rows = [(i, 4, bytes(t)) for i, t in reversed(list(zip(ids, galleries)))] + [(ids[0], 0, bytes(straight))]
    db = tmp_path / "g.db"
    make_store(db, version, rows)
    before = db.read_bytes()
    g = r7q.Gallery.from_store(db, "360")
    order = ids[::-1] if version == 2 else ids
    assert g.ids == order and [g[i] for i in range(len(g))] == [galleries[ids.index(i)] for i in order]
    with r7q.GalleryStore(db) as store:
        assert store.version == version and store.count("360") == 12 and store.count("latent_360") == 0
        assert [i for i, _ in store.rows(4)] == order
        assert [(i, t) for i, t in store.templates("straight")] == [(ids[0], straight)]
        assert len(store.gallery("latent_360")) == 0
    assert r7q.Gallery.from_store(db, 0, immutable=True).ids == [ids[0]]
    assert db.read_bytes() == before and not list(tmp_path.glob("g.db-*"))


def test_damaged_and_foreign_stores_are_named(fingers, tmp_path):
    _, galleries, ids = fingers
    good = [(i, 4, bytes(t)) for i, t in zip(ids, galleries)]
    damaged = bytearray(good[2][2])
    damaged[len(damaged) // 2] ^= 0x40
    cases = {
        "template": (2, good[:2] + [(ids[2], 4, bytes(damaged))] + good[3:], r7q.TemplateError,
                     r"row 3 of flavor 360 \(rid 3\), record 'finger-02'"),
        "type": (2, good[:1] + [(ids[1], 4, "text, not a blob")], r7q.FormatError, "row 2 of flavor 360"),
        "flavor": (1, good[:1] + [(ids[1], 4, bytes(r7q.convert(synthetic_record(1), "straight")))],
                   r7q.FlavorError, "row 2 of flavor 360, record 'finger-01'"),
        "version": (3, good, r7q.UnsupportedError, "version 3"),
        "app": (2, good, r7q.FormatError, "not an r7q gallery store"),
    }
    for what, (version, rows, cls, words) in cases.items():
        db = tmp_path / f"{what}.db"
        make_store(db, version, rows, app=0 if what == "app" else 0x52375131)
        with pytest.raises(cls, match=words):
            r7q.Gallery.from_store(db, "360")
        if what in ("template", "flavor"):
            with pytest.raises(cls, match=words):
                list(r7q.GalleryStore(db).templates("360"))
    text = tmp_path / "list.txt"
    text.write_text("not a database\n" * 100)
    with pytest.raises(r7q.FormatError):
        r7q.Gallery.from_store(text, "360")
    with pytest.raises(FileNotFoundError):
        r7q.Gallery.from_store(tmp_path / "missing.db", "360")
    with pytest.raises(r7q.ArgumentError):
        r7q.Gallery.from_store(tmp_path / "template.db", 99)


def test_store_of_the_tool_reads_as_the_tool_loads_it(tool, tmp_path, prints_dir):
    files = sorted((prints_dir / "iso19794-2_openafis" / "FVC2002_DB1_B").glob("10[1-4]_[1-3].iso"))
    listing = tmp_path / "list.txt"
    listing.write_text("".join(f"{p.stem} {p}\n" for p in files[::-1]))
    db = tmp_path / "g.db"
    subprocess.run([str(tool), "enroll", "--db", str(db), "--from-list", str(listing), "--flavor", "360",
                    "--flavor", "straight"], check=True, capture_output=True, timeout=120)
    g = r7q.Gallery.from_store(db, "360")
    assert r7q.GalleryStore(db).version == 2 and sorted(g.ids) == sorted(p.stem for p in files)
    for probe_file in files[::4]:
        probe = r7q.convert(r7q.read_record(probe_file), "360", probe=True, rotation_uncertainty=180)
        out = subprocess.run([str(tool), "identify", "--db", str(db), "--flavor", "360", "--top", "5", "--json",
                              str(probe_file)], check=True, capture_output=True, text=True, timeout=120)
        expected = [(c["id"], c["score"]) for c in json.loads(out.stdout)["candidates"]]
        assert [(c.id, c.score) for c in g.search(probe, top_k=5)] == expected
    assert len(r7q.Gallery.from_store(db, "straight")) == len(files)


def test_file_names_that_are_not_utf8_read_write_and_pickle(fingers, tmp_path):
    # Names are bytes: a Latin-1 one arrives from os.listdir with surrogate escapes and must name the same file.
    _, galleries, ids = fingers
    base = os.fsencode(tmp_path)
    record = os.fsdecode(base + b"/caf\xe9.iso")
    with open(record, "wb") as f:
        f.write(r7q.write_record(synthetic_record(3), "iso2005"))
    assert len(r7q.read_record(record).minutiae) == len(synthetic_record(3).minutiae)
    junk = os.fsdecode(base + b"/junk\xe9.iso")
    with open(junk, "wb") as f:
        f.write(b"FMR\0 20\0")
    with pytest.raises(r7q.FormatError, match="junk\ufffd.iso"):
        r7q.read_record(junk, format="iso2005")
    pack = os.fsdecode(base + b"/g\xe9.pack")

    def streamed():
        with r7q.PackWriter(pack, "360") as w:
            assert w.path == pack
            for i, t in zip(ids, galleries):
                w.add(i, t)

    for write in (lambda: r7q.write_pack(pack, galleries, ids), lambda: r7q.Gallery(galleries, ids).save(pack),
                  streamed):
        if os.path.exists(pack):
            os.remove(pack)
        write()
        g = r7q.Gallery.open(pack)
        assert g.path == pack and g.ids == ids and "g\ufffd.pack" in repr(g)
        assert pickle.loads(pickle.dumps(g)).ids == ids
    with pytest.raises(r7q.FormatError, match="caf\ufffd.iso"):
        r7q.Gallery.open(record)


def test_identifiers_that_are_not_utf8_come_from_the_store_unchanged(tool, tmp_path):
    record = tmp_path / "a.iso"
    record.write_bytes(r7q.write_record(synthetic_record(3), "iso2005"))
    db = os.fsencode(tmp_path) + b"/s\xe9.db"
    subprocess.run([os.fsencode(tool), b"enroll", b"--db", db, b"--id", b"\xe9t\xe9", os.fsencode(record),
                    b"--flavor", b"360"], check=True, capture_output=True, timeout=60)
    g = r7q.Gallery.from_store(os.fsdecode(db), "360")
    assert g.ids == ["\udce9t\udce9"]
    probe = r7q.convert(synthetic_record(3), "360", probe=True)
    assert g.search(probe)[0].id == "\udce9t\udce9"
    g.save(tmp_path / "g.pack")
    found = subprocess.run([str(tool), "identify", "--pack", str(tmp_path / "g.pack"), str(record), "--flavor",
                            "360"], check=True, capture_output=True, timeout=60).stdout
    assert found.split(b"\t")[1] == b"\xe9t\xe9"
