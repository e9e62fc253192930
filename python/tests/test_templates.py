"""Templates, conversion and matching: values, options, pickling and bad input."""
import pickle

import numpy as np
import pytest

import r7q
from conftest import jittered, synthetic_record

ALL_FLAVORS = list(r7q.Flavor)


@pytest.fixture(scope="module")
def pair():
    base = synthetic_record(11, n=45)
    return base, jittered(base, 12)


def test_flavor_enum_follows_the_library():
    assert r7q.Flavor(4) is r7q.Flavor.ROT360 and int(r7q.Flavor.PALM_360) == 10
    for f in r7q.Flavor:
        assert r7q.Flavor.parse(f.tool_name) is f and r7q.Flavor.parse(int(f)) is f
    assert r7q.Flavor.parse("LATENT_360") is r7q.Flavor.LATENT_360
    assert r7q.Flavor.PALM_360.facts["minutia_limit"] == 2550
    for bad in (14, -1, "banana"):
        with pytest.raises(r7q.ArgumentError):
            r7q.Flavor.parse(bad)


@pytest.mark.parametrize("flavor", ALL_FLAVORS)
def test_every_flavor_converts_validates_and_matches(pair, flavor):
    a, b = pair
    probe = r7q.convert(a, flavor, probe=True)
    gallery = r7q.convert(b, flavor)
    assert probe.flavor is flavor and probe.kind is r7q.Kind.PROBE and gallery.kind is r7q.Kind.GALLERY
    assert probe.samples == flavor.facts["probe_samples"] and gallery.samples == 1
    for t in (probe, gallery):
        again = r7q.Template.from_bytes(bytes(t), flavor=flavor)
        assert again == t and hash(again) == hash(t) and len(t) == len(bytes(t))
        assert pickle.loads(pickle.dumps(t)) == t
    same = r7q.match(probe, gallery)
    other = r7q.match(probe, r7q.convert(synthetic_record(99, n=45), flavor))
    assert same.score > other.score
    assert 0.0 <= same.fmr <= 1.0
    if flavor.facts["fills_alignment"]:
        assert same.alignment is not None
        if flavor == r7q.Flavor.LATENT_360:
            assert len(same.alignment.mates) > 0
        assert r7q.match(probe, gallery, alignment=False).alignment is None
    else:
        assert same.alignment is None
    back = pickle.loads(pickle.dumps(same))
    assert (back.score, back.fmr) == (same.score, same.fmr)


def test_template_minutiae_come_from_the_record(pair):
    a, _ = pair
    t = r7q.convert(a, r7q.Flavor.STRAIGHT)
    m = t.minutiae
    assert m.dtype == r7q.MINUTIA_DTYPE and len(m) == t.minutia_count
    src = a.minutiae[t.source_indices]
    assert np.array_equal(m["x"], src["x"]) and np.array_equal(m["y"], src["y"])
    gap = np.abs(np.mod(m["direction"] - src["direction"] + 180, 360) - 180)
    assert gap.max() <= 2.25 + 1e-9  # 4.5-degree direction codes


def test_latent_alignment_mates_index_the_records(pair):
    a, b = pair
    r = r7q.match(r7q.convert(a, "latent_360", probe=True), r7q.convert(b, "latent_360"))
    mates = r.alignment.mates
    assert mates.shape[1] == 4 and mates.dtype == np.int32
    assert (mates[:, 2] >= 0).all() and (mates[:, 2] < len(a)).all() and (mates[:, 3] < len(b)).all()
    # b is a with a shift and jitter, about a tenth of the minutiae lost: most
    # mates must pair a minutia with its own jittered copy.
    pa = a.minutiae[mates[:, 2]]
    pb = b.minutiae[mates[:, 3]]
    close = (np.abs(pa["x"].astype(int) + 6 - pb["x"]) <= 3) & (np.abs(pa["y"].astype(int) - 4 - pb["y"]) <= 3)
    assert close.mean() > 0.8


def corruptions(t):
    data = bytes(t)
    yield "truncated", data[:-1]
    yield "extended", data + b"\0"
    yield "empty", b""
    yield "flavor byte", bytes([0xF0 | (data[0] & 0x0F)]) + data[1:]
    yield "count", data[:2] + bytes([data[2] ^ 0x05]) + data[3:]
    yield "checksum", data[:1] + bytes([data[1] ^ 0xFF]) + data[2:]
    yield "padding", data[:15] + bytes([data[15] ^ 0x01]) + data[16:]


@pytest.mark.parametrize("flavor", [r7q.Flavor.STRAIGHT, r7q.Flavor.ROT360, r7q.Flavor.PALM_360])
@pytest.mark.parametrize("probe", [False, True])
def test_damaged_template_bytes_are_refused(pair, flavor, probe):
    t = r7q.convert(pair[0], flavor, probe=probe)
    for what, data in corruptions(t):
        with pytest.raises(r7q.TemplateError) as e:
            r7q.Template.from_bytes(data)
        assert e.value.reason, what
    data = bytes(t)
    bad = data[:1] + bytes([data[1] ^ 0xFF]) + data[2:]
    assert r7q.Template.from_bytes(bad, verify_checksum=False).flavor is flavor
    with pytest.raises(r7q.ChecksumError):
        r7q.Template.from_bytes(bad)


def test_random_bytes_never_validate_into_a_crash():
    rng = np.random.default_rng(3)
    good = bytes(r7q.convert(synthetic_record(2, n=20), 4, probe=True))
    for k in range(200):
        data = bytearray(good)
        for i in rng.integers(0, len(data), 4):
            data[i] = rng.integers(0, 256)
        try:
            t = r7q.Template.from_bytes(bytes(data), verify_checksum=bool(k % 2))
        except r7q.TemplateError:
            continue
        r7q.match(t, r7q.convert(synthetic_record(3, n=20), 4))  # a validated template is safe to match


@pytest.mark.parametrize("call, exc, message", [
    (lambda p, g: r7q.match(g, p), r7q.FlavorError, "gallery"),
    (lambda p, g: r7q.match(p, p), r7q.FlavorError, "probe"),
    (lambda p, g: r7q.match(p, r7q.convert(synthetic_record(5), 0)), r7q.FlavorError, "flavor"),
    (lambda p, g: r7q.match(bytes(p), g), TypeError, "Template"),
    (lambda p, g: r7q.match(p, None), TypeError, "Template"),
    (lambda p, g: r7q.match(p, g, max_gallery_minutiae=1), r7q.ArgumentError, ""),
    (lambda p, g: r7q.match(p, g, max_rotation=500), r7q.ArgumentError, ""),
    (lambda p, g: r7q.match(p, g, max_rotation="wide"), TypeError, "max_rotation"),
    (lambda p, g: r7q.match(p, g, colour=3), TypeError, "colour"),
    (lambda p, g: r7q.Template.from_bytes(bytes(g), flavor=0), r7q.FlavorError, "flavor"),
    (lambda p, g: r7q.Template.from_bytes(bytes(g), kind="probe"), r7q.FlavorError, ""),
    (lambda p, g: r7q.Template.from_bytes(bytes(g), kind="side"), r7q.ArgumentError, "kind"),
    (lambda p, g: r7q.Template.from_bytes("text"), TypeError, "bytes-like"),
    (lambda p, g: r7q.Template(), TypeError, ""),
])
def test_bad_match_and_validation_calls_raise(pair, call, exc, message):
    p = r7q.convert(pair[0], r7q.Flavor.ROT360, probe=True)
    g = r7q.convert(pair[1], r7q.Flavor.ROT360)
    with pytest.raises(exc, match=message):
        call(p, g)


@pytest.mark.parametrize("kwargs, exc, message", [
    ({"flavor": 14}, r7q.ArgumentError, "flavor"),
    ({"flavor": "banana"}, r7q.ArgumentError, "banana"),
    ({"flavor": 2.5}, TypeError, "flavor"),
    ({"flavor": True}, TypeError, "bool"),
    ({"flavor": 4, "max_minutiae": 2}, r7q.ArgumentError, "max_minutiae"),
    ({"flavor": 4, "max_minutiae": 251}, r7q.ArgumentError, "max_minutiae"),
    ({"flavor": 4, "rotation_uncertainty": 190}, r7q.ArgumentError, "uncertainty"),
    ({"flavor": 4, "rotation_offset": 181}, r7q.ArgumentError, "offset"),
    ({"flavor": 4, "image": (0, 5)}, r7q.ArgumentError, "image"),
    ({"flavor": 4, "image": (10, 10)}, r7q.Error, ""),  # minutiae outside the image
])
def test_bad_conversions_raise(pair, kwargs, exc, message):
    with pytest.raises(exc, match=message):
        r7q.convert(pair[0], **kwargs)


@pytest.mark.parametrize("call", [
    lambda rec: r7q.convert(rec, 2 ** 70),
    lambda rec: r7q.convert(rec, -(2 ** 70)),
    lambda rec: r7q.Flavor.parse(2 ** 64),
])
def test_flavor_numbers_beyond_any_integer_type_raise_argument_errors(pair, call):
    with pytest.raises(r7q.ArgumentError, match="is not one of 0..13"):
        call(pair[0])


def test_empty_records_are_refused_unless_allowed():
    empty = r7q.Record(width=100, height=100)
    with pytest.raises(r7q.EmptyError):
        r7q.convert(empty, 4)
    t = r7q.convert(empty, 4, allow_empty=True)
    assert t.minutia_count == 0
    with pytest.raises(TypeError):
        r7q.convert("101_1.xyt", 4)


def test_convert_many_equals_convert_and_names_the_failing_record(pair):
    records = [synthetic_record(s, n=30) for s in range(12)]
    many = r7q.convert_many(records, "360", probe=True, threads=4)
    assert many == [r7q.convert(r, "360", probe=True) for r in records]
    records[7] = r7q.Record(width=50, height=50)
    with pytest.raises(r7q.EmptyError, match=r"records\[7\]"):
        r7q.convert_many(records, 4)
    with pytest.raises(r7q.ArgumentError, match="threads"):
        r7q.convert_many(records, 4, threads=-2)


def test_errors_pickle_with_their_status():
    try:
        r7q.Template.from_bytes(b"\x40\x00")
    except r7q.Error as e:
        back = pickle.loads(pickle.dumps(e))
        assert type(back) is type(e) and back.status == e.status and str(back) == str(e)
        assert r7q.status_text(e.status) != "unknown status"
