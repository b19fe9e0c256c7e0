#!/usr/bin/env python3
"""Fits the bend of the default table family's in-between tables (BEND in
scripts/gen_pelm_qtables.py) for fewer bytes at equal butteraugli.

Each candidate (a, b per half and span of indices) is written into pelm/tables/qtable_data.cpp, the
benchmark encoder is rebuilt (release preset), and the heuristic-table road
of bench/pelm_quality.py runs over level factors on the fit half of the
sources (the odd-numbered Kodak photographs at every quality and sampling).
The score is the mean log of the bytes read off at butteraugli 1.5 and 2.5,
relative to the linear in-between tables (all bends 0). The search is a
coordinate descent from 0 (or --start) with shrinking steps, in an order
drawn from a fixed seed, so a run repeats. At the end the best bend is written into
pelm/tables/qtable_data.cpp and printed for BEND; the held-out half is checked by
the benchmark itself.

  python3 scripts/fit_pelm_qtables.py [--jobs 6] [--rounds 2] [--start BEND]
Each candidate takes about a minute with six processes.
"""
import argparse
import ast
import concurrent.futures as cf
import importlib.util
import io
import math
import os
import random
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def load(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


gen = load('gen_pelm_qtables', os.path.join(ROOT, 'scripts', 'gen_pelm_qtables.py'))
bench = load('pelm_quality', os.path.join(ROOT, 'bench', 'pelm_quality.py'))

FIT_SETTINGS = [('plain-factor', f) for f in (1.0, 0.85, 0.675, 0.5, 0.4, 0.25, 0.15)]
PARAMS = tuple((h, span, i) for span in (0, 1) for h in 'LC' for i in (0, 1))


def build(bends, work):
    """Writes the tables, rebuilds the encoder; returns a copy of it."""
    buf = io.StringIO()
    gen.main(buf, bends)
    with open(os.path.join(ROOT, 'pelm', 'qtable_data.cpp'), 'w') as f:
        f.write(buf.getvalue())
    r = subprocess.run(['cmake', '--build', '--preset', 'release', '-j8', '--target', 'pelm_quality_encode'],
                       cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        sys.exit(r.stdout.decode()[-2000:])
    tag = '_'.join('%+.3f' % bends[(h, span)][i] for h, span, i in PARAMS)
    exe = os.path.join(work, 'enc', tag)
    os.makedirs(os.path.dirname(exe), exist_ok=True)
    shutil.copy(os.path.join(ROOT, 'build', 'release', 'bench', 'pelm_quality_encode'), exe)
    return exe


def evaluate(exe, sources, args):
    """Log bytes at each target per source, on the heuristic-table road."""
    ns = argparse.Namespace(encoder=exe, node_dir='', work=args.work)
    tools = bench.Tools.__new__(bench.Tools)
    tools.args, tools.encoder, tools.enc_id = ns, exe, bench.file_digest(exe)
    with cf.ThreadPoolExecutor(max_workers=args.jobs) as ex:
        futs = {(s[0], st): ex.submit(bench.score_one, tools, 'pelm-plain', s[2], st)
                for s in sources for st in FIT_SETTINGS}
        pts = {k: f.result() for k, f in futs.items()}
    out = {}
    for s in sources:
        front = bench.curve([pts[(s[0], st)] for st in FIT_SETTINGS])
        for t in bench.TARGETS:
            b = bench.bytes_at(front, t)
            if b:
                out[(s[0], t)] = math.log(b)
    return out


def score(res, base):
    keys = [k for k in base if k in res]
    return sum(res[k] - base[k] for k in keys) / len(keys), len(keys)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--corpus', default=os.path.join(ROOT, '..', 'shared', 'corpus'))
    ap.add_argument('--work', default='/tmp/pelm_quality')
    ap.add_argument('--jobs', type=int, default=6)
    ap.add_argument('--rounds', type=int, default=2)
    ap.add_argument('--step', type=float, default=0.6)
    ap.add_argument('--seed', type=int, default=36)
    ap.add_argument('--start', help='bend to start from, as BEND is written (default: all 0)')
    args = ap.parse_args()
    sources = [s for s in bench.make_sources(args.corpus, args.work, bench.VARIANTS, 0) if bench.is_fit(s[1])]
    print('%d fit sources' % len(sources))
    rng = random.Random(args.seed)
    cur = {(h, span): [0.0, 0.0] for h, span, _ in PARAMS}
    base = evaluate(build(cur, args.work), sources, args)
    if args.start:
        cur = {k: list(v) for k, v in ast.literal_eval(args.start).items()}
        best = score(evaluate(build(cur, args.work), sources, args), base)[0]
        print('start %s: %+.4f' % (cur, best))
    else:
        best = 0.0
    step = args.step
    print('linear: %d points' % len(base))
    for rnd in range(args.rounds):
        order = list(PARAMS)
        rng.shuffle(order)
        for h, span, i in order:
            for d in (step, -step):
                cand = {k: list(v) for k, v in cur.items()}
                cand[(h, span)][i] = round(cand[(h, span)][i] + d, 3)
                s, n = score(evaluate(build(cand, args.work), sources, args), base)
                print('round %d %s: %+.4f (%d points)%s' % (rnd, cand, s, n, '  better' if s < best else ''))
                sys.stdout.flush()
                if s < best:
                    best, cur = s, cand
                    break
        step /= 2
    build(cur, args.work)
    print('best BEND = %r: mean log bytes %+.4f against linear (%.1f %% fewer bytes)' %
          ({k: tuple(v) for k, v in cur.items()}, best, 100 * (1 - math.exp(best))))


if __name__ == '__main__':
    main()
