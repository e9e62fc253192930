#!/usr/bin/python3
"""Fits the impostor-score models of every flavor and writes the tables the
library compiles (src/calibration/tables.inc).

Input: the score matrices and templates of r7q_calibrate_scores. Usage:
  /usr/bin/python3 tools/calibrate/fit.py SCORES.bin [-o src/calibration/tables.inc] [--loso] [--jobs N]

Two models per flavor; every parameter is shared by all sets.
  L  = ln(n_probe * n_gallery), clamped below at the smallest L seen
  M  = ln(the larger of the two templates' minutia areas), an area being
       (w + 1) * (h + 1) of the bounding box of the first sample's minutia
       positions in quarter-scale units; clamped above at the largest M seen
  counts model (the two counts only):
    z = ln(1 + score) - b * (L - L0) - (b_hi - b) * max(0, L - L_max)
  area model (the two templates):
    z = ln(1 + score) - a * (L - L0) + c * (M - M0) - (b_hi - a) * max(0, L - L_max)
  FMR(z) = the pooled impostor survival function of z, stored as knots
           (z_k, ln p_k) at p_k = 10^(-k/8), read log-linearly in between;
           beyond the last knot an exponential tail in z whose rate is 0.8 of
           the rate fitted over the last 1.5 decades.
  b; a, c: the slopes under which the sets agree best: those (b on a grid
        0 .. 1 by 0.025; a on 0 .. 1 and c on 0 .. 2, a coarse grid refined
        around its best point) that minimise the root mean square, over sets
        and over the targets 1e-2 and 1e-3, of ln(rate of the set / target) at
        the pooled thresholds.
  b_hi: the count slope within a set pair (per-cell quantile regression of
        the 0.99 quantile of ln(1 + score) on L), used beyond the largest L
        seen; never below b (or a).
With --loso, also fits both models with each of the 16 sets left out and
prints the observed rates at the thresholds for 1e-2 and 1e-3 on the
held-out set (--jobs processes, default 8).
"""
import argparse
import multiprocessing
import sys

import numpy as np

SETS = ["FVC2002_DB1_B", "FVC2002_DB2_B", "FVC2002_DB3_B", "FVC2002_DB4_B",
        "FVC2004_DB1_B", "FVC2004_DB2_B", "FVC2004_DB3_B", "FVC2004_DB4_B"]
TARGETS = (1e-2, 1e-3)
KNOT_STEP = 1.0 / 8.0      # decades between knots
TAIL_DECADES = 1.5         # the tail rate is fitted over this many last decades
TAIL_SAFETY = 0.8          # the tail beyond the data falls at 0.8 of the fitted rate
MIN_TAIL_EVENTS = 25       # the last knot keeps at least this many pairs above it
LOSO_FLAVORS = tuple(range(14))
TARGET_FLAVORS = (2, 4, 9, 10, 11)  # the flavors the held-out target is set for
AREA_FLOOR = 1.0           # (w + 1) * (h + 1) is at least 1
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
    for fi in range(nf):
        for e in range(2):
            m = int((meta[:, 0] == e).sum())
            o += 4 * m * m
    if b[o:o + 8] != b"R7QFEAT1":
        sys.exit(f"{path}: no template section (regenerate it with this r7q_calibrate_scores)")
    o += 8
    area = np.zeros((nf, n, 2))
    for fi in range(nf):
        for i in range(n):
            for side in range(2):
                ln = int(np.frombuffer(b, np.int32, 1, o)[0]); o += 4
                area[fi, i, side] = template_area(b[o:o + ln]); o += ln
    o = 8 + 8 + 4 * nf + 16 * n + 8 * nf * n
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
                                       np.maximum(ngc[fi, g], 1)),
                              M=np.log(np.maximum(area[fi, p, 0], area[fi, g, 1]))))
        data[f] = {k: np.concatenate([q[k] for q in parts]) for k in parts[0]}
    return data


def template_area(t):
    """(w + 1) * (h + 1) of the bounding box of the minutia positions of a
    template's first sample (the ten-bit quarter-scale readers), as the library
    computes it (calibration_features)."""
    n = t[2] | t[3] << 8
    if n == 0:
        return AREA_FLOOR
    base = 1456 if t[0] & 0x08 else 16
    r = np.frombuffer(t, np.uint8, 4 * n, base).reshape(n, 4).astype(np.int64)
    x = 4 * r[:, 0] + ((r[:, 2] >> 2) & 3)
    y = 4 * r[:, 1] + (r[:, 2] >> 6)
    return max(AREA_FLOOR, float((x.max() - x.min() + 1) * (y.max() - y.min() + 1)))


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


def spread(z, sp, sg, present):
    """The criterion: root mean square over the sets present and the targets of
    ln(rate of the set at the pooled threshold / target)."""
    n = len(z)
    crit = 0.0
    for t in TARGETS:
        k = int(np.ceil(t * n))
        q = np.partition(z, n - k)[n - k]
        num, den = set_rates(z >= q, sp, sg)
        r = num[present] / den[present] / t
        crit += float((np.log(np.maximum(r, 1e-3)) ** 2).sum())
    return crit


def survival(z):
    """The knots and the tail rate of the pooled survival function of z."""
    z = np.sort(z)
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
    return knots, float(rate * TAIL_SAFETY)


def fit(s, L, M, sp, sg):
    """Both models of one flavor from impostor scores s, count logs L, area
    logs M and set ids."""
    y = np.log1p(np.maximum(s, 0))
    L0, M0 = float(L.mean()), float(M.mean())
    lmin, lmax, mmax = float(L.min()), float(L.max()), float(M.max())
    present = np.unique(np.concatenate([sp, sg]))
    Lc, Mc = L - L0, M - M0
    b_cell = cell_slope(y, L, sp, sg)

    # Counts model: b on a grid.
    best = None
    for b in np.arange(0.0, 1.0001, 0.025):
        crit = spread(y - b * Lc, sp, sg, present)
        if best is None or crit < best[0] - 1e-12:
            best = (crit, float(b))
    b = best[1]
    knots, tail = survival(y - b * Lc)
    counts = dict(b=b, b_hi=max(b, b_cell), L0=L0, lmin=lmin, lmax=lmax, knots=knots, tail=tail)

    # Area model: (a, c) on a coarse grid, then twice refined around the best.
    memo = {}

    def crit_of(a, c):
        key = (round(a, 6), round(c, 6))
        if key not in memo:
            memo[key] = spread(y - a * Lc + c * Mc, sp, sg, present)
        return memo[key]

    grid_a, grid_c = np.arange(0.0, 1.0001, 0.1), np.arange(0.0, 2.0001, 0.2)
    best = min(((crit_of(a, c), a, c) for a in grid_a for c in grid_c), key=lambda v: (v[0] + 0.0, v[1], v[2]))
    for step_a, step_c in ((0.05, 0.1), (0.025, 0.05)):
        _, a0, c0 = best
        cand = [(crit_of(a, c), a, c) for a in (a0 - step_a, a0, a0 + step_a) for c in (c0 - step_c, c0, c0 + step_c)
                if 0.0 <= a <= 1.0 + 1e-9 and 0.0 <= c <= 2.0 + 1e-9]
        best = min(cand + [best], key=lambda v: (v[0], v[1], v[2]))
    _, a, c = best
    a, c = round(float(a), 6), round(float(c), 6)
    knots, tail = survival(y - a * Lc + c * Mc)
    area = dict(a=a, c=c, b_hi=max(a, b_cell), L0=L0, M0=M0, lmin=lmin, lmax=lmax, mmax=mmax, knots=knots,
                tail=tail)
    return counts, area


def read_survival(model, z):
    kz = np.array([q[0] for q in model["knots"]])
    kp = np.array([q[1] for q in model["knots"]])
    lp = np.interp(z, kz, kp)
    beyond = z > kz[-1]
    lp[beyond] = kp[-1] - model["tail"] * (z[beyond] - kz[-1])
    return np.exp(np.minimum(lp, 0.0))


def estimate_counts(model, s, L):
    """The library's count estimate (src/calibration/calibration.cpp), vectorised."""
    Lc = np.maximum(L, model["lmin"])
    z = np.log1p(np.maximum(s, 0)) - model["b"] * (Lc - model["L0"]) - \
        (model["b_hi"] - model["b"]) * np.maximum(0.0, Lc - model["lmax"])
    out = read_survival(model, z)
    out[~(s > 0)] = 1.0
    return out


def estimate_area(model, s, L, M):
    """The library's template estimate, vectorised."""
    Lc = np.maximum(L, model["lmin"])
    Mc = np.minimum(M, model["mmax"])
    z = np.log1p(np.maximum(s, 0)) - model["a"] * (Lc - model["L0"]) + model["c"] * (Mc - model["M0"]) - \
        (model["b_hi"] - model["a"]) * np.maximum(0.0, Lc - model["lmax"])
    out = read_survival(model, z)
    out[~(s > 0)] = 1.0
    return out


def observed(est, t):
    """Observed FMR at the estimated threshold for target t: the fraction of
    impostor pairs whose estimate is at or below t (the estimate is monotone in
    the score, so this is the fraction at or above the threshold)."""
    return float((est <= t).mean())


def write_tables(models, path):
    lines = ["// tables.inc - generated by tools/calibrate/fit.py from the impostor scores of the",
             "// sixteen real-print sets (see docs/calibration.md). Do not edit.",
             "// Per flavor, the counts model: b, b_hi, L0, L_min, L_max, tail rate, knots {z, ln p};",
             "// the area model: a, c, b_hi, L0, M0, L_min, L_max, M_max, tail rate, knots.", ""]
    for f in range(14):
        for name, m in (("Counts", models[f][0]), ("Area", models[f][1])):
            lines.append(f"constexpr Knot k{name}Knots{f}[] = {{")
            for z, lp in m["knots"]:
                lines.append(f"    {{{z!r}, {lp!r}}},")
            lines.append("};")
    lines.append("")
    lines.append("constexpr CountsModel kCountsModels[14] = {")
    for f in range(14):
        m = models[f][0]
        lines.append(f"    {{{m['b']!r}, {m['b_hi']!r}, {m['L0']!r}, {m['lmin']!r}, {m['lmax']!r}, {m['tail']!r}, "
                     f"kCountsKnots{f}, sizeof kCountsKnots{f} / sizeof kCountsKnots{f}[0]}},  // flavor {f}")
    lines.append("};")
    lines.append("")
    lines.append("constexpr AreaModel kAreaModels[14] = {")
    for f in range(14):
        m = models[f][1]
        lines.append(f"    {{{m['a']!r}, {m['c']!r}, {m['b_hi']!r}, {m['L0']!r}, {m['M0']!r}, {m['lmin']!r}, "
                     f"{m['lmax']!r}, {m['mmax']!r}, {m['tail']!r}, "
                     f"kAreaKnots{f}, sizeof kAreaKnots{f} / sizeof kAreaKnots{f}[0]}},  // flavor {f}")
    lines.append("};")
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


DATA = None


def impostors(f):
    x = DATA[f]
    imp = ~x["gen"]
    return x["s"][imp], x["L"][imp], x["M"][imp], x["sp"][imp], x["sg"][imp]


def fit_flavor(f):
    s, L, M, sp, sg = impostors(f)
    return fit(s, L, M, sp, sg)


def held_out(job):
    """Fits flavor f without set h; the ratios observed / target on the set's
    pairs (all, within the set, against the other sets) for both models."""
    f, h = job
    s, L, M, sp, sg = impostors(f)
    tr = (sp != h) & (sg != h)
    counts, area = fit(s[tr], L[tr], M[tr], sp[tr], sg[tr])
    te = ~tr
    within = te & (sp == h) & (sg == h)
    out = {"pairs": int(te.sum()), "within": int(within.sum()), "a": area["a"], "c": area["c"], "b": counts["b"]}
    for name, est in (("counts", estimate_counts(counts, s, L)), ("area", estimate_area(area, s, L, M))):
        for part, sel in (("all", te), ("within", within), ("cross", te & ~within)):
            out[name, part] = [observed(est[sel], t) / t for t in TARGETS]
    return f, h, out


def set_name(h):
    return f"{SETS[h % 8]} | {'xyt' if h < 8 else 'ISO'}"


def main():
    global DATA
    ap = argparse.ArgumentParser()
    ap.add_argument("scores")
    ap.add_argument("-o", "--output")
    ap.add_argument("--loso", action="store_true")
    ap.add_argument("--jobs", type=int, default=8)
    args = ap.parse_args()
    DATA = load(args.scores)
    flavors = sorted(DATA)
    with multiprocessing.Pool(max(1, args.jobs)) as pool:
        fitted = dict(zip(flavors, pool.map(fit_flavor, flavors)))
        print("flavor  impostors  b      a      c      b_hi   counts 1e-2 1e-3    area 1e-2 1e-3 (pooled, all sets)")
        for f in flavors:
            counts, area = fitted[f]
            s, L, M, _, _ = impostors(f)
            ec, ea = estimate_counts(counts, s, L), estimate_area(area, s, L, M)
            print(f"{f:6d}  {len(s):9d}  {counts['b']:.3f}  {area['a']:.3f}  {area['c']:.3f}  {area['b_hi']:.3f}  "
                  f"{observed(ec, 1e-2):.5f} {observed(ec, 1e-3):.6f}  {observed(ea, 1e-2):.5f} {observed(ea, 1e-3):.6f}")
        if args.output:
            if flavors != list(range(14)):
                sys.exit("tables need all 14 flavors")
            write_tables(fitted, args.output)
            print(f"wrote {args.output}")
        if not args.loso:
            return
        flv = [f for f in LOSO_FLAVORS if f in DATA]
        res = {}
        for f, h, out in pool.imap_unordered(held_out, [(f, h) for f in flv for h in range(16)]):
            res[f, h] = out
    print()
    print("Held-out sets: observed FMR / target at the thresholds for 1e-2 and 1e-3, both models fitted without the set")
    print("(pairs: the held-out set's impostors within the set and against the other sets of its extractor);")
    print("the area model (the two templates) first, the counts model in brackets; x: outside 0.5 .. 2")
    for group in (TARGET_FLAVORS, tuple(f for f in flv if f not in TARGET_FLAVORS)):
        group = [f for f in group if f in flv]
        if not group:
            continue
        print()
        print("| set | extractor | " + " | ".join(f"{f} 1e-2 | {f} 1e-3" for f in group) + " |")
        print("|---|---|" + "---|---|" * len(group))
        for h in range(16):
            cells = []
            for f in group:
                for i in range(2):
                    r, rc = res[f, h]["area", "all"][i], res[f, h]["counts", "all"][i]
                    cells.append(f"{r:.2f}{'' if 0.5 <= r <= 2 else ' ✗'} ({rc:.2f})")
            print(f"| {set_name(h)} | " + " | ".join(cells) + " |")
        for name in ("area", "counts"):
            tallies = []
            for f in group:
                k = sum(0.5 <= res[f, h][name, "all"][i] <= 2 for h in range(16) for i in range(2))
                tallies.append(f"flavor {f} {k}/32")
            print(f"{name} model, within a factor of 2: " + ", ".join(tallies))
    print()
    print("Held-out slopes (a, c of the area model; b of the counts model), min .. max over the 16 fits:")
    for f in flv:
        v = {k: [res[f, h][k] for h in range(16)] for k in ("a", "c", "b")}
        print(f"  flavor {f:2d}: a {min(v['a']):.3f} .. {max(v['a']):.3f}, c {min(v['c']):.3f} .. {max(v['c']):.3f}, "
              f"b {min(v['b']):.3f} .. {max(v['b']):.3f}")
    print()
    print(f"Why: the area model, flavor {WHY_FLAVOR}, the held-out set's pairs within the set and against the other sets")
    print("| set | extractor | within pairs | within 1e-2 | within 1e-3 | cross pairs | cross 1e-2 | cross 1e-3 |")
    print("|---|---|---|---|---|---|---|---|")
    for h in range(16):
        o = res.get((WHY_FLAVOR, h))
        if o is None:
            continue
        w, c = o["area", "within"], o["area", "cross"]
        print(f"| {set_name(h)} | {o['within']} | {w[0]:.2f} | {w[1]:.2f} | {o['pairs'] - o['within']} | "
              f"{c[0]:.2f} | {c[1]:.2f} |")


if __name__ == "__main__":
    main()
