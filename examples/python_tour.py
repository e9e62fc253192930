#!/usr/bin/env python3
"""A tour of the r7q Python package on the real impressions of ../shared/data/fingerprints/.

Run it as a script (each "# %%" cell also runs on its own in Jupyter or VS Code):

    PYTHONPATH=build/python /usr/bin/python3 examples/python_tour.py [FIGURE_FOLDER]

It reads .xyt and ISO records, converts and matches them, searches a gallery,
evaluates two flavors on one FVC set and saves two figures into FIGURE_FOLDER
(default: a new temporary folder). Set R7Q_DATA_DIR to the folder holding
fingerprints/ when the data lives elsewhere.
"""
# %% Setup: where the data is, where the figures go
import os
import pathlib
import sys
import tempfile

import numpy as np

import r7q

here = pathlib.Path(__file__).resolve().parent
data = pathlib.Path(os.environ.get("R7Q_DATA_DIR", here.parent.parent / "shared" / "data")) / "fingerprints"
out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(tempfile.mkdtemp(prefix="r7q-tour-"))
out.mkdir(parents=True, exist_ok=True)
if not (data / "FVC2002_DB1_B").is_dir():
    sys.exit(f"no fingerprint data in {data} (set R7Q_DATA_DIR)")
print("library", r7q.version()["text"], "- figures go to", out)

# %% Read records: .xyt needs the image size; ISO records state theirs
DB1 = data / "FVC2002_DB1_B"
IMAGE = (388, 374)  # FVC2002 DB1, 500 ppi
a = r7q.read_record(DB1 / "101_1.xyt", image=IMAGE)
b = r7q.read_record(DB1 / "101_2.xyt", image=IMAGE)
iso = r7q.read_record(data / "iso19794-2_openafis" / "FVC2002_DB1_B" / "101_1.iso")
print(a)
print(iso)
print(a.minutiae[:3])  # a NumPy structured array: x, y, direction, type, quality

# %% Write a record in another format and read it back
ansi = r7q.write_record(iso, "ansi2009")
print("ANSI 378-2009 record of", len(ansi), "bytes, read back:", r7q.read_record(ansi))

# %% Convert and match one pair: latent_360 reports the alignment and its mates
probe = r7q.convert(a, "latent_360", probe=True)
gallery = r7q.convert(b, r7q.Flavor.LATENT_360)
result = r7q.match(probe, gallery)
print(f"score {result.score:.0f}, estimated FMR {result.fmr:g}, {len(result.alignment.mates)} mated minutiae")
ax = r7q.plot_minutiae(a, alignment=result.alignment, gallery=b)
ax.set_title("101_1 and 101_2 of FVC2002 DB1: mated minutiae of latent_360")
ax.figure.savefig(out / "mates.png", dpi=120, bbox_inches="tight")

# %% A gallery of every first impression, searched by the other impressions
names = [f"{f}_{i}" for f in range(101, 111) for i in range(1, 9)]
records = [r7q.read_record(DB1 / f"{n}.xyt", image=IMAGE) for n in names]
firsts = [k for k, n in enumerate(names) if n.endswith("_1")]
others = [k for k, n in enumerate(names) if not n.endswith("_1")]
galleries = r7q.convert_many([records[k] for k in firsts], "360")          # every core
probes = r7q.convert_many([records[k] for k in others], "360", probe=True)
g = r7q.Gallery(galleries, [names[k].split("_")[0] for k in firsts])
hits = g.search(probes, top_k=3)
rank1 = np.mean([found[0].id == names[k].split("_")[0] for k, found in zip(others, hits)])
print(f"rank-1 identification over {len(probes)} searches: {rank1:.1%}; first:", hits[0])

# %% What a score means: the estimated false match rate, its threshold, and a search limited by it
best = hits[0][0]
print(f"estimated FMR of the first probe's best candidate: {r7q.estimate_fmr('360', best.score, probes[0], g[best.index]):.3g}"
      f", threshold for 1e-3: {r7q.threshold_for_fmr('360', 1e-3, probes[0], g[best.index]):.0f}")
strict = g.search(probes, top_k=3, max_fmr=1e-3)
print(f"searches with a candidate estimated at 1e-3 or below: {sum(bool(c) for c in strict)} of {len(probes)}")

# %% Score matrices are NumPy arrays filled by the library's threads
m = r7q.score_matrix(probes, g)
print("score matrix", m.shape, m.dtype, "best gallery of the first probe:", g.ids[int(np.argmax(m[0]))])

# %% Accuracy of two flavors with the figures of `r7q eval`, and their DET curves
results = r7q.evaluate(DB1, flavors=["straight", "360"], read_options={"image": IMAGE})
for flavor, per in results.items():
    f = per["all"]
    print(f"{flavor:>9}: EER {f['eer']:.2%}  FMR100 {f['fmr100']:.2%}  FMR1000 {f['fmr1000']:.2%}  "
          f"rank-1 {f['rank1']:.1%}  ({f['genuine']} genuine, {f['impostor']} impostor pairs)")
r7q.plot_det(results, out / "det.png", title="FVC2002 DB1, all pairs")
print("saved", sorted(p.name for p in out.iterdir()))
