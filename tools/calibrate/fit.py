#!/usr/bin/python3
"""Fits the impostor-score model of every flavor and writes the tables the
library compiles (src/calibration/tables.inc).

Input: the score matrices of r7q_calibrate_scores. Usage:
  /usr/bin/python3 tools/calibrate/fit.py SCORES.bin [-o src/calibration/tables.inc] [--loso]

The model, per flavor (every parameter is shared by all sets):
  L  = ln(n_probe * n_gallery), clamped below at the smallest L seen
  z  = ln(1 + score) - b * (L - L0) - (b_hi - b) * max(0, L - L_max)
  FMR(z) = the pooled impostor survival function of z, stored as knots
           (z_k, ln p_k) at p_k = 10^(-k/8), read log-linearly in between;
           beyond the last knot an exponential tail in z whose rate is 0.8 of
           the rate fitted over the last 1.5 decades.
  b:    the count slope under which the sets agree best: the b (grid 0 ..
        1 by 0.025) that minimises the root mean square, over sets and over
        the targets 1e-2 and 1e-3, of ln(rate of the set / target) at the
        pooled thresholds.
  b_hi: the count slope within a set pair (per-cell quantile regression of
        the 0.99 quantile of ln(1 + score) on L), used beyond the largest L
        seen; never below b.
With --loso, also fits with each of the 16 sets left out and prints the
observed rates at the thresholds for 1e-2 and 1e-3 on the held-out set.
"""
import argparse
import sys

import numpy as np

SETS = ["FVC2002_DB1_B", "FVC2002_DB2_B", "FVC2002_DB3_B", "FVC2002_DB4_B",
        "FVC2004_DB1_B", "FVC2004_DB2_B", "FVC2004_DB3_B", "FVC2004_DB4_B"]
TARGETS = (1e-2, 1e-3)
KNOT_STEP = 1.0 / 8.0      # decades between knots
TAIL_DECADES = 1.5         # the tail rate is fitted over this many last decades
TAIL_SAFETY = 0.8          # the tail beyond the data falls at 0.8 of the fitted rate
MIN_TAIL_EVENTS = 25       # the last knot keeps at least this many pairs above it
LOSO_FLAVORS = (2, 4, 9, 10, 11)
WHY_FLAVOR = 4             # the flavor of the diagnostic table


def load(path):
    b = open(path, "rb").read()
    if b[:8] != b"R7QSCOR1":
        sys.exit(f"{path}: not a score file of r7q_calibrate_scores")
    o = 8
    n, nf = np.frombuffer(b, np.int32, 2, o); o += 8
    flavors = [int(v) for v in np.frombuffer(b, np.int32, nf, o)]; o += 4 * nf
    meta = np.frombuffer(b, np.int32, 4 * n, o).reshape(n, 4); o += 16 * n
    npc = np.frombuffer(b, np.int32, nf * n, o).reshape(nf, n); o += 4 * nf * n
    ngc = np.frombuffer(b, np.int32, nf * n, o).reshape(nf, n); o += 4 * nf * n
    data = {}
    for fi, f in enumerate(flavors):
        parts = []
        for e in range(2):
            idx = np.where(meta[:, 0] == e)[0]
            m = len(idx)
            mat = np.frombuffer(b, np.float32, m * m, o).reshape(m, m); o += 4 * m * m
            p, g = np.meshgrid(idx, idx, indexing="ij")
            off = p != g
            p, g, s = p[off], g[off], mat[off].astype(np.float64)
            parts.append(dict(p=p, g=g, s=s,
                              gen=(meta[p, 1] == meta[g, 1]) & (meta[p, 2] == meta[g, 2]),
                              sp=meta[p, 1] + 8 * e, sg=meta[g, 1] + 8 * e,
                              L=np.log(np.maximum(npc[fi, p], 1).astype(np.float64) *
                                       np.maximum(ngc[fi, g], 1))))
        data[f] = {k: np.concatenate([q[k] for q in parts]) for k in parts[0]}
    return data


def set_rates(hit, sp, sg, nsets=16):
    """Per set: the fraction of the pairs involving it that hit."""
    both = sp == sg
    num = (np.bincount(sp[hit], minlength=nsets) + np.bincount(sg[hit], minlength=nsets) -
           np.bincount(sp[hit & both], minlength=nsets))
    den = np.bincount(sp, minlength=nsets) + np.bincount(sg, minlength=nsets) - np.bincount(sp[both], minlength=nsets)
    return num, den


def cell_slope(y, L, sp, sg, p=0.99, bins=5):
    xs, ys = [], []
    cell = sp * 16 + sg
    for c in np.unique(cell):
        m = cell == c
        yc, Lc = y[m], L[m]
        edges = np.quantile(Lc, np.linspace(0, 1, bins + 1))
        bx, by = [], []
        for i in range(bins):
            k = (Lc >= edges[i]) & (Lc <= edges[i + 1])
            if k.sum() >= 100:
                bx.append(np.median(Lc[k]))
                by.append(np.quantile(yc[k], p))
        if len(bx) >= 3:
            bx, by = np.array(bx), np.array(by)
            xs.append(bx - bx.mean())
            ys.append(by - by.mean())
    x, v = np.concatenate(xs), np.concatenate(ys)
    return float((x * v).sum() / (x * x).sum())


def fit(s, L, sp, sg):
    """The model of one flavor from impostor scores s, count logs L and set ids."""
    y = np.log1p(np.maximum(s, 0))
    L0 = float(L.mean())
    lmin, lmax = float(L.min()), float(L.max())
    best = None
    present = np.unique(np.concatenate([sp, sg]))
    for b in np.arange(0.0, 1.0001, 0.025):
        z = y - b * (L - L0)
        crit = 0.0
        for t in TARGETS:
            q = np.quantile(z, 1 - t)
            num, den = set_rates(z >= q, sp, sg)
            r = num[present] / den[present] / t
            crit += float((np.log(np.maximum(r, 1e-3)) ** 2).sum())
        if best is None or crit < best[0] - 1e-12:
            best = (crit, float(b))
    b = best[1]
    b_hi = max(b, cell_slope(y, L, sp, sg))
    z = np.sort(y - b * (L - L0))
    n = len(z)
    knots = []
    k = 0
    while True:
        p = 10.0 ** (-k * KNOT_STEP)
        if p * n < MIN_TAIL_EVENTS:
            break
        # z_k: the smallest z with at least a fraction p of the pairs at or above it.
        zk = float(z[n - int(np.ceil(p * n))]) if k > 0 else float(z[0])
        knots.append([zk, float(np.log(p))])
        k += 1
    # Ties of discrete scores: keep the knots strictly increasing in z.
    for i in range(1, len(knots)):
        if knots[i][0] <= knots[i - 1][0]:
            knots[i][0] = knots[i - 1][0] + 1e-9
    kz = np.array([q[0] for q in knots])
    kp = np.array([q[1] for q in knots])
    last = len(knots) - 1
    first = max(0, last - int(round(TAIL_DECADES / KNOT_STEP)))
    tail = slice(first, last + 1)
    rate = -np.polyfit(kz[tail], kp[tail], 1)[0]
    if not rate > 0:
        sys.exit("the tail does not fall")
    return dict(b=b, b_hi=b_hi, L0=L0, lmin=lmin, lmax=lmax, knots=knots, tail=float(rate * TAIL_SAFETY))


def estimate(model, s, L):
    """The library's estimate (src/calibration/calibration.cpp), vectorised."""
    Lc = np.maximum(L, model["lmin"])
    z = np.log1p(np.maximum(s, 0)) - model["b"] * (Lc - model["L0"]) - \
        (model["b_hi"] - model["b"]) * np.maximum(0.0, Lc - model["lmax"])
    kz = np.array([q[0] for q in model["knots"]])
    kp = np.array([q[1] for q in model["knots"]])
    lp = np.interp(z, kz, kp)
    beyond = z > kz[-1]
    lp[beyond] = kp[-1] - model["tail"] * (z[beyond] - kz[-1])
    out = np.exp(np.minimum(lp, 0.0))
    out[~(s > 0)] = 1.0
    return out


def observed(model, s, L, t):
    """Observed FMR at the estimated threshold for target t: the fraction of
    impostor pairs whose estimate is at or below t (the estimate is monotone in
    the score, so this is the fraction at or above the threshold)."""
    return float((estimate(model, s, L) <= t).mean())


def write_tables(models, path):
    lines = ["// tables.inc - generated by tools/calibrate/fit.py from the impostor scores of the",
             "// sixteen real-print sets (see docs/calibration.md). Do not edit.",
             "// Per flavor: b, b_hi, L0, L_min, L_max, tail rate, knot count, knots {z, ln p}.", ""]
    for f in range(14):
        m = models[f]
        lines.append(f"constexpr Knot kKnots{f}[] = {{")
        for z, lp in m["knots"]:
            lines.append(f"    {{{z!r}, {lp!r}}},")
        lines.append("};")
    lines.append("")
    lines.append("constexpr FlavorModel kModels[14] = {")
    for f in range(14):
        m = models[f]
        lines.append(f"    {{{m['b']!r}, {m['b_hi']!r}, {m['L0']!r}, {m['lmin']!r}, {m['lmax']!r}, {m['tail']!r}, "
                     f"kKnots{f}, sizeof kKnots{f} / sizeof kKnots{f}[0]}},  // flavor {f}")
    lines.append("};")
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scores")
    ap.add_argument("-o", "--output")
    ap.add_argument("--loso", action="store_true")
    args = ap.parse_args()
    data = load(args.scores)
    models = {}
    print("flavor  impostors  b      b_hi   L0     FMR 1e-2  FMR 1e-3 (pooled, all sets)")
    for f in sorted(data):
        x = data[f]
        imp = ~x["gen"]
        s, L, sp, sg = x["s"][imp], x["L"][imp], x["sp"][imp], x["sg"][imp]
        m = fit(s, L, sp, sg)
        models[f] = m
        print(f"{f:6d}  {imp.sum():9d}  {m['b']:.3f}  {m['b_hi']:.3f}  {m['L0']:.3f}  "
              f"{observed(m, s, L, 1e-2):.5f}   {observed(m, s, L, 1e-3):.6f}")
    if args.output:
        if sorted(models) != list(range(14)):
            sys.exit("tables need all 14 flavors")
        write_tables(models, args.output)
        print(f"wrote {args.output}")
    if args.loso:
        print()
        print("Held-out sets: observed FMR / target at the thresholds for 1e-2 and 1e-3, fitted without the set")
        print("(pairs: the held-out set's impostors within the set and against the other sets of its extractor)")
        flv = [f for f in LOSO_FLAVORS if f in data]
        print("| set | extractor | pairs | " + " | ".join(f"flavor {f} 1e-2 | flavor {f} 1e-3" for f in flv) + " |")
        print("|---|---|---|" + "---|---|" * len(flv))
        passed = {f: 0 for f in flv}
        rows = []
        why = []
        for h in range(16):
            cells = []
            npairs = 0
            for f in flv:
                x = data[f]
                imp = ~x["gen"]
                s, L, sp, sg = x["s"][imp], x["L"][imp], x["sp"][imp], x["sg"][imp]
                tr = (sp != h) & (sg != h)
                m = fit(s[tr], L[tr], sp[tr], sg[tr])
                te = ~tr
                npairs = int(te.sum())
                if f == WHY_FLAVOR:
                    within = te & (sp == h) & (sg == h)
                    cross = te & ~within
                    counts = np.exp(L[within] / 2)  # geometric mean of the two counts
                    why.append((h, int(within.sum()), int(cross.sum()), float(np.median(counts)),
                                [observed(m, s[w], L[w], t) / t for w in (within, cross) for t in TARGETS]))
                for t in TARGETS:
                    r = observed(m, s[te], L[te], t) / t
                    ok = 0.5 <= r <= 2.0
                    passed[f] += ok
                    cells.append(f"{r:.2f}" + ("" if ok else " ✗"))
            row = f"| {SETS[h % 8]} | {'xyt' if h < 8 else 'ISO'} | {npairs} | " + " | ".join(cells) + " |"
            rows.append(row)
            print(row, flush=True)
        print("within a factor of 2: " + ", ".join(f"flavor {f} {passed[f]}/32" for f in flv))
        print()
        print(f"Why: flavor {WHY_FLAVOR}, held-out fit, the held-out set's pairs split into those within the set and")
        print("those against the other sets (median count: of sqrt(n_probe n_gallery) over the pairs within the set)")
        print("| set | extractor | median count | within pairs | within 1e-2 | within 1e-3 | cross pairs | cross 1e-2 | cross 1e-3 |")
        print("|---|---|---|---|---|---|---|---|---|")
        for h, nw, nc, med, r in why:
            print(f"| {SETS[h % 8]} | {'xyt' if h < 8 else 'ISO'} | {med:.0f} | {nw} | {r[0]:.2f} | {r[1]:.2f} | {nc} | "
                  f"{r[2]:.2f} | {r[3]:.2f} |")


if __name__ == "__main__":
    main()
