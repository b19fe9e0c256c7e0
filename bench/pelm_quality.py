#!/usr/bin/env python3
"""Re-compression at equal perceived quality: PelmJPEG against jpegoptim,
cjpeg and mozjpeg, scored by butteraugli (max norm) between the source JPEG
and each output.

Sources are made here from ../shared/corpus: each Kodak PNG and 1024x1024
crops of the large photographs, saved by cjpeg at q75 4:2:0, q85 4:2:2 and
q95 4:4:4 (--full adds q95 4:2:0, --quick keeps q85 and q95). For every source each tool runs a sweep of settings:
  PelmJPEG  the default road (rate-distortion tables) at the four levels
            and PSNR targets, and the heuristic-table road (preset 0) over
            level factors (bench/pelm_quality_encode, one process per
            setting, one thread); PelmJPEG's curve is the best of both
  jpegoptim --max=N on a copy
  cjpeg     djpeg, then cjpeg -optimize -quality N
  mozjpeg   djpeg, then npm @jsquash/jpeg (WASM, defaults) at quality N
Each tool's points (butteraugli, bytes) form a curve: the points no other
point of the tool beats in both, log-bytes linear in butteraugli between
them. Bytes are read off at butteraugli 1.5 and 2.5 (a source whose curve
does not reach a score is left out of that column), and the table gives the
geometric mean over sources of peer bytes / PelmJPEG bytes (> 1: ours
smaller), on all sources and on the fit and held-out halves that
scripts/fit_pelm_qtables.py uses. Time per megapixel is the wall time of
one process at a middle setting, run alone.

A peer that is not installed is skipped with a message; mozjpeg needs npm
and installs @jsquash/jpeg into --node-dir (outside the repository).
Results are cached in --work by file and setting (PelmJPEG's also by the
encoder binary), so a second run only scores what changed.

  python3 bench/pelm_quality.py [--jobs 6] [--quick|--full] [--json FILE]
About ten minutes with six processes (--full fourteen, --quick seven).
"""
import argparse
import concurrent.futures as cf
import hashlib
import json
import math
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGETS = (1.5, 2.5)
# (quality, cjpeg -sample) of the sources; each photograph gets all of them.
VARIANTS = ((75, '2x2'), (85, '2x1'), (95, '2x2'), (95, '1x1'))
DEFAULT_VARIANTS = ((75, '2x2'), (85, '2x1'), (95, '1x1'))
QUICK_VARIANTS = ((85, '2x1'), (95, '1x1'))
PEER_QUALITIES = (50, 60, 70, 78, 85, 90, 95)
# The default road (rate-distortion tables, as ZvMakePelmJPEG) at its four
# levels and PSNR targets, and the heuristic-table road (preset 0) over level
# factors (the levels are 0.85, 0.675, 0.5 and 0.25).
OUR_SETTINGS = ([('level', n) for n in range(4)] + [('psnr', p) for p in (34, 37, 40, 43)])
PLAIN_SETTINGS = [('plain-factor', f) for f in (1.0, 0.85, 0.75, 0.675, 0.6, 0.5, 0.4, 0.25, 0.15)]
# The default road's settings with optimised Huffman tables (preset 256).
HUFF_SETTINGS = [('huff-' + k, v) for k, v in OUR_SETTINGS]
# And with AC reduction (which runs where the Huffman tables are not optimised).
ACR_SETTINGS = [('acr-' + k, v) for k, v in OUR_SETTINGS]
OURS = ('pelm', 'pelm-plain', 'pelm-huff', 'pelm-acr')


def run(cmd, **kw):
    return subprocess.run(cmd, shell=isinstance(cmd, str), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, **kw)


def is_fit(name):
    """The fit half: Kodak photographs with odd numbers; the rest is held out."""
    return name.startswith('kodim') and int(name[5:7]) % 2 == 1


def make_sources(corpus, work, variants, files):
    """Writes the source JPEGs once; returns [(name, photo, path, megapixels)]."""
    src_dir = os.path.join(work, 'src')
    os.makedirs(src_dir, exist_ok=True)
    photos = []
    kodak = os.path.join(corpus, 'kodak')
    if os.path.isdir(kodak):
        for f in sorted(os.listdir(kodak)):
            if f.endswith('.png'):
                photos.append((f[:-4], os.path.join(kodak, f), None))
    large = os.path.join(corpus, 'large')
    for f, crops in (('flower_foveon.png', ('1024x1024+0+0', '1024x1024+1100+400')),):
        if os.path.exists(os.path.join(large, f)):
            for i, c in enumerate(crops):
                photos.append(('%s_%d' % (f[:-4], i), os.path.join(large, f), c))
    if files:
        photos = photos[:files]
    out = []
    for name, png, crop in photos:
        ppm = os.path.join(src_dir, name + '.ppm')
        if not os.path.exists(ppm):
            cmd = ['convert', png] + (['-crop', crop, '+repage'] if crop else []) + ['ppm:' + ppm]
            if run(cmd).returncode != 0:
                print('cannot read %s, skipped' % png, file=sys.stderr)
                continue
        for q, s in variants:
            path = os.path.join(src_dir, '%s_q%d_%s.jpg' % (name, q, s))
            if not os.path.exists(path):
                r = run(['cjpeg', '-quality', str(q), '-sample', s, '-outfile', path, ppm])
                if r.returncode != 0:
                    sys.exit('cjpeg failed on %s' % ppm)
            out.append((os.path.basename(path)[:-4], name, path, megapixels(path)))
    return out


def megapixels(jpg):
    r = run(['djpeg', '-pnm', jpg])
    head = r.stdout[:64].split()
    return int(head[1]) * int(head[2]) / 1e6


def butteraugli(ref, img):
    r = run(['butteraugli', ref, img])
    if r.returncode != 0:
        return None
    return float(r.stdout.split()[0])


def file_digest(path):
    h = hashlib.sha1()
    with open(path, 'rb') as f:
        h.update(f.read())
    return h.hexdigest()[:12]


class Tools:
    def __init__(self, args):
        self.args = args
        self.encoder = os.path.abspath(args.encoder)
        self.enc_id = file_digest(self.encoder) if os.path.exists(self.encoder) else None
        self.names = []
        if self.enc_id:
            self.names += list(OURS)
        else:
            print('PelmJPEG: %s missing (build target pelm_quality_encode); skipped' % self.encoder)
        for tool, need in (('jpegoptim', ['jpegoptim']), ('cjpeg', ['cjpeg', 'djpeg']),
                           ('mozjpeg', ['node', 'djpeg'])):
            missing = [n for n in need if shutil.which(n) is None]
            if missing:
                print('%s: %s not installed; skipped' % (tool, ' '.join(missing)))
            elif tool == 'mozjpeg' and not self.node_ready():
                print('mozjpeg: npm @jsquash/jpeg could not be installed in %s; skipped' % args.node_dir)
            else:
                self.names.append(tool)

    def node_ready(self):
        pkg = os.path.join(self.args.node_dir, 'node_modules', '@jsquash', 'jpeg')
        if os.path.isdir(pkg):
            return True
        if shutil.which('npm') is None:
            return False
        os.makedirs(self.args.node_dir, exist_ok=True)
        r = run(['npm', 'install', '--no-audit', '--no-fund', '--prefix', self.args.node_dir,
                 '@jsquash/jpeg'], timeout=300)
        return r.returncode == 0 and os.path.isdir(pkg)

    def settings(self, tool):
        if tool == 'pelm':
            return OUR_SETTINGS
        if tool == 'pelm-plain':
            return PLAIN_SETTINGS
        if tool == 'pelm-huff':
            return HUFF_SETTINGS
        if tool == 'pelm-acr':
            return ACR_SETTINGS
        return [('q', q) for q in PEER_QUALITIES]

    def key(self, tool):
        return tool + ('-' + self.enc_id if tool in OURS else '')

    def encode(self, tool, src, setting, out, tmp):
        """Writes out from src with one setting; returns seconds or None."""
        kind, v = setting
        t0 = time.perf_counter()
        if tool in OURS:
            r = run([self.encoder, src, out, kind, str(v), '1'])
        elif tool == 'jpegoptim':
            r = run(['jpegoptim', '-q', '--max=%d' % v, '--stdout', src])
            if r.returncode == 0:
                with open(out, 'wb') as f:
                    f.write(r.stdout)
        elif tool == 'cjpeg':
            r = run('djpeg -pnm "%s" | cjpeg -optimize -quality %d > "%s"' % (src, v, out))
        else:
            ppm = os.path.join(tmp, 'dec.ppm')
            r = run(['djpeg', '-pnm', '-outfile', ppm, src])
            if r.returncode == 0:
                prefix = os.path.join(tmp, 'moz')
                r = run(['node', os.path.join(ROOT, 'bench', 'mozjpeg_encode.mjs'), self.args.node_dir,
                         ppm, prefix, str(v)])
                if r.returncode == 0:
                    os.replace('%s%d.jpg' % (prefix, v), out)
        secs = time.perf_counter() - t0
        if r.returncode != 0 or not os.path.exists(out) or os.path.getsize(out) == 0:
            return None
        return secs


def score_one(tools, tool, src, setting):
    """(bytes, butteraugli, seconds) of one tool setting on one source, cached."""
    args = tools.args
    kind, v = setting
    tag = '%s_%s_%s%s' % (os.path.basename(src)[:-4], tools.key(tool), kind, v)
    cache = os.path.join(args.work, 'cache', tag + '.json')
    if os.path.exists(cache):
        with open(cache) as f:
            return json.load(f)
    tmp = os.path.join(args.work, 'tmp', tag)
    os.makedirs(tmp, exist_ok=True)
    out = os.path.join(tmp, 'out.jpg')
    secs = tools.encode(tool, src, setting, out, tmp)
    res = None
    if secs is not None:
        ok = run(['djpeg', '-outfile', os.devnull, out])
        warn = ok.returncode != 0 or ok.stderr.strip() != b''
        ba = butteraugli(src, out)
        if ba is not None:
            res = {'bytes': os.path.getsize(out), 'ba': ba, 'secs': secs, 'warn': warn}
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(os.path.dirname(cache), exist_ok=True)
    with open(cache, 'w') as f:
        json.dump(res, f)
    return res


def curve(points):
    """The points no other point beats in both bytes and score, by score."""
    front = []
    for b, s in sorted((p['bytes'], p['ba']) for p in points if p):
        if not front or s < front[-1][1]:
            front.append((b, s))
    return sorted(front, key=lambda p: p[1])


def bytes_at(front, target):
    for (b0, s0), (b1, s1) in zip(front, front[1:]):
        if s0 <= target <= s1:
            if s1 == s0:
                return min(b0, b1)
            t = (target - s0) / (s1 - s0)
            return math.exp(math.log(b0) + t * (math.log(b1) - math.log(b0)))
    return None


def geomean(xs):
    return math.exp(sum(math.log(x) for x in xs) / len(xs)) if xs else None


def collect(tools, sources, jobs):
    jobs_list = [(tool, s, st) for s in sources for tool in tools.names for st in tools.settings(tool)]
    results = {}
    with cf.ThreadPoolExecutor(max_workers=jobs) as ex:
        futs = {ex.submit(score_one, tools, tool, s[2], st): (tool, s[0], st) for tool, s, st in jobs_list}
        for n, fut in enumerate(cf.as_completed(futs), 1):
            results[futs[fut]] = fut.result()
            if n % 200 == 0:
                print('  %d/%d scored' % (n, len(jobs_list)), file=sys.stderr)
    return results


def our_curves(tools, results, name):
    """Per road and for the best of both ('ours'): the curve of one source."""
    out = {}
    every = []
    for tool in tools.names:
        pts = [results.get((tool, name, st)) for st in tools.settings(tool)]
        out[tool] = curve(pts)
        if tool in OURS:
            every += pts
    out['ours'] = curve(every)
    return out


def table(tools, sources, results, subset):
    """Rows of tool/ours ratios at each target for the sources in subset;
    ours is the best of PelmJPEG's settings on its four roads."""
    per = {}
    for name, photo, path, mp in sources:
        if not subset(photo):
            continue
        for tool, front in our_curves(tools, results, name).items():
            per[(tool, name)] = [bytes_at(front, t) for t in TARGETS]
    rows = {}
    for tool in tools.names:
        cols = []
        for i in range(len(TARGETS)):
            r = [per[(tool, n)][i] / per[('ours', n)][i] for n, ph, _, _ in sources
                 if subset(ph) and per.get((tool, n)) and per[(tool, n)][i] and per[('ours', n)][i]]
            cols.append((geomean(r), len(r)))
        rows[tool] = cols
    return rows


def timing(tools, sources, count):
    """Median wall seconds per megapixel of one process per tool, run alone."""
    mid = {'pelm': ('level', 1), 'pelm-plain': ('plain-factor', 0.675), 'pelm-huff': ('huff-level', 1), 'pelm-acr': ('acr-level', 1), 'jpegoptim': ('q', 85), 'cjpeg': ('q', 85), 'mozjpeg': ('q', 85)}
    picks = [s for s in sources if '_q95_' in s[0]][:count] or sources[:count]
    out = {}
    tmp = os.path.join(tools.args.work, 'tmp', 'timing')
    os.makedirs(tmp, exist_ok=True)
    for tool in tools.names:
        per = []
        for name, photo, path, mp in picks:
            runs = [tools.encode(tool, path, mid[tool], os.path.join(tmp, 'o.jpg'), tmp) for _ in range(3)]
            runs = [t for t in runs if t is not None]
            if runs:
                per.append(min(runs) * 1000 / mp)
        per.sort()
        out[tool] = per[len(per) // 2] if per else None
    shutil.rmtree(tmp, ignore_errors=True)
    return out, mid


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--corpus', default=os.path.join(ROOT, '..', 'shared', 'corpus'))
    ap.add_argument('--work', default='/tmp/pelm_quality')
    ap.add_argument('--encoder', default=os.path.join(ROOT, 'build', 'release', 'bench', 'pelm_quality_encode'))
    ap.add_argument('--node-dir', default=os.path.expanduser('~/.cache/pelm-bench/node'))
    ap.add_argument('--jobs', type=int, default=6)
    ap.add_argument('--files', type=int, default=0, help='first N photographs only')
    ap.add_argument('--quick', action='store_true', help='two source variants per photograph')
    ap.add_argument('--full', action='store_true', help='also q95 4:2:0 (the variants of the fit)')
    ap.add_argument('--timing-files', type=int, default=4)
    ap.add_argument('--json', help='write every point and the table here')
    args = ap.parse_args()
    if not os.path.isdir(args.corpus):
        sys.exit('no corpus at %s' % args.corpus)
    for need in ('cjpeg', 'djpeg', 'butteraugli', 'convert'):
        if shutil.which(need) is None:
            sys.exit('%s is needed (scripts/deps installs it)' % need)
    tools = Tools(args)
    variants = VARIANTS if args.full else QUICK_VARIANTS if args.quick else DEFAULT_VARIANTS
    sources = make_sources(args.corpus, args.work, variants, args.files)
    print('%d sources, %.1f MP; tools: %s' % (len(sources), sum(s[3] for s in sources), ', '.join(tools.names)))
    t0 = time.time()
    results = collect(tools, sources, args.jobs)
    print('scored in %.0f s' % (time.time() - t0))
    halves = (('all', lambda p: True), ('fit', is_fit), ('held out', lambda p: not is_fit(p)))
    tabs = {h: table(tools, sources, results, f) for h, f in halves}
    print('\nbytes at equal butteraugli, tool / PelmJPEG (best of its settings; > 1: ours smaller),')
    print('geometric mean [sources]; pelm: default road, pelm-plain: heuristic tables,')
    print('pelm-huff: default road with optimised Huffman tables, pelm-acr: with AC reduction')
    print('| peer | ' + ' | '.join('%s at %.1f' % (h, t) for h, _ in halves for t in TARGETS) + ' |')
    print('|---|' + '---|' * (len(halves) * len(TARGETS)))
    for tool in tools.names:
        cells = []
        for h, _ in halves:
            for g, n in tabs[h][tool]:
                cells.append('%.3f [%d]' % (g, n) if g else '— [0]')
        print('| %s | %s |' % (tool, ' | '.join(cells)))
    warned = sorted({(k[0], k[1]) for k, v in results.items() if v and v['warn']})
    failed = sorted({(k[0], k[1], '%s%s' % k[2]) for k, v in results.items() if not v})
    size = {s[0]: os.path.getsize(s[2]) for s in sources}
    grew = sorted({(k[1], '%s%s' % k[2]) for k, v in results.items()
                   if v and k[0] in OURS and v['bytes'] > size[k[1]]})
    print('\nPelmJPEG outputs larger than their source: %s' % (grew or 'none'))
    if warned:
        print('\ndecode warnings in libjpeg-turbo: %s' % warned)
    if failed:
        print('\nfailed runs: %s' % failed[:20])
    ms, mid = timing(tools, sources, args.timing_files)
    print('\ntime per megapixel as a process (median of %d q95 sources, best of 3)' % args.timing_files)
    for tool in tools.names:
        print('  %-10s %-18s %s' % (tool, '%s %s' % mid[tool], '%7.1f ms/MP' % ms[tool] if ms[tool] else 'failed'))
    if args.json:
        with open(args.json, 'w') as f:
            json.dump({'sources': sources, 'tables': tabs, 'ms_per_mp': ms,
                       'points': [[k[0], k[1], list(k[2]), v] for k, v in results.items()]}, f)


if __name__ == '__main__':
    main()
