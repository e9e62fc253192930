"""The GIL is released while the library converts, matches and searches."""
import os
import threading
import time

import pytest

import r7q
from conftest import jittered, synthetic_record


@pytest.fixture(scope="module")
def work():
    base = synthetic_record(21, n=60)
    probe = r7q.convert(base, "360", probe=True)
    galleries = r7q.convert_many([jittered(base, s) for s in range(40)], "360")
    return probe, galleries


def python_progress_during(call):
    """Counts the steps a pure-Python thread makes while `call` runs in this thread."""
    steps = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            steps[0] += 1

    t = threading.Thread(target=count)
    t.start()
    time.sleep(0.01)
    before = steps[0]
    call()
    during = steps[0] - before
    stop.set()
    t.join()
    return during


@pytest.mark.parametrize("name", ["match", "score_matrix", "search", "convert_many"])
def test_other_threads_run_python_during_library_calls(work, name):
    probe, galleries = work
    gallery = r7q.Gallery(galleries)
    records = [synthetic_record(s, n=60) for s in range(30)]
    calls = {
        "match": lambda: [r7q.match(probe, g) for g in galleries * 10],
        "score_matrix": lambda: r7q.score_matrix([probe] * 30, galleries, threads=1),
        "search": lambda: gallery.search([probe] * 30, threads=1),
        "convert_many": lambda: r7q.convert_many(records, "360", probe=True, threads=1),
    }
    # With the GIL held for the whole call the counting thread could not
    # run at all (the switch interval is 5 ms; each call takes far longer).
    assert python_progress_during(calls[name]) > 1000


@pytest.mark.skipif((os.cpu_count() or 1) < 2 or len(os.sched_getaffinity(0)) < 2, reason="needs 2 cores")
def test_two_threads_matching_at_once_finish_sooner_than_one_after_the_other(work):
    probe, galleries = work

    # Each call does enough work (about 2,400 comparisons on one thread)
    # that the interpreter's own share, which runs under the GIL, is small.
    def job():
        for _ in range(3):
            r7q.score_matrix([probe] * 20, galleries, threads=1)

    def serial():
        start = time.perf_counter()
        job()
        job()
        return time.perf_counter() - start

    def parallel():
        threads = [threading.Thread(target=job) for _ in range(2)]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return time.perf_counter() - start

    # Best of three of each, interleaved, so that a burst of load elsewhere
    # on the machine does not decide.
    s = min(serial() for _ in range(3))
    p = min(parallel() for _ in range(3))
    assert p < 0.8 * s, f"two threads took {p:.3f} s, one after the other {s:.3f} s"
