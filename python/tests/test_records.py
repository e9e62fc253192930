"""Records: reading from paths and bytes, round trips through every format, and bad input."""
import pathlib
import pickle

import numpy as np
import pytest

import r7q
from conftest import SETS, iso_path, read_xyt, synthetic_record, xyt_path

# Direction steps of each format (degrees), and whether it keeps type and quality.
STEP = {"iso2005": 360 / 256, "iso2011": 360 / 256, "ansi2004": 2.0, "ansi2009": 2.0, "xyt": 1.0, "t9w": 4.5}
KEEPS_TYPE = {"iso2005", "iso2011", "ansi2004", "ansi2009"}


def angle_gap(a, b):
    d = np.abs(np.mod(a - b, 360.0))
    return np.minimum(d, 360.0 - d)


def check_round_trip(record, fmt):
    data = r7q.write_record(record, fmt)
    assert r7q.detect_format(data) == fmt
    back = r7q.read_record(data, image=(record.width, record.height))
    assert back.format == fmt
    a, b = record.minutiae, back.minutiae
    assert len(a) == len(b)
    if fmt == "t9w":  # 500 ppi, and the converter's direction codes
        assert np.abs(a["x"].astype(int) - b["x"]).max() <= 1 and np.abs(a["y"].astype(int) - b["y"]).max() <= 1
    else:
        assert np.array_equal(a["x"], b["x"]) and np.array_equal(a["y"], b["y"])
    assert angle_gap(a["direction"], b["direction"]).max() <= STEP[fmt] / 2 + 1e-9
    if fmt in KEEPS_TYPE:
        assert np.array_equal(a["type"], b["type"])
    return back


@pytest.mark.parametrize("fmt", r7q.FORMATS)
def test_round_trip_of_synthetic_records(fmt):
    check_round_trip(synthetic_record(3, n=60), fmt)


@pytest.mark.parametrize("fmt", r7q.FORMATS)
def test_round_trip_of_real_impressions(prints_dir, fmt):
    for set_name in ("FVC2002_DB1_B", "FVC2004_DB3_B"):
        for finger, impression in ((101, 1), (105, 4), (110, 8)):
            check_round_trip(r7q.read_record(iso_path(prints_dir, set_name, finger, impression)), fmt)
            xyt = read_xyt(prints_dir, set_name, finger, impression)
            xyt.ppi_x = xyt.ppi_y = 500  # positions as they are; the .xyt reader scaled them already
            check_round_trip(xyt, fmt)


def test_sources_path_pathlike_and_bytes_read_alike(prints_dir):
    p = iso_path(prints_dir, "FVC2002_DB1_B", 102, 3)
    a = r7q.read_record(p)
    assert a == r7q.read_record(str(p)) == r7q.read_record(p.read_bytes()) == r7q.read_record(bytearray(p.read_bytes()))
    assert a.format == "iso2005" and len(a) > 0 and (a.width, a.height) == (300, 400)
    assert pickle.loads(pickle.dumps(a)) == a


def test_xyt_conventions_mirror_each_other(prints_dir):
    p = xyt_path(prints_dir, "FVC2002_DB1_B", 101, 1)
    (w, h), _ = SETS["FVC2002_DB1_B"]
    nist = r7q.read_record(p, image=(w, h))
    m1 = r7q.read_record(p, image=(w, h), xyt_convention="m1")
    raw = np.loadtxt(p, dtype=int).reshape(-1, 4)
    assert np.array_equal(nist.minutiae["y"], h - raw[:, 1])
    assert np.array_equal(m1.minutiae["y"], raw[:, 1])
    assert angle_gap(nist.minutiae["direction"], m1.minutiae["direction"] + 180).max() < 1e-9


def test_multi_view_records_write_and_read_each_view():
    views = [synthetic_record(1, n=20), synthetic_record(2, n=30)]
    for i, v in enumerate(views):
        v.view_number = i
    data = r7q.write_record(views, "iso2005")
    for i, v in enumerate(views):
        back = r7q.read_record(data, view=i)
        assert back.views == 2 and np.array_equal(back.minutiae["x"], v.minutiae["x"])
    with pytest.raises(r7q.ArgumentError, match="view"):
        r7q.read_record(data, view=2)


def test_minutiae_arrays_are_accepted_in_the_documented_shapes():
    plain = np.array([[10, 20, 45.0], [30, 40, 400.0]])
    r = r7q.Record(minutiae=plain, width=100, height=100)
    assert r.minutiae.dtype == r7q.MINUTIA_DTYPE
    assert list(r.minutiae["direction"]) == [45.0, 40.0]
    reordered = np.array([(1, 5.0, 7, 9)], dtype=[("quality", "u1"), ("direction", "f4"), ("y", "i8"), ("x", "i2")])
    r = r7q.Record(minutiae=reordered)
    assert (r.minutiae["x"][0], r.minutiae["y"][0], r.minutiae["quality"][0]) == (9, 7, 1)


@pytest.mark.parametrize("minutiae, message", [
    (np.zeros((4, 2)), "shape"),
    (np.zeros((2, 3, 5)), "shape"),
    (np.array(["a", "b"]), "shape"),
    (np.zeros(3, dtype=[("x", "i4"), ("y", "i4")]), "no field direction"),
    (np.array([[1.0, np.nan, 3.0]]), "not finite"),
    (np.array([[1.0, 2.0, np.inf]]), "not finite"),
    (np.array([[-1, 2, 3]]), "negative"),
    (np.array([[1.5, 2, 3]]), "whole pixel"),
    (np.array([[1, 2, 3, 7]]), "type"),
    (np.array([[1, 2, 3, 1, 101]]), "quality"),
    (np.array([[1, 2, 3, 1, -3]]), "quality"),
    (np.zeros(2, dtype=[("x", "U3"), ("y", "i4"), ("direction", "f8")]), "numeric"),
])
def test_bad_minutiae_arrays_raise_naming_the_problem(minutiae, message):
    with pytest.raises(r7q.ArgumentError, match=message):
        r7q.Record(minutiae=minutiae)


def test_arrays_changed_in_place_are_checked_again_at_use():
    r = synthetic_record(4)
    r.minutiae["x"][3] = 10**6  # outside the image
    with pytest.raises(r7q.Error):
        r7q.write_record(r, "iso2005")
    r = synthetic_record(4)
    r.minutiae = np.array([[1.0, np.nan, 0.0]])
    with pytest.raises(r7q.ArgumentError, match="not finite"):
        r7q.convert(r, 4)


def truncations(data):
    return [data[:n] for n in (0, 1, 7, 20, 27, len(data) - 1)]


@pytest.mark.parametrize("fmt", ["iso2005", "iso2011", "ansi2004", "ansi2009"])
def test_damaged_binary_records_raise_format_errors(fmt):
    data = r7q.write_record(synthetic_record(5, n=12), fmt)
    for damaged in truncations(data) + [data + b"\0", data[:8] + b"\xff\xff" + data[10:]]:
        with pytest.raises((r7q.FormatError, r7q.ArgumentError)) as e:
            r7q.read_record(damaged, format=fmt, image=(400, 420))
        assert e.value.reason and e.value.status in (-1002, -1006, -1001)


def test_random_bytes_never_crash_the_readers():
    rng = np.random.default_rng(7)
    good = r7q.write_record(synthetic_record(6, n=15), "iso2011")
    for k in range(300):
        data = bytearray(good)
        for i in rng.integers(0, len(data), 3):
            data[i] = rng.integers(0, 256)
        if k % 3 == 0:
            data = bytes(rng.integers(0, 256, rng.integers(0, 64), dtype=np.uint8))
        try:
            r = r7q.read_record(bytes(data), image=(400, 420))
            assert isinstance(r, r7q.Record)
        except r7q.Error as e:
            assert e.reason


@pytest.mark.parametrize("call, exc, message", [
    (lambda: r7q.read_record(12), TypeError, "path"),
    (lambda: r7q.read_record(b"FMR\0 20\0", format="png"), r7q.ArgumentError, "unknown record format"),
    (lambda: r7q.read_record(b"1 2 3 4\n"), r7q.ArgumentError, ""),
    (lambda: r7q.read_record(b"1 2 3 4\n", image=(0, 10)), r7q.ArgumentError, "not positive"),
    (lambda: r7q.read_record(b"1 2 3 4\n", image="big"), r7q.ArgumentError, "pair"),
    (lambda: r7q.read_record(b"1 2 3 4\n", image=(10, 10), xyt_convention="iso"), r7q.ArgumentError, "convention"),
    (lambda: r7q.read_record(b"\x00\x01garbage"), r7q.FormatError, ""),
    (lambda: r7q.read_record("/nonexistent/r7q.iso"), FileNotFoundError, ""),
    (lambda: r7q.write_record("record", "iso2005"), TypeError, "Record"),
    (lambda: r7q.write_record(synthetic_record(), "unknown"), r7q.ArgumentError, "unknown record format"),
])
def test_bad_calls_raise(call, exc, message):
    with pytest.raises(exc, match=message):
        call()


@pytest.mark.parametrize("options, message", [
    ({"image": (10 ** 12, 5)}, "beyond 65535"),
    ({"image": (388, 65536)}, "beyond 65535"),
    ({"image": (388, 374), "ppi": 10 ** 12}, "ppi 1000000000000 is out of range"),
])
def test_numbers_too_large_for_any_record_raise_argument_errors(options, message):
    # Not a TypeError from the bindings' argument conversion.
    with pytest.raises(r7q.ArgumentError, match=message):
        r7q.read_record(b"1 2 3 4\n", **options)


def test_a_file_that_is_not_a_record_names_the_path(tmp_path):
    p = tmp_path / "x.iso"
    p.write_bytes(b"FMR\0 20\0" + b"\0" * 10)
    with pytest.raises(r7q.FormatError, match="x.iso"):
        r7q.read_record(p)
