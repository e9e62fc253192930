"""Search beyond one machine: sharded galleries searched on a Dask cluster.

A large gallery is split into shards, pack files of about equal size in one
folder with a ``manifest.json`` beside them (the flavor, each shard's file,
template count, position in the whole gallery, size and SHA-256, and the
source they came from). The folder lives on storage every worker can read.
Each worker process maps a shard the first time a task needs it, checks it
(the SHA-256 of the file against the manifest, then the library's check of
the header, the sizes and every template's structure) and keeps it mapped
for the tasks that follow::

    from distributed import Client
    import r7q, r7q.distributed as rd

    rd.shard("gallery.db", flavor="360", shards=16, out="/shared/gallery-360")
    client = Client("tcp://scheduler:8786")
    results = rd.search(client, "/shared/gallery-360/manifest.json", probes, top_k=10)

A search sends each batch of probes to every shard once and merges the
shards' top K into the global top K, ranked exactly as ``Gallery.search`` of
the whole gallery ranks them: score (highest first), then identifier
(ascending bytes), then position in the whole gallery. Results are
``r7q.Candidate`` lists, as ``Gallery.search`` returns them.

The module is also a command (``python3 -m r7q.distributed --help``):
``shard`` splits a store or a pack into shards, ``identify`` searches a list
of probe records on a cluster (or on a LocalCluster it starts), ``enroll``
converts a list of records into shards on a cluster, and ``verify`` checks
every shard of a manifest. docs/distributed.md tells how to run it on a real
cluster and what to size.
"""
from __future__ import annotations

import argparse
import dataclasses
import hashlib
import heapq
import json
import math
import os
import sys
import threading
import time
import uuid
from typing import (Any, Callable, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union)

import numpy as np

import r7q
from r7q._errors import Error, UnsupportedError
from r7q._store import STORE_APPLICATION_ID  # noqa: F401 (a public name of this module before)
from r7q._types import FlavorLike

PathLike = Union[str, "os.PathLike[str]"]

MANIFEST_NAME = "manifest.json"
MANIFEST_FORMAT = "r7q-shards"
MANIFEST_VERSION = 1
DEFAULT_BATCH = 64


class ShardError(Error):
    """A shard that cannot be used: missing, of the wrong size or checksum, or refused by the pack check.

    ``path`` is the shard file's path; the message names it and what is wrong.
    """

    def __init__(self, reason: str, path: str = "", status: Optional[int] = None) -> None:
        super().__init__(reason, status)
        self.path = path

    def __reduce__(self):
        return (type(self), (self.reason, self.path, self.status))


class ManifestError(Error, ValueError):
    """A manifest that cannot be read or does not describe a set of shards."""


# ---------------------------------------------------------------------------
# The manifest
# ---------------------------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class Shard:
    """One shard of a manifest: its pack file and what the manifest says of it.

    ``path`` is absolute (the manifest's folder joined with ``file``);
    ``first`` is the position of its first template in the whole gallery.
    """

    path: str
    file: str
    templates: int
    first: int
    bytes: int
    sha256: str


@dataclasses.dataclass(frozen=True)
class Manifest:
    """A set of shards of one flavor (read with :func:`load_manifest`, written by the shard functions)."""

    path: str
    flavor: r7q.Flavor
    templates: int
    shards: Tuple[Shard, ...]
    source: Dict[str, Any]

    def check_files(self) -> None:
        """Checks that every shard file exists, is a regular file and has the size the manifest states.

        Raises ShardError naming the first shard that does not. Reads no
        shard's contents (the workers check their checksums when they map
        them).
        """
        for s in self.shards:
            try:
                st = os.stat(s.path)
            except FileNotFoundError:
                raise ShardError(f"shard {s.path}: missing (named by {self.path})", s.path) from None
            except OSError as e:
                raise ShardError(f"shard {s.path}: cannot stat: {e.strerror}", s.path) from None
            if not os.path.isfile(s.path):
                raise ShardError(f"shard {s.path}: not a regular file", s.path)
            if st.st_size != s.bytes:
                raise ShardError(f"shard {s.path}: {st.st_size} bytes, the manifest states {s.bytes}", s.path)

    def to_json(self) -> Dict[str, Any]:
        """The manifest as the JSON object that ``manifest.json`` holds."""
        return {
            "format": MANIFEST_FORMAT,
            "version": MANIFEST_VERSION,
            "flavor": int(self.flavor),
            "flavor_name": self.flavor.tool_name,
            "templates": self.templates,
            "source": self.source,
            "shards": [{"file": s.file, "templates": s.templates, "first": s.first, "bytes": s.bytes,
                        "sha256": s.sha256} for s in self.shards],
        }


def _manifest_file(path: PathLike) -> str:
    """The manifest.json of a manifest path or of the folder holding it."""
    p = os.fspath(path)
    if os.path.isdir(p):
        p = os.path.join(p, MANIFEST_NAME)
    return os.path.abspath(p)


def load_manifest(path: PathLike) -> Manifest:
    """Reads and checks a manifest (``DIR/manifest.json`` or ``DIR``).

    Checks the format and version, the flavor, that the shards' counts add
    up and their positions follow one another, and that each file name stays
    inside the manifest's folder. Raises ManifestError naming the problem,
    FileNotFoundError for a missing manifest. Does not open the shards (see
    :meth:`Manifest.check_files`).
    """
    p = _manifest_file(path)
    with open(p, "rb") as f:
        raw = f.read()
    try:
        j = json.loads(raw)
    except (ValueError, UnicodeDecodeError) as e:
        raise ManifestError(f"{p}: not JSON: {e}") from None

    def need(obj: Any, key: str, kind: type, where: str) -> Any:
        """A field of the manifest of the given type, or a ManifestError naming it."""
        if not isinstance(obj, dict) or key not in obj:
            raise ManifestError(f"{p}: {where}: no \"{key}\"")
        v = obj[key]
        if kind is int and (isinstance(v, bool) or not isinstance(v, int)):
            raise ManifestError(f"{p}: {where}: \"{key}\" is not an integer")
        if kind is not int and not isinstance(v, kind):
            raise ManifestError(f"{p}: {where}: \"{key}\" is not a {kind.__name__}")
        return v

    if need(j, "format", str, "manifest") != MANIFEST_FORMAT:
        raise ManifestError(f"{p}: not a shard manifest (format {j.get('format')!r})")
    version = need(j, "version", int, "manifest")
    if version != MANIFEST_VERSION:
        raise ManifestError(f"{p}: manifest version {version}; this package reads version {MANIFEST_VERSION}")
    try:
        flavor = r7q.Flavor(need(j, "flavor", int, "manifest"))
    except ValueError:
        raise ManifestError(f"{p}: flavor {j['flavor']} is not a flavor") from None
    total = need(j, "templates", int, "manifest")
    source = j.get("source", {})
    if not isinstance(source, dict):
        raise ManifestError(f"{p}: \"source\" is not an object")
    folder = os.path.dirname(p)
    shards: List[Shard] = []
    first = 0
    for i, s in enumerate(need(j, "shards", list, "manifest")):
        where = f"shards[{i}]"
        name = need(s, "file", str, where)
        if not name or os.path.isabs(name) or os.path.normpath(name).startswith(os.pardir) or os.sep in name:
            raise ManifestError(f"{p}: {where}: file {name!r} is not a file name inside the manifest's folder")
        count = need(s, "templates", int, where)
        start = need(s, "first", int, where)
        size = need(s, "bytes", int, where)
        digest = need(s, "sha256", str, where)
        if count < 0 or size < 0:
            raise ManifestError(f"{p}: {where}: negative count or size")
        if start != first:
            raise ManifestError(f"{p}: {where}: first template {start}, expected {first} (shards follow one another)")
        if len(digest) != 64 or any(c not in "0123456789abcdef" for c in digest):
            raise ManifestError(f"{p}: {where}: sha256 {digest!r} is not 64 lower-case hex digits")
        shards.append(Shard(os.path.join(folder, name), name, count, start, size, digest))
        first += count
    if first != total:
        raise ManifestError(f"{p}: the shards hold {first} templates, the manifest states {total}")
    if len({s.file for s in shards}) != len(shards):
        raise ManifestError(f"{p}: a shard file is named twice")
    return Manifest(p, flavor, total, tuple(shards), source)


def _as_manifest(manifest: Union[Manifest, PathLike]) -> Manifest:
    """A Manifest, loading it when given a path."""
    return manifest if isinstance(manifest, Manifest) else load_manifest(manifest)


def _sha256_file(path: str) -> str:
    """The SHA-256 of a file's bytes, as 64 lower-case hex digits."""
    with open(path, "rb") as f:
        if hasattr(hashlib, "file_digest"):
            return hashlib.file_digest(f, "sha256").hexdigest()
        h = hashlib.sha256()
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
        return h.hexdigest()


# ---------------------------------------------------------------------------
# Writing shards
# ---------------------------------------------------------------------------


def _shard_sizes(total: int, shards: Optional[int], sizes: Optional[Sequence[int]]) -> List[int]:
    """Template counts of the shards: ``sizes`` as given, or ``total`` split into ``shards`` near-equal parts."""
    if sizes is not None:
        if shards is not None and shards != len(sizes):
            raise r7q.ArgumentError(f"shards={shards} but {len(sizes)} sizes given")
        sizes = [int(s) for s in sizes]
        if not sizes or any(s < 0 for s in sizes) or sum(sizes) != total:
            raise r7q.ArgumentError(f"shard sizes {sizes} do not split {total} templates")
        return sizes
    if shards is None or int(shards) < 1:
        raise r7q.ArgumentError(f"shards must be at least 1, not {shards}")
    n = int(shards)
    # More shards than templates would only add empty packs for the workers
    # to map and search: refused, not trimmed (give explicit ``sizes`` for
    # empty shards on purpose).
    if n > max(1, total):
        raise r7q.ArgumentError(f"shards={n} is more than the {total} templates to shard: "
                                f"use at most {max(1, total)}")
    return [total // n + (1 if i < total % n else 0) for i in range(n)]


def _prepare_folder(out: PathLike, overwrite: bool) -> str:
    """Creates the output folder; refuses one holding a manifest unless ``overwrite``."""
    folder = os.path.abspath(os.fspath(out))
    if os.path.exists(folder) and not os.path.isdir(folder):
        raise NotADirectoryError(f"{folder}: not a folder (the shards and their manifest go into a folder)")
    os.makedirs(folder, exist_ok=True)
    if os.path.exists(os.path.join(folder, MANIFEST_NAME)) and not overwrite:
        raise FileExistsError(f"{os.path.join(folder, MANIFEST_NAME)} exists (overwrite=True or --force replaces it)")
    return folder


def _shard_name(i: int, n: int) -> str:
    """The file name of shard i of n."""
    return f"shard-{i:04d}-of-{n:04d}.pack"


def _write_shard(path: str, flavor: r7q.Flavor, ids: List[str], templates: List[r7q.Template]) -> Tuple[int, str]:
    """Writes one shard's pack file; returns its size and SHA-256."""
    r7q.write_pack(path, templates, ids, flavor)
    return os.path.getsize(path), _sha256_file(path)


def _write_manifest(folder: str, flavor: r7q.Flavor, entries: List[Tuple[str, int, int, str]],
                    source: Dict[str, Any]) -> Manifest:
    """Writes DIR/manifest.json (a temporary file renamed into place) for shards (file, count, bytes, sha256)."""
    shards, first = [], 0
    for name, count, size, digest in entries:
        shards.append(Shard(os.path.join(folder, name), name, count, first, size, digest))
        first += count
    m = Manifest(os.path.join(folder, MANIFEST_NAME), r7q.Flavor(flavor), first, tuple(shards), dict(source))
    tmp = f"{m.path}.tmp-{os.getpid()}-{uuid.uuid4().hex[:8]}"
    try:
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(m.to_json(), f, indent=1)
            f.write("\n")
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, m.path)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)
    return m


def _remove_stale_shards(folder: str, keep: Iterable[str]) -> None:
    """Removes shard files of an earlier sharding in the folder that the new manifest does not name."""
    keep = set(keep)
    for name in os.listdir(folder):
        if name.startswith("shard-") and name.endswith(".pack") and name not in keep:
            os.unlink(os.path.join(folder, name))


def _shard_rows(rows: Iterator[Tuple[str, r7q.Template]], total: int, flavor: r7q.Flavor, out: PathLike,
                shards: Optional[int], sizes: Optional[Sequence[int]], source: Dict[str, Any],
                overwrite: bool) -> Manifest:
    """Writes ``total`` (id, gallery Template) rows, in order, into shards and a manifest."""
    counts = _shard_sizes(total, shards, sizes)
    folder = _prepare_folder(out, overwrite)
    entries = []
    for i, count in enumerate(counts):
        ids, templates = [], []
        for _ in range(count):
            try:
                ident, t = next(rows)
            except StopIteration:
                raise r7q.ArgumentError(f"the source ended after {sum(counts[:i]) + len(ids)} of {total} templates") \
                    from None
            ids.append(ident)
            templates.append(t)
        name = _shard_name(i, len(counts))
        size, digest = _write_shard(os.path.join(folder, name), flavor, ids, templates)
        entries.append((name, count, size, digest))
    manifest = _write_manifest(folder, flavor, entries, source)
    _remove_stale_shards(folder, (e[0] for e in entries))
    return manifest


def shard_templates(items: Sequence[Tuple[Any, r7q.Template]], out: PathLike, shards: Optional[int] = None,
                    sizes: Optional[Sequence[int]] = None, flavor: Optional[FlavorLike] = None,
                    source: Optional[Dict[str, Any]] = None, overwrite: bool = False) -> Manifest:
    """Splits (id, gallery Template) pairs, in their order, into shard packs and a manifest in ``out``.

    ``shards`` near-equal shards (at most one per template: more raise
    ArgumentError), or shards of the given ``sizes`` (template counts adding
    up to len(items); 0 gives an empty shard). ``flavor`` is
    required for no items; otherwise it is the templates' (and every
    template must be of it). ``source`` is recorded in the manifest. Returns
    the Manifest.
    """
    items = list(items)
    if flavor is None:
        if not items:
            raise r7q.ArgumentError("sharding no templates needs their flavor")
        flavor = items[0][1].flavor
    f = r7q.Flavor.parse(flavor)
    rows = ((str(i) if isinstance(i, int) else i, t) for i, t in items)
    return _shard_rows(iter(rows), len(items), f, out, shards, sizes, source or {"kind": "templates"}, overwrite)


def shard_gallery(gallery: r7q.Gallery, out: PathLike, shards: Optional[int] = None,
                  sizes: Optional[Sequence[int]] = None, overwrite: bool = False) -> Manifest:
    """Splits a Gallery (an opened pack, or one in memory) into shards, in gallery order."""
    ids = gallery.ids
    rows = ((ids[i], gallery.template(i)) for i in range(len(gallery)))
    source = {"kind": "pack", "path": gallery.path} if gallery.path else {"kind": "gallery"}
    return _shard_rows(rows, len(gallery), gallery.flavor, out, shards, sizes, source, overwrite)


def shard(db: PathLike, flavor: FlavorLike, shards: int, out: PathLike, overwrite: bool = False) -> Manifest:
    """Splits one flavor's templates of an ``r7q enroll`` store into ``shards`` packs of about equal size.

    ``shards`` is 1..the number of templates (ArgumentError otherwise: more
    would write empty packs).

    The store (schema version 1 or 2) is read with :class:`r7q.GalleryStore`
    (read only, one read transaction, the rows streamed in the order the
    tool loads them, one shard's rows in memory at a time) and each template
    is checked (structure and checksum) before it is written; a damaged one
    is named by its row. Writes ``out/shard-IIII-of-NNNN.pack`` and
    ``out/manifest.json``; a folder that holds a manifest already is refused
    unless ``overwrite``. Raises FormatError for a file that is not a store,
    EmptyError for a store without templates of the flavor.
    """
    f = r7q.Flavor.parse(flavor)
    p = os.path.abspath(os.fspath(db))
    with r7q.GalleryStore(p) as store, store.snapshot():
        total = store.count(f)
        if total == 0:
            raise r7q.EmptyError(f"{p}: no gallery templates of flavor {f.tool_name}")
        return _shard_rows(store.templates(f), total, f, out, shards, None, {"kind": "store", "path": p}, overwrite)


# ---------------------------------------------------------------------------
# The worker side: shards mapped once per process
# ---------------------------------------------------------------------------


@dataclasses.dataclass
class _Mapped:
    """A shard mapped by this process, with what identified its file when it was checked."""

    sha256: str
    stat: Tuple[int, int, int, int]
    gallery: r7q.Gallery


_MAPPED: Dict[str, _Mapped] = {}
_MAPPED_LOCK = threading.Lock()


def _stat_key(path: str) -> Tuple[int, int, int, int]:
    """What tells one file from another at a path: device, inode, size, change time."""
    st = os.stat(path)
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)


def _open_shard(s: Shard, flavor: int) -> r7q.Gallery:
    """The shard's Gallery, mapped and checked on first use in this process and kept for later tasks.

    A kept shard is used again while its file is the one that was checked
    (same device, inode, size and modification time) and the manifest names
    the same checksum; otherwise it is checked again. Raises ShardError
    naming the shard: missing or unreadable, a SHA-256 other than the
    manifest's, or refused by the pack check (header, sizes, every
    template's structure), of another flavor or count.
    """
    with _MAPPED_LOCK:
        kept = _MAPPED.get(s.path)
        try:
            now = _stat_key(s.path)
        except OSError as e:
            raise ShardError(f"shard {s.path}: {e.strerror}", s.path) from None
        if kept is not None and kept.sha256 == s.sha256 and kept.stat == now:
            return kept.gallery
        _MAPPED.pop(s.path, None)
        try:
            digest = _sha256_file(s.path)
        except OSError as e:
            raise ShardError(f"shard {s.path}: {e.strerror}", s.path) from None
        if digest != s.sha256:
            raise ShardError(f"shard {s.path}: checksum mismatch: sha256 {digest}, the manifest states {s.sha256}; "
                             "not searched", s.path)
        try:
            g = r7q.Gallery.open(s.path, check_templates=True)
        except Error as e:
            reason = e.reason
            while reason.startswith(s.path + ": "):
                reason = reason[len(s.path) + 2:]
            raise ShardError(f"shard {s.path}: refused: {reason}", s.path, e.status) from None
        if int(g.flavor) != flavor or len(g) != s.templates:
            raise ShardError(f"shard {s.path}: {len(g)} templates of flavor {g.flavor.tool_name}, the manifest "
                             f"states {s.templates} of flavor {r7q.Flavor(flavor).tool_name}", s.path)
        if _stat_key(s.path) != now:
            raise ShardError(f"shard {s.path}: the file changed while it was checked", s.path)
        _MAPPED[s.path] = _Mapped(s.sha256, now, g)
        return g


def mapped_shards() -> List[str]:
    """Paths of the shards this process holds mapped (run it on the workers with ``client.run``)."""
    with _MAPPED_LOCK:
        return sorted(_MAPPED)


def forget_shards() -> int:
    """Unmaps every shard this process holds (the next task maps it again); returns how many."""
    with _MAPPED_LOCK:
        n = len(_MAPPED)
        _MAPPED.clear()
        return n


@dataclasses.dataclass(frozen=True)
class _SearchOptions:
    """The per-shard options of a search (what Gallery.search takes)."""

    top_k: Optional[int]
    min_score: Optional[float]
    max_fmr: Optional[float]
    threads: Optional[int]
    max_rotation: Optional[int]
    max_gallery_minutiae: Optional[int]


def _probe_templates(batch: Tuple[int, List[bytes]]) -> List[r7q.Template]:
    """The probes of a batch (flavor, probe bytes) as checked Templates."""
    flavor, blobs = batch
    return [r7q.Template.from_bytes(b, flavor=flavor, kind="probe") for b in blobs]


def _warm_task(s: Shard, flavor: int) -> Tuple[str, float]:
    """Maps and checks a shard on this worker; returns its path and the seconds taken."""
    t = time.perf_counter()
    _open_shard(s, flavor)
    return s.path, time.perf_counter() - t


def _search_task(s: Shard, flavor: int, batch: Tuple[int, List[bytes]],
                 o: _SearchOptions) -> Tuple[List[List[Tuple[str, float, int]]], float]:
    """Searches one shard with one batch of probes.

    Returns, per probe, the shard's candidates as (id, score, position in the
    whole gallery), best first, and the seconds spent in the library's search.
    """
    g = _open_shard(s, flavor)
    probes = _probe_templates(batch)
    if not probes or len(g) == 0:
        return [[] for _ in probes], 0.0
    t = time.perf_counter()
    found = g.search(probes, top_k=o.top_k, min_score=o.min_score, max_fmr=o.max_fmr, threads=o.threads,
                     max_rotation=o.max_rotation, max_gallery_minutiae=o.max_gallery_minutiae)
    seconds = time.perf_counter() - t
    first = s.first
    return [[(c.id, c.score, c.index + first) for c in row] for row in found], seconds


def _matrix_task(s: Shard, flavor: int, batch: Tuple[int, List[bytes]], threads: Optional[int],
                 max_rotation: Optional[int], max_gallery_minutiae: Optional[int]) -> np.ndarray:
    """The score matrix of one batch of probes against one shard (float32, probes x shard templates)."""
    g = _open_shard(s, flavor)
    probes = _probe_templates(batch)
    if not probes or len(g) == 0:
        return np.zeros((len(probes), len(g)), dtype=np.float32)
    return r7q.score_matrix(probes, g, threads=threads, max_rotation=max_rotation,
                            max_gallery_minutiae=max_gallery_minutiae)


# ---------------------------------------------------------------------------
# The client side
# ---------------------------------------------------------------------------


def _probe_batch(flavor: r7q.Flavor, probes: Sequence[r7q.Template]) -> Tuple[int, List[bytes]]:
    """Checks the probes' flavor and kind here (before any work starts) and packs them as bytes."""
    blobs = []
    for i, p in enumerate(probes):
        if not isinstance(p, r7q.Template):
            raise TypeError(f"probes[{i}] must be an r7q.Template, not {type(p).__name__}")
        if p.flavor != flavor or not p.is_probe:
            raise r7q.FlavorError(f"probes[{i}]: a {p.flavor.tool_name} {p.kind.name.lower()} template; "
                                  f"the shards hold {flavor.tool_name} galleries and need {flavor.tool_name} probes")
        blobs.append(bytes(p))
    return int(flavor), blobs


def _placement(client: Any, manifest: Manifest) -> List[Optional[str]]:
    """A worker for each shard: the largest shards first, each to the least loaded worker.

    Tasks of one shard go to one worker so that it maps the shard once; the
    placement is a preference (if that worker dies, any other takes over).
    """
    workers = sorted(client.scheduler_info()["workers"])
    if not workers:
        return [None] * len(manifest.shards)
    load = [(0, w) for w in workers]
    heapq.heapify(load)
    out: List[Optional[str]] = [None] * len(manifest.shards)
    for i in sorted(range(len(manifest.shards)), key=lambda i: (-manifest.shards[i].templates, i)):
        n, w = heapq.heappop(load)
        out[i] = w
        heapq.heappush(load, (n + max(1, manifest.shards[i].templates), w))
    return out


def _wait(futures: List[Any], deadline: Optional[float]) -> Tuple[set, set]:
    """Waits until one of the futures is done or the deadline passes (TimeoutError)."""
    from distributed import wait

    timeout = None if deadline is None else max(0.0, deadline - time.monotonic())
    try:
        return wait(futures, timeout=timeout, return_when="FIRST_COMPLETED")
    except TimeoutError:
        raise
    except Exception as e:  # distributed raises its own timeout types in some versions
        if "timeout" in type(e).__name__.lower() or "timed out" in str(e).lower():
            raise TimeoutError(str(e)) from None
        raise


def _cancel(client: Any, futures: List[Any]) -> None:
    """Cancels the futures not done yet (the others are released with their last reference)."""
    pending = [f for f in futures if not f.done()]
    if pending:
        client.cancel(pending)


def _id_key(ident: str) -> bytes:
    """An identifier as the bytes it is ranked by (ascending bytes, as the library ranks them)."""
    return ident.encode("utf-8", "surrogateescape")


def merge_candidates(lists: Iterable[Sequence[Tuple[str, float, int]]], top_k: Optional[int]) -> List[r7q.Candidate]:
    """Merges per-shard candidate lists into the top K of the whole gallery.

    Ranks as the library does: score (highest first), then identifier
    (ascending bytes), then position in the whole gallery. ``top_k`` None or
    0 keeps every candidate. Each shard's top K is enough: a candidate of the
    global top K is among the top K of its own shard under the same ranking.
    """
    every = [c for lst in lists for c in lst]
    key = (lambda c: (-c[1], _id_key(c[0]), c[2]))
    best = heapq.nsmallest(top_k, every, key=key) if top_k else sorted(every, key=key)
    return [r7q.Candidate(i, s, n) for i, s, n in best]


@dataclasses.dataclass
class _Batch:
    """A batch of probes in flight: its scattered probes and one future per shard."""

    index: int
    start: int
    count: int
    data: Any
    futures: List[Any]


class PendingSearch:
    """A distributed search under way (made by :func:`start_search`).

    Batches of probes are submitted a few at a time (``window`` in flight);
    :meth:`batches` yields each batch's merged results in probe order as
    soon as its shards are done, :meth:`result` all of them. A failure of
    any task cancels the rest and raises it (a ShardError names the shard).
    A worker that dies is not a failure: the scheduler runs its tasks on
    another worker.
    """

    def __init__(self, client: Any, manifest: Manifest, blobs: List[bytes], options: _SearchOptions,
                 batch_size: int, window: int, progress: Optional[Callable[[int, int], None]]) -> None:
        """Prepares the batches; submits the first ``window`` of them."""
        self.client = client
        self.manifest = manifest
        self.options = options
        self.single = False
        self._blobs = blobs
        self._batch_size = max(1, int(batch_size))
        self._window = max(1, int(window))
        self._progress = progress
        self._placement = _placement(client, manifest)
        self._token = uuid.uuid4().hex[:12]
        self._next = 0
        self._inflight: List[_Batch] = []
        self.batch_count = math.ceil(len(blobs) / self._batch_size) if blobs else 0
        self.tasks_total = self.batch_count * len(manifest.shards)
        self.tasks_done = 0
        self.search_seconds = 0.0
        self.merge_seconds = 0.0
        self.scatter_seconds = 0.0
        self._closed = False
        while len(self._inflight) < self._window and self._submit_next():
            pass

    @property
    def futures(self) -> List[Any]:
        """The futures of the batches in flight."""
        return [f for b in self._inflight for f in b.futures]

    def _submit_next(self) -> bool:
        """Scatters the next batch's probes to every worker and submits a task per shard."""
        if self._next >= self.batch_count:
            return False
        b = self._next
        self._next += 1
        start = b * self._batch_size
        chunk = self._blobs[start:start + self._batch_size]
        t = time.perf_counter()
        data = self.client.scatter([(int(self.manifest.flavor), chunk)], broadcast=True, hash=False)[0]
        self.scatter_seconds += time.perf_counter() - t
        futures = []
        for i, s in enumerate(self.manifest.shards):
            w = self._placement[i]
            futures.append(self.client.submit(
                _search_task, s, int(self.manifest.flavor), data, self.options,
                key=f"r7q-search-{self._token}-b{b}-s{i}", pure=False,
                workers=[w] if w else None, allow_other_workers=True))
        self._inflight.append(_Batch(b, start, len(chunk), data, futures))
        return True

    def cancel(self) -> None:
        """Cancels every task in flight and releases the scattered probes."""
        if self._closed:
            return
        self._closed = True
        _cancel(self.client, self.futures)
        self._inflight = []  # the scattered probes go with their last reference

    def batches(self, timeout: Optional[float] = None) -> Iterator[Tuple[int, List[List[r7q.Candidate]]]]:
        """Yields (first probe's position, merged candidate lists) per batch, in probe order.

        Raises TimeoutError (after cancelling the search) when ``timeout``
        seconds pass before the last batch is done.
        """
        deadline = None if timeout is None else time.monotonic() + timeout
        try:
            while self._inflight:
                for f in self.futures:
                    if f.status == "error":
                        f.result()  # raises the task's exception
                if self._progress:
                    self._progress(self.tasks_done + sum(f.done() for f in self.futures), self.tasks_total)
                head = self._inflight[0]
                if all(f.done() for f in head.futures):
                    self._inflight.pop(0)
                    parts = self.client.gather(head.futures)
                    self.tasks_done += len(head.futures)
                    t = time.perf_counter()
                    self.search_seconds += sum(sec for _, sec in parts)
                    merged = [merge_candidates([p[0][k] for p in parts], self.options.top_k)
                              for k in range(head.count)]
                    self.merge_seconds += time.perf_counter() - t
                    while len(self._inflight) < self._window and self._submit_next():
                        pass
                    yield head.start, merged
                    continue
                pending = [f for f in self.futures if not f.done()]
                done, _ = _wait(pending, deadline)
                if not done and deadline is not None and time.monotonic() >= deadline:
                    raise TimeoutError(f"the search did not finish within {timeout} s")
        except BaseException:
            self.cancel()
            raise
        self._closed = True

    def result(self, timeout: Optional[float] = None):
        """Every probe's candidates (a list of lists, or one list for a single probe), as Gallery.search."""
        out: List[List[r7q.Candidate]] = []
        for _, merged in self.batches(timeout):
            out.extend(merged)
        return out[0] if self.single else out


def start_search(client: Any, manifest: Union[Manifest, PathLike], probes, top_k: Optional[int] = 10,
                 max_fmr: Optional[float] = None, min_score: Optional[float] = None, batch_size: int = DEFAULT_BATCH,
                 threads: Optional[int] = 1, max_rotation: Optional[int] = None,
                 max_gallery_minutiae: Optional[int] = None, window: Optional[int] = None,
                 progress: Optional[Callable[[int, int], None]] = None) -> PendingSearch:
    """Starts a distributed search and returns its PendingSearch; see :func:`search`.

    Everything that can be checked here is checked before any task is
    submitted: the manifest, that every shard file exists with its stated
    size (ShardError naming the missing one), the probes' flavor and kind,
    and the options. ``window`` batches are in flight at once (default:
    enough to keep every worker thread busy, at least 2).
    """
    m = _as_manifest(manifest)
    m.check_files()
    single = isinstance(probes, r7q.Template)
    batch = _probe_batch(m.flavor, [probes] if single else list(probes))
    if top_k is not None and int(top_k) < 0:
        raise r7q.ArgumentError(f"top_k {top_k} is negative (0 or None: every candidate)")
    if threads is not None and int(threads) < 1:
        raise r7q.ArgumentError(f"threads {threads} must be at least 1 (or None: every core of the worker)")
    if batch_size < 1:
        raise r7q.ArgumentError(f"batch_size {batch_size} must be at least 1")
    if window is None:
        slots = sum(w.get("nthreads", 1) for w in client.scheduler_info()["workers"].values())
        window = max(2, math.ceil(2 * slots / max(1, len(m.shards))))
    o = _SearchOptions(int(top_k) if top_k else None, min_score, max_fmr, threads, max_rotation,
                       max_gallery_minutiae)
    pending = PendingSearch(client, m, batch[1], o, batch_size, window, progress)
    pending.single = single
    return pending


def search(client: Any, manifest: Union[Manifest, PathLike], probes, top_k: Optional[int] = 10,
           max_fmr: Optional[float] = None, min_score: Optional[float] = None, batch_size: int = DEFAULT_BATCH,
           threads: Optional[int] = 1, max_rotation: Optional[int] = None,
           max_gallery_minutiae: Optional[int] = None, timeout: Optional[float] = None,
           progress: Optional[Callable[[int, int], None]] = None):
    """Searches the sharded gallery of ``manifest`` with one probe Template or a sequence of them.

    ``client`` is a ``distributed.Client``. Each batch of ``batch_size``
    probes goes to every shard once (one task per batch and shard, each on
    ``threads`` library threads; by default one, so that a worker runs as
    many shard tasks at once as it has threads). Each shard returns its top
    ``top_k`` (None or 0: every candidate) above ``min_score`` and within
    ``max_fmr``; the merge keeps the global top ``top_k``, ranked exactly as
    ``Gallery.search`` over the whole gallery ranks them (score, then
    identifier, then position), and ``Candidate.index`` is the position in
    the whole gallery. Returns what Gallery.search returns: a list of
    Candidate for one probe, a list of such lists for a sequence.

    Raises ShardError (a missing, damaged or refused shard, named), the
    library's errors of a shard's search, and TimeoutError when ``timeout``
    seconds pass first (every task is cancelled then). ``progress(done,
    total)`` is called as shard tasks finish.
    """
    return start_search(client, manifest, probes, top_k=top_k, max_fmr=max_fmr, min_score=min_score,
                        batch_size=batch_size, threads=threads, max_rotation=max_rotation,
                        max_gallery_minutiae=max_gallery_minutiae, progress=progress).result(timeout)


def _gather_all(client: Any, futures: List[Any], timeout: Optional[float],
                progress: Optional[Callable[[int, int], None]] = None) -> List[Any]:
    """Waits for every future (raising the first failure, cancelling the rest) and gathers their results."""
    deadline = None if timeout is None else time.monotonic() + timeout
    try:
        pending = list(futures)
        while pending:
            for f in pending:
                if f.status == "error":
                    f.result()
            done, rest = _wait(pending, deadline)
            if not done and deadline is not None and time.monotonic() >= deadline:
                raise TimeoutError(f"the tasks did not finish within {timeout} s")
            pending = [f for f in pending if not f.done()]
            for f in done:
                if f.status == "error":
                    f.result()
            if progress:
                progress(len(futures) - len(pending), len(futures))
        return client.gather(futures)
    except BaseException:
        _cancel(client, futures)
        raise


def warm(client: Any, manifest: Union[Manifest, PathLike], timeout: Optional[float] = None) -> Dict[str, float]:
    """Maps and checks every shard on the worker that will search it; returns seconds per shard path.

    Searches map shards on first use anyway; warming first moves that cost
    (reading every shard once for its checksum, checking its templates) out
    of the first search, and finds a damaged shard (ShardError) before any
    probe is sent.
    """
    m = _as_manifest(manifest)
    m.check_files()
    place = _placement(client, m)
    token = uuid.uuid4().hex[:12]
    fs = [client.submit(_warm_task, s, int(m.flavor), key=f"r7q-warm-{token}-s{i}", pure=False,
                        workers=[place[i]] if place[i] else None, allow_other_workers=True)
          for i, s in enumerate(m.shards)]
    return dict(_gather_all(client, fs, timeout))


def score_matrix(client: Any, manifest: Union[Manifest, PathLike], probes: Sequence[r7q.Template],
                 batch_size: int = DEFAULT_BATCH, threads: Optional[int] = 1, max_rotation: Optional[int] = None,
                 max_gallery_minutiae: Optional[int] = None, timeout: Optional[float] = None) -> np.ndarray:
    """Scores of every probe against every template of the sharded gallery, computed on the cluster.

    Returns a float32 array of shape (len(probes), manifest templates),
    column j the template at position j of the whole gallery (shards in
    manifest order), equal to ``r7q.score_matrix`` over the whole gallery.
    The result is assembled on the client: size the probes so that it fits
    (4 bytes per pair).
    """
    m = _as_manifest(manifest)
    m.check_files()
    flavor, blobs = _probe_batch(m.flavor, list(probes))
    out = np.zeros((len(blobs), m.templates), dtype=np.float32)
    if not blobs or m.templates == 0:
        return out
    place = _placement(client, m)
    token = uuid.uuid4().hex[:12]
    futures, where, scattered = [], [], []
    try:
        for b, start in enumerate(range(0, len(blobs), batch_size)):
            chunk = blobs[start:start + batch_size]
            data = client.scatter([(flavor, chunk)], broadcast=True, hash=False)[0]
            scattered.append(data)
            for i, s in enumerate(m.shards):
                if s.templates == 0:
                    continue
                futures.append(client.submit(
                    _matrix_task, s, flavor, data, threads, max_rotation, max_gallery_minutiae,
                    key=f"r7q-matrix-{token}-b{b}-s{i}", pure=False,
                    workers=[place[i]] if place[i] else None, allow_other_workers=True))
                where.append((start, len(chunk), s.first, s.templates))
        for (start, n, first, count), block in zip(where, _gather_all(client, futures, timeout)):
            out[start:start + n, first:first + count] = block
        return out
    finally:
        del scattered  # released with their last reference


def _enroll_task(path: str, flavor: int, items: List[Tuple[str, Any, Dict[str, Any]]],
                 convert_options: Dict[str, Any]) -> Tuple[str, int, int, str]:
    """Reads and converts one shard's records and writes its pack; returns (file name, count, bytes, sha256)."""
    ids, records = [], []
    for ident, source, read_options in items:
        try:
            records.append(source if isinstance(source, r7q.Record) else r7q.read_record(source, **read_options))
        except Error as e:
            raise type(e)(f"{ident}: {source if not isinstance(source, r7q.Record) else 'record'}: {e.reason}",
                          e.status) from None
        ids.append(ident)
    templates = r7q.convert_many(records, flavor, **convert_options) if records else []
    size, digest = _write_shard(path, r7q.Flavor(flavor), ids, templates)
    return os.path.basename(path), len(ids), size, digest


def enroll(client: Any, items: Sequence[Tuple[Any, Any]], flavor: FlavorLike, out: PathLike,
           shards: Optional[int] = None, sizes: Optional[Sequence[int]] = None, read_options: Optional[dict] = None,
           overwrite: bool = False, threads: Optional[int] = 1, timeout: Optional[float] = None,
           progress: Optional[Callable[[int, int], None]] = None, **convert_options) -> Manifest:
    """Converts many records into shards in parallel on the cluster; returns the Manifest.

    ``items`` are (id, source) or (id, source, read options) in gallery
    order, where a source is a record path that the workers can read (on
    shared storage) or an r7q.Record; ``read_options`` are the keyword
    arguments of r7q.read_record for every path (``image``, ``ppi``, ...),
    per-item options override them. One task per shard reads, converts (on
    ``threads`` threads; the ``convert_options`` of r7q.convert) and writes
    its pack into ``out``, which the workers must be able to write; the
    client then writes the manifest. A record that cannot be read or
    converted fails the whole enrolment, naming it.
    """
    f = r7q.Flavor.parse(flavor)
    rows = []
    for item in items:
        ident, source = item[0], item[1]
        opts = dict(read_options or {})
        if len(item) > 2:
            opts.update(item[2])
        if not isinstance(source, r7q.Record):
            source = os.path.abspath(os.fspath(source))
        rows.append((str(ident) if isinstance(ident, int) else ident, source, opts))
    counts = _shard_sizes(len(rows), shards, sizes)
    folder = _prepare_folder(out, overwrite)
    token = uuid.uuid4().hex[:12]
    opts = dict(convert_options, threads=threads)
    futures, start = [], 0
    for i, n in enumerate(counts):
        futures.append(client.submit(_enroll_task, os.path.join(folder, _shard_name(i, len(counts))), int(f),
                                     rows[start:start + n], opts, key=f"r7q-enroll-{token}-s{i}", pure=False))
        start += n
    entries = _gather_all(client, futures, timeout, progress)
    manifest = _write_manifest(folder, f, entries, {"kind": "records", "count": len(rows)})
    _remove_stale_shards(folder, (e[0] for e in entries))
    return manifest


def verify(manifest: Union[Manifest, PathLike]) -> Manifest:
    """Checks every shard of a manifest in this process (size, SHA-256, the pack check); returns the Manifest."""
    m = _as_manifest(manifest)
    m.check_files()
    for s in m.shards:
        _open_shard(s, int(m.flavor))
    return m


# ---------------------------------------------------------------------------
# The command
# ---------------------------------------------------------------------------


def _read_list(path: str) -> List[List[str]]:
    """The non-empty, non-comment lines of a list file, split at tabs when a line has one, else at white space."""
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            out.append(line.split("\t") if "\t" in line else line.split())
    return out


def _image_arg(text: Optional[str]) -> Optional[Tuple[int, int]]:
    """--image WxH as a (width, height) pair."""
    if text is None:
        return None
    try:
        w, h = (int(v) for v in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"--image {text!r}: expected WIDTHxHEIGHT") from None
    return w, h


def _load_probe(path: str, flavor: r7q.Flavor, read_options: Dict[str, Any]) -> Tuple[Any, bool]:
    """A probe path as a probe Template (an R7Q probe template as it is) or as a record to convert."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        return r7q.Template.from_bytes(data, flavor=flavor, kind="probe"), True
    except Error:
        pass
    try:
        return r7q.read_record(data, **read_options), False
    except Error as e:
        raise type(e)(f"{path}: {e.reason}", e.status) from None


def _client(args: argparse.Namespace):
    """A Client of --scheduler, or of a LocalCluster of --local N processes of --threads-per-worker threads."""
    from distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler, timeout=args.connect_timeout), None
    cluster = LocalCluster(n_workers=args.local, threads_per_worker=args.threads_per_worker, processes=True,
                           host="127.0.0.1", dashboard_address=None, silence_logs=40)
    try:
        return Client(cluster), cluster
    except BaseException:
        cluster.close()
        raise


def _progress_printer(label: str) -> Optional[Callable[[int, int], None]]:
    """A progress callback that redraws one line on standard error, when it is a terminal."""
    if not sys.stderr.isatty():
        return None

    def show(done: int, total: int) -> None:
        """Redraws the progress line."""
        end = "\n" if done >= total else ""
        sys.stderr.write(f"\r{label}: {done}/{total} shard tasks{end}")
        sys.stderr.flush()

    return show


def _cluster_args(p: argparse.ArgumentParser) -> None:
    """The options that choose a cluster."""
    g = p.add_mutually_exclusive_group(required=True)
    g.add_argument("--scheduler", metavar="tcp://HOST:PORT", help="address of a running Dask scheduler")
    g.add_argument("--local", type=int, metavar="N", help="start a LocalCluster of N worker processes on this machine")
    p.add_argument("--threads-per-worker", type=int, default=1, metavar="T",
                   help="threads of each --local worker (default 1)")
    p.add_argument("--connect-timeout", type=float, default=30.0, metavar="S",
                   help="seconds to wait for the scheduler (default 30)")
    p.add_argument("--timeout", type=float, default=None, metavar="S", help="give up after S seconds")


def _cmd_shard(args: argparse.Namespace) -> int:
    """`shard`: a store (or a pack) into shards and a manifest."""
    if (args.db is None) == (args.pack is None):
        raise r7q.ArgumentError("give --db STORE or --pack FILE (one of them)")
    if args.db is not None:
        if args.flavor is None:
            raise r7q.ArgumentError("--db needs --flavor")
        m = shard(args.db, args.flavor, args.shards, args.out, overwrite=args.force)
    else:
        g = r7q.Gallery.open(args.pack)
        if args.flavor is not None and r7q.Flavor.parse(args.flavor) != g.flavor:
            raise r7q.FlavorError(f"{args.pack}: a {g.flavor.tool_name} pack, not {args.flavor}")
        m = shard_gallery(g, args.out, shards=args.shards, overwrite=args.force)
    if args.json:
        print(json.dumps(dict(m.to_json(), manifest=m.path)))
    else:
        print(f"{m.path}: {m.templates} {m.flavor.tool_name} templates in {len(m.shards)} shards "
              f"({', '.join(str(s.templates) for s in m.shards)})")
    return 0


def _cmd_identify(args: argparse.Namespace) -> int:
    """`identify`: probe records searched against a sharded gallery on a cluster."""
    m = load_manifest(args.manifest)
    m.check_files()
    paths = []
    for number, fields in enumerate(_read_list(args.probes), 1):
        if len(fields) != 1:
            raise r7q.ArgumentError(f"{args.probes}: line {number}: expected one path")
        paths.append(fields[0])
    if not paths:
        raise r7q.ArgumentError(f"{args.probes}: no probes listed")
    read_options = {k: v for k, v in (("image", args.image), ("ppi", args.ppi)) if v is not None}
    loaded = [_load_probe(p, m.flavor, read_options) for p in paths]
    to_convert = [i for i, (_, is_template) in enumerate(loaded) if not is_template]
    probes: List[Any] = [t for t, _ in loaded]
    if to_convert:
        converted = r7q.convert_many([loaded[i][0] for i in to_convert], m.flavor, probe=True)
        for i, t in zip(to_convert, converted):
            probes[i] = t
    client, cluster = _client(args)
    try:
        if args.local:
            client.wait_for_workers(args.local, timeout=args.connect_timeout)
        pending = start_search(client, m, probes, top_k=args.top, batch_size=args.batch,
                               threads=args.threads, progress=_progress_printer("identify"))
        for start, merged in pending.batches(args.timeout):
            for k, found in enumerate(merged):
                path = paths[start + k]
                if args.json:
                    line = {"probe": path, "flavor": m.flavor.tool_name, "gallery": m.templates,
                            "candidates": [{"id": c.id, "score": c.score} for c in found]}
                    sys.stdout.write(json.dumps(line, ensure_ascii=False) + "\n")
                else:
                    for rank, c in enumerate(found, 1):
                        # The score in full, as r7q identify prints it (%.9g).
                        sys.stdout.write(f"{path}\t{rank}\t{c.id}\t{c.score:.9g}\n")
            sys.stdout.flush()
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return 0


def _cmd_enroll(args: argparse.Namespace) -> int:
    """`enroll`: a list of "ID FILE" lines converted into shards on a cluster."""
    items = []
    for number, fields in enumerate(_read_list(args.from_list), 1):
        if len(fields) != 2:
            raise r7q.ArgumentError(f"{args.from_list}: line {number}: expected \"ID FILE\"")
        items.append((fields[0], fields[1]))
    read_options = {k: v for k, v in (("image", args.image), ("ppi", args.ppi)) if v is not None}
    client, cluster = _client(args)
    try:
        if args.local:
            client.wait_for_workers(args.local, timeout=args.connect_timeout)
        m = enroll(client, items, args.flavor, args.out, shards=args.shards, read_options=read_options,
                   overwrite=args.force, timeout=args.timeout, progress=_progress_printer("enroll"))
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(json.dumps(dict(m.to_json(), manifest=m.path)) if args.json else
          f"{m.path}: {m.templates} {m.flavor.tool_name} templates in {len(m.shards)} shards")
    return 0


def _cmd_verify(args: argparse.Namespace) -> int:
    """`verify`: every shard of a manifest checked in this process."""
    m = verify(args.manifest)
    print(f"{m.path}: {len(m.shards)} shards, {m.templates} {m.flavor.tool_name} templates: intact")
    return 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line: ``python3 -m r7q.distributed {shard,identify,enroll,verify} ...``.

    Exit status 0 on success, 1 when the library or a shard refused the
    work, 2 for bad usage or unreadable input; errors are one line on
    standard error.
    """
    p = argparse.ArgumentParser(prog="python3 -m r7q.distributed",
                                description="Sharded r7q galleries searched on a Dask cluster.")
    sub = p.add_subparsers(dest="command", required=True)

    s = sub.add_parser("shard", help="split a gallery store (or a pack) into shard packs and a manifest")
    s.add_argument("--db", metavar="STORE", help="gallery store written by r7q enroll")
    s.add_argument("--pack", metavar="FILE", help="a gallery pack file, instead of a store")
    s.add_argument("--flavor", metavar="F", help="flavor (number or name; required with --db)")
    s.add_argument("--shards", type=int, required=True, metavar="N", help="number of shards")
    s.add_argument("-o", "--out", required=True, metavar="DIR", help="folder of the shards and manifest.json")
    s.add_argument("--force", action="store_true", help="replace a manifest already in DIR")
    s.add_argument("--json", action="store_true", help="print the manifest as JSON")
    s.set_defaults(run=_cmd_shard)

    i = sub.add_parser("identify", help="search probe records against a sharded gallery")
    _cluster_args(i)
    i.add_argument("--manifest", required=True, metavar="DIR/manifest.json")
    i.add_argument("--probes", required=True, metavar="LIST", help="file of probe paths, one per line")
    i.add_argument("--top", type=int, default=10, metavar="K", help="candidates per probe, at least 1 (default 10)")
    i.add_argument("--batch", type=int, default=DEFAULT_BATCH, metavar="P",
                   help=f"probes per batch (default {DEFAULT_BATCH})")
    i.add_argument("--threads", type=int, default=1, metavar="T", help="library threads per shard task (default 1)")
    i.add_argument("--image", type=_image_arg, metavar="WxH", help="image size of .xyt records")
    i.add_argument("--ppi", type=int, metavar="N", help="resolution of .xyt records")
    i.add_argument("--json", action="store_true",
                   help="one JSON object per probe: {\"probe\", \"candidates\": [{\"id\", \"score\"}, ...]}")
    i.set_defaults(run=_cmd_identify)

    e = sub.add_parser("enroll", help="convert a list of records into shards on a cluster")
    _cluster_args(e)
    e.add_argument("--from-list", required=True, metavar="LIST", help="file of \"ID FILE\" lines")
    e.add_argument("--flavor", required=True, metavar="F")
    e.add_argument("--shards", type=int, required=True, metavar="N")
    e.add_argument("-o", "--out", required=True, metavar="DIR")
    e.add_argument("--image", type=_image_arg, metavar="WxH", help="image size of .xyt records")
    e.add_argument("--ppi", type=int, metavar="N", help="resolution of .xyt records")
    e.add_argument("--force", action="store_true", help="replace a manifest already in DIR")
    e.add_argument("--json", action="store_true", help="print the manifest as JSON")
    e.set_defaults(run=_cmd_enroll)

    v = sub.add_parser("verify", help="check every shard of a manifest (sizes, checksums, templates)")
    v.add_argument("--manifest", required=True, metavar="DIR/manifest.json")
    v.set_defaults(run=_cmd_verify)

    args = p.parse_args(argv)
    if getattr(args, "local", None) is not None and args.local < 1:
        p.error("--local N needs N >= 1")
    # r7q identify takes 1..; 0 would mean every candidate to the library.
    if args.command == "identify" and args.top < 1:
        p.error("--top K needs K >= 1")
    try:
        return args.run(args)
    except (ShardError, r7q.LibraryError, UnsupportedError) as err:
        print(f"r7q.distributed: {err}", file=sys.stderr)
        return 1
    except (Error, OSError, ValueError, TimeoutError) as err:
        print(f"r7q.distributed: {err}", file=sys.stderr)
        return 2
    except BrokenPipeError:
        return 2


if __name__ == "__main__":
    # Run as the module r7q.distributed, not as __main__, so that the tasks
    # sent to the workers refer to the module's functions (and its per-process
    # shard cache) rather than to copies of them.
    from r7q.distributed import main as _main

    sys.exit(_main())
