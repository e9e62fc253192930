"""Shared fixtures: the real impressions (skipped when absent), the r7q tool, synthetic records."""
from __future__ import annotations

import os
import pathlib

import numpy as np
import pytest

import r7q

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("R7Q_SOURCE_DIR", HERE.parent.parent))

# Image size and resolution of each set's .xyt files (the data's README).
SETS = {
    "FVC2002_DB1_B": ((388, 374), 500),
    "FVC2002_DB2_B": ((296, 560), 569),
    "FVC2002_DB3_B": ((300, 300), 500),
    "FVC2002_DB4_B": ((288, 384), 500),
    "FVC2004_DB1_B": ((640, 480), 500),
    "FVC2004_DB2_B": ((328, 364), 512),
    "FVC2004_DB3_B": ((300, 480), 512),
    "FVC2004_DB4_B": ((288, 384), 500),
}


def fingerprints_dir() -> pathlib.Path:
    """$R7Q_DATA_DIR/fingerprints when set, else ../shared/data/fingerprints beside the source tree."""
    data = os.environ.get("R7Q_DATA_DIR")
    base = pathlib.Path(data) if data else SOURCE_DIR.parent / "shared" / "data"
    return base / "fingerprints"


@pytest.fixture(scope="session")
def prints_dir() -> pathlib.Path:
    d = fingerprints_dir()
    if not (d / "FVC2002_DB1_B" / "101_1.xyt").is_file():
        pytest.skip(f"fingerprint data absent ({d}; set R7Q_DATA_DIR)")
    return d


def xyt_path(d: pathlib.Path, set_name: str, finger: int, impression: int) -> pathlib.Path:
    return d / set_name / f"{finger}_{impression}.xyt"


def iso_path(d: pathlib.Path, set_name: str, finger: int, impression: int) -> pathlib.Path:
    return d / "iso19794-2_openafis" / set_name / f"{finger}_{impression}.iso"


def read_xyt(d: pathlib.Path, set_name: str, finger: int, impression: int) -> r7q.Record:
    (w, h), ppi = SETS[set_name]
    return r7q.read_record(xyt_path(d, set_name, finger, impression), image=(w, h), ppi=ppi)


@pytest.fixture(scope="session")
def real_records(prints_dir):
    """Impressions 1..4 of fingers 101..105 of FVC2002_DB1_B (.xyt) and the same of its ISO records."""
    xyt = [read_xyt(prints_dir, "FVC2002_DB1_B", f, i) for f in range(101, 106) for i in range(1, 5)]
    iso = [r7q.read_record(iso_path(prints_dir, "FVC2002_DB1_B", f, i)) for f in range(101, 106) for i in range(1, 5)]
    return xyt, iso


@pytest.fixture(scope="session")
def tool() -> pathlib.Path:
    """The r7q tool of the build ($R7Q_TOOL, else build/r7q of the source tree)."""
    path = pathlib.Path(os.environ.get("R7Q_TOOL", SOURCE_DIR / "build" / "r7q"))
    if not os.access(path, os.X_OK):
        pytest.skip(f"r7q tool not built ({path})")
    return path


def synthetic_record(seed: int = 1, n: int = 40, width: int = 400, height: int = 420) -> r7q.Record:
    """A record of n random minutiae inside a width x height image, with types and qualities."""
    rng = np.random.default_rng(seed)
    m = np.zeros(n, dtype=r7q.MINUTIA_DTYPE)
    m["x"] = rng.integers(10, width - 10, n)
    m["y"] = rng.integers(10, height - 10, n)
    m["direction"] = rng.integers(0, 256, n) * 360.0 / 256
    m["type"] = rng.integers(1, 3, n)
    m["quality"] = rng.integers(20, 101, n)
    return r7q.Record(minutiae=m, width=width, height=height)


def jittered(record: r7q.Record, seed: int, shift=(6, -4)) -> r7q.Record:
    """Another impression of a synthetic finger: shifted, jittered, a few minutiae lost."""
    rng = np.random.default_rng(seed)
    m = record.minutiae.copy()
    m["x"] = np.clip(m["x"] + shift[0] + rng.integers(-2, 3, len(m)), 0, record.width - 1)
    m["y"] = np.clip(m["y"] + shift[1] + rng.integers(-2, 3, len(m)), 0, record.height - 1)
    m["direction"] = np.mod(m["direction"] + rng.integers(-4, 5, len(m)), 360)
    keep = rng.random(len(m)) > 0.1
    return r7q.Record(minutiae=m[keep], width=record.width, height=record.height)
