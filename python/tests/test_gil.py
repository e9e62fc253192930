"""The GIL is released while the library converts, matches and searches."""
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


def ran_python_inside(call):
    """Whether another thread ran Python while `call` was inside the library.

    The call runs in a thread of its own; this thread waits until it is about
    to start, sleeps a little and takes the time. Waking from the sleep needs
    the GIL, so with the GIL held for the whole call that time falls after
    the call ended; with it released, well before (each call below takes far
    longer than the sleep)."""
    about_to_call = threading.Event()
    ended = []

    def run():
        about_to_call.set()
        call()
        ended.append(time.perf_counter())

    t = threading.Thread(target=run)
    t.start()
    about_to_call.wait()
    time.sleep(0.02)
    woke = time.perf_counter()
    t.join()
    return woke < ended[0]


@pytest.mark.parametrize("name", ["score_matrix", "search", "convert_many"])
def test_other_threads_run_python_during_library_calls(work, name):
    probe, galleries = work
    gallery = r7q.Gallery(galleries)
    records = [synthetic_record(s, n=60) for s in range(60)]
    calls = {
        "score_matrix": lambda: r7q.score_matrix([probe] * 300, galleries, threads=1),
        "search": lambda: gallery.search([probe] * 300, threads=1),
        "convert_many": lambda: r7q.convert_many(records * 60, "360", probe=True, threads=1),
    }
    assert ran_python_inside(calls[name])
