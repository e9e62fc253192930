"""Sharded galleries searched on a Dask LocalCluster of 3 worker processes (r7q.distributed)."""
from __future__ import annotations

import json
import logging
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import r7q

distributed = pytest.importorskip("distributed")
import r7q.distributed as rd  # noqa: E402

from conftest import SETS, iso_path, jittered, read_xyt, synthetic_record  # noqa: E402

TIMEOUT = 60  # seconds any one distributed call may take before the test fails


@pytest.fixture(scope="module")
def client():
    """A Client of a LocalCluster of 3 single-threaded worker processes on 127.0.0.1, closed at the end."""
    cluster = cl = None
    try:
        cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                           dashboard_address=None, silence_logs=logging.ERROR)
        cl = distributed.Client(cluster, timeout=30)
        cl.wait_for_workers(3, timeout=TIMEOUT)
        yield cl
    finally:
        if cl is not None:
            cl.close(timeout=10)
        if cluster is not None:
            cluster.close(timeout=30)


@pytest.fixture(scope="module")
def real(prints_dir):
    """Every real impression: ids, records, and straight and 360 gallery templates and probes."""
    ids, records = [], []
    for set_name in SETS:
        for finger in range(101, 111):
            for impression in range(1, 9):
                ids.append(f"{set_name}/{finger}_{impression}")
                records.append(read_xyt(prints_dir, set_name, finger, impression))
    out = {"ids": ids, "records": records}
    for flavor in ("straight", "360"):
        out[flavor] = (r7q.convert_many(records, flavor), r7q.convert_many(records, flavor, probe=True))
    return out


@pytest.fixture(scope="module")
def synthetic():
    """320 synthetic fingers: ids, straight gallery templates and probes of other impressions of them."""
    bases = [synthetic_record(1000 + k, n=30 + k % 20) for k in range(320)]
    galleries = r7q.convert_many(bases, "straight")
    probes = r7q.convert_many([jittered(b, 5000 + k) for k, b in enumerate(bases)], "straight", probe=True)
    return [f"finger-{k:03d}" for k in range(320)], galleries, probes


def worker_mapped(client) -> set:
    """Every shard path some worker holds mapped."""
    return {p for paths in client.run(rd.mapped_shards).values() for p in paths}


@pytest.mark.parametrize("flavor, probe_count", [("straight", 640), ("360", 48)])
def test_search_equals_one_process_search_on_real_prints(client, real, tmp_path, flavor, probe_count):
    galleries, probes = real[flavor]
    probes = probes[:probe_count]
    ids = real["ids"]
    whole = r7q.Gallery(galleries, ids)
    every = whole.search(probes, top_k=None)
    # Unequal shards and an empty one in the middle; then more shards than workers.
    uneven = rd.shard_templates(list(zip(ids, galleries)), tmp_path / "uneven", sizes=[150, 0, 290, 200])
    assert [s.templates for s in uneven.shards] == [150, 0, 290, 200]
    assert [s.first for s in uneven.shards] == [0, 150, 150, 440]
    even = rd.shard_templates(list(zip(ids, galleries)), tmp_path / "even", shards=7)
    assert [s.templates for s in even.shards] == [92, 92, 92, 91, 91, 91, 91]

    got = rd.search(client, uneven.path, probes, top_k=None, batch_size=100, timeout=TIMEOUT)
    assert got == every  # every probe, every rank: ids, scores and positions in the whole gallery
    assert rd.search(client, even, probes, top_k=10, timeout=TIMEOUT) == whole.search(probes, top_k=10)
    assert rd.search(client, even, probes[3], top_k=5, timeout=TIMEOUT) == whole.search(probes[3], top_k=5)
    # The ranking rule is exercised: equal scores inside the lists compared, ranked by identifier.
    if flavor == "straight":
        assert any(a.score == b.score for row in every for a, b in zip(row, row[1:]))

    m = rd.score_matrix(client, uneven, probes[:40], batch_size=16, timeout=TIMEOUT)
    assert m.dtype == np.float32 and np.array_equal(m, r7q.score_matrix(probes[:40], whole))


def test_enroll_converts_records_into_shards_on_the_workers(client, prints_dir, tmp_path):
    (w, h), ppi = SETS["FVC2002_DB2_B"]
    items = [(f"{f}_{i}", prints_dir / "FVC2002_DB2_B" / f"{f}_{i}.xyt") for f in range(101, 111) for i in range(1, 9)]
    m = rd.enroll(client, items, "7sample", tmp_path / "enrolled", shards=3, read_options={"image": (w, h), "ppi": ppi},
                  timeout=TIMEOUT)
    assert m.flavor is r7q.Flavor.SAMPLE7 and [s.templates for s in m.shards] == [27, 27, 26]
    expected = r7q.convert_many([r7q.read_record(p, image=(w, h), ppi=ppi) for _, p in items], "7sample")
    packs = [r7q.Gallery.open(s.path) for s in m.shards]
    assert [i for g in packs for i in g.ids] == [i for i, _ in items]
    assert [bytes(g[k]) for g in packs for k in range(len(g))] == [bytes(t) for t in expected]
    assert rd.load_manifest(m.path) == m
    # A record that cannot be read fails the enrolment, naming it; no manifest is written.
    bad = items[:5] + [("broken", tmp_path / "none.xyt")]
    with pytest.raises(OSError, match="none.xyt"):
        rd.enroll(client, bad, "7sample", tmp_path / "bad", shards=2, read_options={"image": (w, h)}, timeout=TIMEOUT)
    assert not (tmp_path / "bad" / "manifest.json").exists()


def run_module(*args, timeout=TIMEOUT) -> subprocess.CompletedProcess:
    """python3 -m r7q.distributed ARGS, with the test's environment."""
    return subprocess.run([sys.executable, "-m", "r7q.distributed", *map(str, args)], capture_output=True,
                          text=True, timeout=timeout)


def test_shard_command_and_identify_json_equal_the_tool(client, prints_dir, tool, tmp_path):
    records = [iso_path(prints_dir, "FVC2004_DB1_B", f, i) for f in range(101, 111) for i in range(1, 9)]
    enroll_list = tmp_path / "enroll.txt"
    enroll_list.write_text("".join(f"{p.stem} {p}\n" for p in records))
    db = tmp_path / "gallery.db"
    subprocess.run([tool, "enroll", "--db", db, "--from-list", enroll_list, "--flavor", "straight"], check=True,
                   capture_output=True, timeout=TIMEOUT)
    r = run_module("shard", "--db", db, "--flavor", "straight", "--shards", 3, "-o", tmp_path / "shards", "--json")
    assert r.returncode == 0, r.stderr
    m = rd.load_manifest(tmp_path / "shards")
    assert json.loads(r.stdout)["templates"] == m.templates == 80 and len(m.shards) == 3
    assert m.source == {"kind": "store", "path": str(db)}
    assert run_module("shard", "--db", db, "--flavor", "straight", "--shards", 3,
                      "-o", tmp_path / "shards").returncode == 2  # a manifest is there already

    probes = records[1::9]
    probe_list = tmp_path / "probes.txt"
    probe_list.write_text("".join(f"{p}\n" for p in probes))
    r = run_module("identify", "--scheduler", client.scheduler.address, "--manifest", m.path,
                   "--probes", probe_list, "--top", 10, "--json")
    assert r.returncode == 0, r.stderr
    lines = [json.loads(line) for line in r.stdout.splitlines()]
    assert [j["probe"] for j in lines] == [str(p) for p in probes]
    for probe, line in zip(probes, lines):
        t = subprocess.run([tool, "identify", "--db", db, "--flavor", "straight", "--top", "10", "--json", probe],
                           check=True, capture_output=True, text=True, timeout=TIMEOUT)
        expected = json.loads(t.stdout)["candidates"]
        assert line["candidates"] == [{"id": c["id"], "score": c["score"]} for c in expected]

    # --local starts (and stops) its own cluster and prints the same lines.
    probe_list.write_text(f"{probes[0]}\n{probes[1]}\n")
    r = run_module("identify", "--local", 1, "--manifest", m.path, "--probes", probe_list, "--top", 10, "--json")
    assert r.returncode == 0, r.stderr
    assert [json.loads(line) for line in r.stdout.splitlines()] == lines[:2]


def test_identify_text_prints_the_tools_scores_and_shards_are_at_most_the_templates(client, prints_dir, tool,
                                                                                     tmp_path):
    # 11sample scores have fractions (998.346375), which %g would cut to six digits.
    records = [iso_path(prints_dir, "FVC2004_DB1_B", f, i) for f in range(101, 106) for i in range(1, 5)]
    enroll_list = tmp_path / "enroll.txt"
    enroll_list.write_text("".join(f"{p.stem} {p}\n" for p in records))
    db = tmp_path / "gallery.db"
    subprocess.run([tool, "enroll", "--db", db, "--from-list", enroll_list, "--flavor", "11sample"], check=True,
                   capture_output=True, timeout=TIMEOUT)
    r = run_module("shard", "--db", db, "--flavor", "11sample", "--shards", 21, "-o", tmp_path / "many")
    assert r.returncode == 2 and "shards=21 is more than the 20 templates" in r.stderr, r.stderr
    assert not (tmp_path / "many" / "manifest.json").exists()
    with pytest.raises(r7q.ArgumentError, match="use at most 20"):
        rd.shard(db, "11sample", 1000, tmp_path / "many")
    r = run_module("shard", "--db", db, "--flavor", "11sample", "--shards", 20, "-o", tmp_path / "shards")
    assert r.returncode == 0, r.stderr
    assert all(s.templates == 1 for s in rd.load_manifest(tmp_path / "shards").shards)

    probe_list = tmp_path / "probes.txt"
    probe_list.write_text(f"{records[1]}\n{records[6]}\n")
    r = run_module("identify", "--scheduler", client.scheduler.address, "--manifest", tmp_path / "shards",
                   "--probes", probe_list, "--top", 5)
    assert r.returncode == 0, r.stderr
    t = subprocess.run([tool, "identify", "--db", db, "--flavor", "11sample", "--top", "5", "--probes", probe_list],
                       check=True, capture_output=True, text=True, timeout=TIMEOUT)
    expected = ["\t".join(line.split("\t")[:4]) for line in t.stdout.splitlines()]
    assert r.stdout.splitlines() == expected
    assert any("." in line.split("\t")[3] for line in expected)  # the fractions are there to compare


def test_operator_commands_say_what_is_wrong_before_any_cluster_starts(tmp_path):
    probes = tmp_path / "probes.txt"
    probes.write_text("p.iso\n")
    # --top 0 would hand every candidate back; r7q identify refuses it too.
    r = run_module("identify", "--local", 1, "--manifest", tmp_path, "--probes", probes, "--top", 0)
    assert r.returncode == 2 and "--top K needs K >= 1" in r.stderr, r.stderr
    # A missing store is named with what is wrong with it.
    r = run_module("shard", "--db", tmp_path / "missing.db", "--flavor", "360", "--shards", 2, "-o", tmp_path / "s")
    assert r.returncode == 2 and "No such file or directory" in r.stderr and "missing.db" in r.stderr, r.stderr
    r = run_module("shard", "--db", tmp_path, "--flavor", "360", "--shards", 2, "-o", tmp_path / "s")
    assert r.returncode == 2 and "a folder, not a gallery store" in r.stderr, r.stderr
    # An output that is a file or a device is not a folder (it once read "File exists").
    pack = tmp_path / "g.pack"
    r7q.write_pack(pack, [r7q.convert(synthetic_record(k), "360") for k in range(2)])
    for out in (pack, "/dev/null"):
        r = run_module("shard", "--pack", pack, "--shards", 2, "-o", out)
        assert r.returncode == 2 and f"{out}: not a folder" in r.stderr, r.stderr


def damage_bytes(path: pathlib.Path, offset: int, xor: int) -> None:
    """Flips bits of one byte of a file in place."""
    data = bytearray(path.read_bytes())
    data[offset] ^= xor
    path.write_bytes(bytes(data))


def restate(manifest_path: pathlib.Path, index: int) -> None:
    """Rewrites the manifest's size and SHA-256 of shard `index` to those of its file as it is now."""
    j = json.loads(manifest_path.read_text())
    shard = manifest_path.parent / j["shards"][index]["file"]
    j["shards"][index]["bytes"] = shard.stat().st_size
    j["shards"][index]["sha256"] = rd._sha256_file(str(shard))
    manifest_path.write_text(json.dumps(j))


# (name, damage to shard 1, whether the manifest is rewritten to match, what the error says)
DAMAGES = [
    ("a template byte changed", lambda p: damage_bytes(p, 200, 0x10), False, "checksum mismatch"),
    ("a template's kind field", lambda p: damage_bytes(p, 128, 0x05), True, r"refused: damaged pack: template 0 "),
    ("the header's magic", lambda p: damage_bytes(p, 0, 0xFF), True, "refused: .*magic"),
    ("a header field", lambda p: damage_bytes(p, 24, 0x01), True, "refused: .*header checksum"),
    ("the file cut short", lambda p: p.write_bytes(p.read_bytes()[:-3]), True, "refused"),
]


@pytest.mark.parametrize("name, damage, restated, message", DAMAGES, ids=[d[0] for d in DAMAGES])
def test_a_damaged_shard_is_refused_by_name_and_never_searched(client, synthetic, tmp_path, name, damage, restated,
                                                               message):
    ids, galleries, probes = synthetic
    m = rd.shard_templates(list(zip(ids, galleries)), tmp_path / "s", shards=3)
    damaged = pathlib.Path(m.shards[1].path)
    damage(damaged)
    if restated:
        restate(pathlib.Path(m.path), 1)
    with pytest.raises(rd.ShardError, match=message) as e:
        rd.search(client, m.path, probes[:20], timeout=TIMEOUT)
    assert e.value.path == str(damaged) and str(damaged) in str(e.value)
    assert str(damaged) not in worker_mapped(client)
    with pytest.raises(rd.ShardError, match=message):
        rd.verify(m.path)


def test_missing_shards_and_bad_manifests_fail_before_any_work(client, synthetic, tmp_path):
    ids, galleries, probes = synthetic
    m = rd.shard_templates(list(zip(ids, galleries)), tmp_path / "s", shards=4)
    # Probes of another flavor or kind are refused before any task.
    with pytest.raises(r7q.FlavorError, match=r"probes\[0\]"):
        rd.search(client, m.path, r7q.convert_many([synthetic_record(7)], "360", probe=True), timeout=TIMEOUT)
    with pytest.raises(r7q.FlavorError, match=r"probes\[1\]"):
        rd.search(client, m.path, [probes[0], galleries[0]], timeout=TIMEOUT)
    os.unlink(m.shards[2].path)
    for call in (lambda: rd.search(client, m.path, probes[:5], timeout=TIMEOUT),
                 lambda: rd.start_search(client, m.path, probes[:5]),
                 lambda: rd.score_matrix(client, m.path, probes[:5], timeout=TIMEOUT),
                 lambda: rd.warm(client, m.path, timeout=TIMEOUT)):
        with pytest.raises(rd.ShardError, match=f"shard {m.shards[2].path}: missing"):
            call()
    # No worker was given a task: none of the intact shards got mapped.
    assert not worker_mapped(client) & {s.path for s in m.shards}

    good = json.loads(pathlib.Path(m.path).read_text())
    cases = [
        ("not a shard manifest", {"format": "other"}),
        ("manifest version 2", {"version": 2}),
        ("flavor 14 is not a flavor", {"flavor": 14}),
        ("the shards hold 320 templates, the manifest states 321", {"templates": 321}),
        ("not a file name inside the manifest's folder", {"shards": [dict(good["shards"][0], file="../x.pack")]}),
        (r"shards\[1\]: first template 0, expected 80",
         {"shards": [good["shards"][0], dict(good["shards"][1], first=0)] + good["shards"][2:]}),
        ("is not 64 lower-case hex digits", {"shards": [dict(good["shards"][0], sha256="00")] + good["shards"][1:]}),
    ]
    for message, change in cases:
        path = tmp_path / "bad" / "manifest.json"
        path.parent.mkdir(exist_ok=True)
        path.write_text(json.dumps(dict(good, **change)))
        with pytest.raises(rd.ManifestError, match=message):
            rd.search(client, path, probes[:5], timeout=TIMEOUT)


def test_a_worker_killed_mid_search_has_its_tasks_rerun_and_the_answer_stays_exact(client, synthetic, tmp_path):
    ids, galleries, probes = synthetic
    # Copies of the gallery under new ids (so equal scores abound) and every probe twice: shard tasks long
    # enough to be killed while they run.
    items = [(f"{c:02d}:{i}", t) for c in range(24) for i, t in zip(ids, galleries)]
    probes = probes + probes
    m = rd.shard_templates(items, tmp_path / "s", shards=6)
    expected = r7q.Gallery([t for _, t in items], [i for i, _ in items]).search(probes, top_k=10)
    rd.warm(client, m, timeout=TIMEOUT)
    pids = client.run(os.getpid)

    pending = rd.start_search(client, m, probes, top_k=10, batch_size=320)
    victim = None
    deadline = time.monotonic() + TIMEOUT
    while victim is None and time.monotonic() < deadline:
        running = client.run(lambda dask_worker: [str(ts.key) for ts in dask_worker.state.executing])
        victim = next((w for w, keys in running.items() if any(k.startswith("r7q-search-") for k in keys)), None)
        if victim is None:
            time.sleep(0.01)
    assert victim is not None, "no shard task started"
    os.kill(pids[victim], signal.SIGKILL)
    assert not all(f.done() for f in pending.futures)

    assert pending.result(timeout=TIMEOUT) == expected
    assert victim not in client.scheduler_info()["workers"]
    client.wait_for_workers(3, timeout=TIMEOUT)  # the nanny starts a new worker process
