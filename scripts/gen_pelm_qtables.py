#!/usr/bin/env python3
"""Writes pelm/tables/qtable_data.cpp: the five graded quantisation-table families
(luma and chroma, 25 tables each, index 0 finest) used by the optimiser's
table heuristic.

Only a few tables are known value by value: the default family (type 2) at
indices 0, 12 and 24 in full, and the first row of every family at those
indices, with each half's largest entry. The rest is built here, always the
same way:
  1. Anchors (indices 0, 12, 24): the first row is the known row. Rows 1..7
     take the shape of the type-2 anchor of the same half and index (at
     index 0: of index 0 or 24, whichever first row fits the known row
     better after a least-squares scale), scaled so that its first row has
     the known row's sum, rounded half up and clamped to 1..largest entry.
     Type-1 luma is scaled instead so that its mean entry is about 1.7 at
     index 0 and 24.7 at index 24 (index 12: the smaller of its two scales).
     When that leaves a half's largest entry unreached, its index-24 rows
     1..7 are scaled instead so that their largest entry is it.
  2. Each position never decreases: anchor 12 is raised to anchor 0 where
     below, anchor 24 to anchor 12.
  3. Indices between anchors: per position, the fraction u = k / 12 of the
     way from one anchor to the next (k steps past the finer anchor) is
     bent to u ** g, rounded half up. Types 1, 3, 4 and 5 stay linear
     (g = 1). For the default family (type 2) g depends on the half and on
     the frequency f = (row + column) / 14 of the position:
     g = exp(a + b * (f - 0.5)), with a and b per half and span (0: indices
     0..12, 1: indices 12..24) in BEND, fitted by
     scripts/fit_pelm_qtables.py for fewer bytes at equal butteraugli
     (no bend held out better than none, so g = 1 for now).
     g > 1 keeps a position fine longer, g < 1 coarsens it sooner; since
     u ** g runs from 0 to 1, each position still never decreases and the
     anchors stay exact.
Run: python3 scripts/gen_pelm_qtables.py > pelm/tables/qtable_data.cpp
"""
import math
import sys

def rows(s):
    v = [int(x) for x in s.replace('/', ' ').split()]
    assert len(v) == 64, len(v)
    return v

T2 = {
 ('L', 0): rows("1 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1 1 / 1 1 1 1 1 1 2 2 / 1 1 1 1 1 2 2 3 / 1 1 1 1 2 2 3 4 / 1 1 1 2 2 3 4 4 / 1 1 2 2 3 4 4 4 / 1 1 2 3 4 4 4 4"),
 ('L', 12): rows("10 7 7 10 14 17 20 19 / 7 8 8 9 13 16 15 19 / 7 8 8 10 16 17 23 30 / 10 9 10 17 16 23 30 44 / 14 13 16 16 25 32 43 49 / 17 16 17 23 32 43 49 49 / 20 15 23 30 43 49 49 49 / 19 19 30 44 49 49 49 49"),
 ('L', 24): rows("16 11 11 16 23 27 31 30 / 11 12 12 15 20 23 23 30 / 11 12 13 16 23 26 35 47 / 16 15 16 23 26 37 47 64 / 23 20 23 26 39 51 64 64 / 27 23 26 37 51 64 64 64 / 31 23 35 47 64 64 64 64 / 30 30 47 64 64 64 64 64"),
 ('C', 0): rows("1 1 1 2 3 4 4 4 / 1 1 1 2 4 4 4 4 / 1 1 2 4 4 4 4 4 / 2 2 4 4 4 4 4 4 / 3 4 4 4 4 4 4 4 / 4 4 4 4 4 4 4 4 / 4 4 4 4 4 4 4 4 / 4 4 4 4 4 4 4 4"),
 ('C', 12): rows("11 9 11 13 17 20 23 30 / 9 12 11 14 14 16 22 27 / 11 11 14 14 16 19 29 33 / 13 14 14 17 19 25 33 41 / 17 14 16 19 25 30 41 49 / 20 16 19 25 30 40 49 49 / 23 22 29 33 41 49 49 49 / 30 27 33 41 49 49 49 49"),
 ('C', 24): rows("17 15 17 21 20 26 38 48 / 15 19 18 17 20 26 35 43 / 17 18 20 22 26 30 46 53 / 21 17 22 28 30 39 53 64 / 20 20 26 30 39 48 64 64 / 26 26 30 39 48 63 64 64 / 38 35 46 53 64 64 64 64 / 48 43 53 64 64 64 64 64"),
}

FIRST = {  # (type, half): first rows at indices 0, 12, 24
 (1, 'L'): ["1 1 1 1 1 1 1 2", "10 7 11 18 22 27 34 17", "32 33 51 81 66 39 34 17"],
 (1, 'C'): ["1 1 1 2 3 3 3 3", "11 13 20 31 20 20 17 17", "34 51 52 34 20 20 17 17"],
 (2, 'L'): ["1 1 1 1 1 1 1 1", "10 7 7 10 14 17 20 19", "16 11 11 16 23 27 31 30"],
 (2, 'C'): ["1 1 1 2 3 4 4 4", "11 9 11 13 17 20 23 30", "17 15 17 21 20 26 38 48"],
 (3, 'L'): ["2 1 1 2 3 3 3 4", "6 4 4 6 9 11 12 16", "12 7 7 11 15 17 20 22"],
 (3, 'C'): ["1 1 3 5 7 8 8 8", "6 6 10 19 22 25 25 25", "9 11 19 34 38 45 45 45"],
 (4, 'L'): ["1 1 1 1 1 2 2 2", "4 3 3 4 6 7 8 11", "10 6 6 9 12 15 17 19"],
 (4, 'C'): ["1 1 1 2 2 3 3 3", "3 4 6 12 18 20 17 17", "8 9 16 29 32 38 38 38"],
 (5, 'L'): ["9 6 6 9 13 15 18 17", "15 10 10 15 22 26 29 29", "20 14 14 20 28 34 39 37"],
 (5, 'C'): ["10 9 10 12 15 19 21 27", "16 14 16 20 20 24 35 46", "21 19 21 26 20 34 49 60"],
}
LARGEST = {(1, 'L'): 81, (1, 'C'): 52, (2, 'L'): 64, (2, 'C'): 64, (3, 'L'): 50, (3, 'C'): 45,
           (4, 'L'): 43, (4, 'C'): 38, (5, 'L'): 71, (5, 'C'): 79}
MEAN_TARGET = {(1, 'L'): {0: 1.7, 24: 24.7}}
# Type-2 bend per (half, span): (a, b) of g = exp(a + b * (f - 0.5)). All 0
# (linear): the best fit, a = -0.3, b = -0.3 for luma and a = 0.6, b = 0.9
# for chroma in both spans, gave 0.4 % and 2.3 % fewer bytes at butteraugli
# 1.5 and 2.5 on the fit half but 0.5 % and 0.2 % more on the held-out half,
# so the linear tables stay.
BEND = {('L', 0): (0.0, 0.0), ('C', 0): (0.0, 0.0), ('L', 1): (0.0, 0.0), ('C', 1): (0.0, 0.0)}

ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48,
          41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
          30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]

def rhu(x):  # round half up
    return int(x + 0.5)

def scaled(shape, first, s, top):
    t = list(first)
    for p in range(8, 64):
        t.append(min(top, max(1, rhu(shape[p] * s))))
    return t

def best_shape(half, first, idx):
    if idx != 0:
        return T2[(half, idx)]
    best = None
    for k in (0, 24):
        r = T2[(half, k)][:8]
        a = sum(x * y for x, y in zip(r, first)) / sum(x * x for x in r)
        err = sum(((a * x - y) / y) ** 2 for x, y in zip(r, first))
        if best is None or err < best[0] - 1e-12:
            best = (err, k)
    return T2[(half, best[1])]

def mean_scale(shape, first, top, target):
    # smallest scale whose table mean reaches the target (bisection)
    lo, hi = 0.0, 64.0
    for _ in range(60):
        mid = (lo + hi) / 2
        if sum(scaled(shape, first, mid, top)) / 64.0 < target:
            lo = mid
        else:
            hi = mid
    return hi

def bend(t, half, span, p, bends):
    if t != 2:
        return 1.0
    a, b = bends[(half, span)]
    f = (p // 8 + p % 8) / 14.0
    return math.exp(a + b * (f - 0.5))


def family(t, half, bends=None):
    bends = bends or BEND
    top = LARGEST[(t, half)]
    firsts = [[int(x) for x in s.split()] for s in FIRST[(t, half)]]
    if t == 2:
        anchors = [T2[(half, 0)], T2[(half, 12)], T2[(half, 24)]]
    else:
        shapes = [best_shape(half, f, idx) for f, idx in zip(firsts, (0, 12, 24))]
        scales = [sum(f) / sum(sh[:8]) for f, sh in zip(firsts, shapes)]
        mt = MEAN_TARGET.get((t, half))
        if mt:
            scales[0] = mean_scale(shapes[0], firsts[0], top, mt[0])
            scales[2] = mean_scale(shapes[2], firsts[2], top, mt[24])
            scales[1] = min(scales[1], scales[2])
        if max(max(firsts[2]), rhu(max(shapes[2][8:]) * scales[2])) < top:
            scales[2] = top / max(shapes[2][8:])
        anchors = [scaled(sh, f, s, top) for sh, f, s in zip(shapes, firsts, scales)]
    for a in (1, 2):
        for p in range(8, 64):
            anchors[a][p] = max(anchors[a][p], anchors[a - 1][p])
    out = []
    for i in range(25):
        if i <= 12:
            a, b, k = anchors[0], anchors[1], i
        else:
            a, b, k = anchors[1], anchors[2], i - 12
        out.append([a[p] + rhu((b[p] - a[p]) * (k / 12.0) ** bend(t, half, i > 12, p, bends)) for p in range(64)])
    # checks: known values exact, monotone, largest entry
    for k, idx in ((0, 0), (1, 12), (2, 24)):
        assert out[idx][:8] == firsts[k], (t, half, idx)
    if t == 2:
        for idx in (0, 12, 24):
            assert out[idx] == T2[(half, idx)]
    for i in range(1, 25):
        assert all(out[i][p] >= out[i - 1][p] for p in range(64))
    assert max(max(x) for x in out) == top, (t, half, max(max(x) for x in out))
    return out

def main(out=sys.stdout, bends=None):
    w = out.write
    w("// pelm/tables/qtable_data.cpp — generated by scripts/gen_pelm_qtables.py; do not edit.\n")
    w("// The graded quantisation-table families of the table heuristic: per type\n")
    w("// 1..5 a luma and a chroma half of 25 tables (index 0 finest), natural order.\n")
    w("// See the script for how entries beyond the known rows were made.\n")
    w('#include "pelm/tables/qtables.h"\n\n')
    for t in range(1, 6):
        for half, name in (('L', 'Luma'), ('C', 'Chroma')):
            fam = family(t, half, bends)
            means = (sum(fam[0]) / 64.0, sum(fam[24]) / 64.0)
            w("// type %d %s: mean entry %.2f at index 0, %.2f at index 24.\n" %
              (t, name.lower(), means[0], means[1]))
            w("const uint32_t kPelmFamily%d%s[25 * 64] = {\n" % (t, name))
            for i, tab in enumerate(fam):
                w("    // %d\n" % i)
                for r in range(8):
                    w("    " + ", ".join("%2d" % v for v in tab[r * 8:r * 8 + 8]) + ",\n")
            w("};\n\n")

if __name__ == '__main__':
    main()
