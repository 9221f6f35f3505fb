"""quorix.dask on a dataset of float32 frames (default 200 of 2048², 3.4 GB
on disk, page cache warm): its exact statistics against dask's own
percentile and against numpy in memory, its scaling from 1 to 4 process
workers, a worker's peak memory, and its conversion to PNG against
rawtool convert -j 4.  Writes the section "dask" of bench/results.md; the
dataset is deleted at the end.

    bash bench/dask.sh [--frames N] [--size S] [--data DIR]
"""

import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import threading
import time

import numpy as np

import quorix
import quorix.dask as qd
import dask
import dask.array as da
import distributed
import psutil
from results_md import revision, write_section

PS = (0.1, 1, 50, 99, 99.9)
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_dataset(folder, frames, size):
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(2027)
    for i in range(frames):
        # A smooth background, noise and a few hot pixels: values of many
        # exponents, as a camera's corrected frames have.
        frame = rng.normal(100, 15, (size, size)).astype(np.float32)
        frame[rng.integers(0, size, 50), rng.integers(0, size, 50)] = 6e4
        quorix.write(os.path.join(folder, 'f%04d.raw' % i), frame)
    return sorted(glob.glob(os.path.join(folder, 'f*.raw')))


def warm(paths):
    buf = bytearray(16 << 20)
    for p in paths:
        with open(p, 'rb', buffering=0) as f:
            while f.readinto(buf):
                pass


def settle(client):
    """Waits until the scheduler holds no task: a result that an earlier
    run left there (its keys are the same) must not be handed back."""
    if client is None:
        return
    while client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)):
        time.sleep(0.05)


def best_of(fn, runs, client=None):
    times, result = [], None
    for _ in range(runs):
        settle(client)
        t = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t)
    return sorted(times)[len(times) // 2], result


class PeakRSS:
    """The largest resident size of the worker processes while it runs,
    polled every 20 ms, and their size just before."""

    def __init__(self, pids):
        self.procs = [psutil.Process(p) for p in pids]
        self.before = max(p.memory_info().rss for p in self.procs)
        self.peak = self.before
        self.running = True
        self.thread = threading.Thread(target=self.poll, daemon=True)

    def poll(self):
        while self.running:
            self.peak = max([self.peak] + [p.memory_info().rss for p in self.procs])
            time.sleep(0.02)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.running = False
        self.thread.join()


def cluster(workers):
    c = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                 dashboard_address=None, silence_logs=40, memory_limit=0)
    return c, distributed.Client(c)


def worker_pids(client):
    return list(client.run(os.getpid).values())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--frames', type=int, default=200)
    ap.add_argument('--size', type=int, default=2048)
    ap.add_argument('--runs', type=int, default=3)
    ap.add_argument('--data', default=os.path.join(ROOT, 'build-bench-dask'))
    ap.add_argument('--results', default=os.path.join(ROOT, 'bench', 'results.md'))
    args = ap.parse_args()
    need = args.frames * args.size * args.size * 4
    free = shutil.disk_usage(os.path.dirname(os.path.abspath(args.data))).free
    # The dataset, the PNG files of two conversions, and room to spare.
    if free < 3 * need:
        sys.exit('dask_bench: %.1f GB free, the dataset needs %.1f GB and more beside it'
                 % (free / 1e9, need / 1e9))
    load0 = os.getloadavg()[0]
    start = time.time()
    shutil.rmtree(args.data, ignore_errors=True)
    try:
        rows, notes = run(args)
    finally:
        shutil.rmtree(args.data, ignore_errors=True)
    section = render(args, rows, notes, load0, os.getloadavg()[0], time.time() - start)
    write_section(args.results, 'dask', section)
    print(section)


def run(args):
    paths = make_dataset(os.path.join(args.data, 'frames'), args.frames, args.size)
    disk = sum(os.path.getsize(p) for p in paths)
    warm(paths)
    rows, notes = [], {'disk': disk}

    # In memory: numpy's rule and quorix.stats of the whole array.
    x_local = qd.imread(paths)
    notes['chunk'] = x_local.nbytes // len(x_local.chunks[0])
    a = np.empty(x_local.shape, np.float32)
    for i, p in enumerate(paths):
        with open(p, 'rb') as f:
            f.seek(os.path.getsize(p) - args.size * args.size * 4)
            f.readinto(memoryview(a[i].reshape(-1).view(np.uint8)))
    exact = quorix.stats(a, PS)[0]

    def numpy_percentiles():
        finite = a[np.isfinite(a)]
        return np.percentile(finite, PS, method='inverted_cdf', overwrite_input=True)

    t_numpy, np_values = best_of(numpy_percentiles, 1)
    assert [float(v) for v in np_values] == [exact['percentiles'][p] for p in PS]
    del a

    # One cluster of 4 workers and one of 1, side by side; the runs of
    # each comparison interleaved round by round, so that a change of the
    # machine's load falls on both.
    c4, client = cluster(4)
    c1, client1 = cluster(1)
    x = qd.imread(paths)
    rounds = []
    try:
        for _ in range(args.runs):
            with dask.config.set(scheduler=client.get):
                t_q4, s4 = best_of(lambda: qd.stats(x, PS), 1, client)
                t_d4, dv = best_of(lambda: da.percentile(x.ravel(), PS).compute(), 1, client)
            with dask.config.set(scheduler=client1.get):
                t_q1, s1 = best_of(lambda: qd.stats(x, PS), 1, client1)
            rounds.append((t_q4, t_d4, t_q1))
        client1.close()
        c1.close()
        settle(client)
        with PeakRSS(worker_pids(client)) as mem:
            qd.stats(x, PS)
        out_q = os.path.join(args.data, 'png-dask')
        out_r = os.path.join(args.data, 'png-rawtool')
        lo, hi = qd.auto_range(x)
        t_wq, _ = best_of(lambda: qd.write(x, os.path.join(out_q, 'f{:04d}.png'), min=lo,
                                           max=hi, progress=False), 1, client)
    finally:
        client.close()
        c4.close()
    rawtool = [os.path.join(ROOT, 'build', 'bin', 'rawtool')]
    t_wr, _ = best_of(lambda: subprocess.run(
        rawtool + ['convert', '-j', '4', '--outdir', out_r, '-min', '%.9g' % lo, '-max',
                   '%.9g' % hi, '--to', 'png'] + paths, check=True, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL), 1)
    same_png = all(open(os.path.join(out_q, 'f%04d.png' % i), 'rb').read() ==
                   open(os.path.join(out_r, os.path.basename(p)[:-4] + '.png'), 'rb').read()
                   for i, p in enumerate(paths[:5]))
    # rawtool info --summary of the same files, on this machine's cores.
    t_summary, summary = best_of(lambda: subprocess.run(
        rawtool + ['info', '--summary', '--json', '--percentiles', ','.join(map(str, PS))]
        + paths, check=True, capture_output=True, text=True).stdout, 1)
    got = json.loads(summary)['stats'][0]['percentiles']
    # JSON gives a float32 in the 9 digits that read back as it.
    notes['summary'] = (t_summary, [float(np.float32(got[str(p)])) for p in PS] ==
                        [exact['percentiles'][p] for p in PS])
    median = lambda v: sorted(v)[len(v) // 2]  # noqa: E731
    t_q4, t_d4, t_q1 = (median([r[i] for r in rounds]) for i in range(3))
    notes['per_round'] = (median([r[0] / r[1] for r in rounds]),
                          median([r[2] / r[0] for r in rounds]))

    identical = all(s[0]['percentiles'] == exact['percentiles'] for s in (s4, s1))
    notes['moments'] = [abs(s4[0][k] - exact[k]) / abs(exact[k]) for k in ('mean', 'std')]
    errors = [abs(float(d) - exact['percentiles'][p]) for d, p in zip(dv, PS)]
    worst = int(np.argmax(errors))
    # How many samples lie between dask's value and the exact one, at worst.
    notes['dask_error'] = (PS[worst], float(dv[worst]), exact['percentiles'][PS[worst]],
                           errors[worst])
    chunk_limit = 2 * notes['chunk'] + (64 << 20)
    rows += [
        ('`quorix.dask.stats` 5 percentiles, 4 workers / `dask.array.percentile` of the raveled'
         ' array, 4 workers', t_q4 / t_d4, '≤ 1.0', t_q4 / t_d4 <= 1.0),
        ('the same / numpy in memory (finite mask, `inverted_cdf`)', t_q4 / t_numpy, '≤ 0.5',
         t_q4 / t_numpy <= 0.5),
        ('scaling of `quorix.dask.stats`, 1 → 4 workers', t_q1 / t_q4, '≥ 3.2 ×',
         t_q1 / t_q4 >= 3.2),
        ('peak memory of one worker, growth during the run (MiB; limit 2 × chunk + 64 MiB)',
         (mem.peak - mem.before) / 2**20, '≤ %d' % (chunk_limit >> 20),
         mem.peak - mem.before <= chunk_limit),
        ('`quorix.dask.write` to PNG, 4 workers / `rawtool convert -j 4`', t_wq / t_wr,
         '≤ 1.2', t_wq / t_wr <= 1.2),
        ('percentiles identical to `quorix.stats` of all the data in one array', identical,
         'every run', identical),
    ]
    notes.update(t_q4=t_q4, t_d4=t_d4, t_numpy=t_numpy, t_q1=t_q1, t_wq=t_wq, t_wr=t_wr,
                 peak=mem.peak, before=mem.before, same_png=same_png,
                 dask_values=[float(v) for v in dv], exact=[exact['percentiles'][p] for p in PS])
    return rows, notes


def render(args, rows, n, load0, load1, seconds):
    lines = ['<!-- begin dask -->', '## quorix.dask', '',
             'Written by `bench/dask.sh`. Do not edit by hand.', '',
             '- date: %s UTC; source: %s' % (time.strftime('%Y-%m-%d %H:%M', time.gmtime()),
                                             revision()),
             '- cores: %d; load average (1 min) at start %.2f, at end %.2f'
             % (os.cpu_count(), load0, load1),
             '- dataset: %d float32 frames of %d², %.2f GB on disk (RAW files with headers),'
             ' page cache warm; chunks of %d MiB (whole frames); deleted after the run'
             % (args.frames, args.size, n['disk'] / 1e9, n['chunk'] >> 20),
             '- LocalClusters of process workers, 1 thread each (of 4 and of 1, side by side);'
             ' the median of %d rounds, each running quorix.dask.stats on 4 workers,'
             ' dask.array.percentile on 4 and quorix.dask.stats on 1 (numpy and the'
             ' conversions: 1 run), each run begun with no task left on the scheduler'
             ' (no result of an earlier run reused); whole run %.0f s' % (args.runs, seconds),
             '',
             '| figure | measured | limit | result |', '|---|---:|---:|---|']
    for name, value, limit, ok in rows:
        shown = ('yes' if value else 'no') if isinstance(value, bool) else '%.3g' % value
        lines.append('| %s | %s | %s | %s |' % (name, shown, limit, 'pass' if ok else 'FAIL'))
    p, got, want, err = n['dask_error']
    lines += ['', 'Per round (the median of the round-by-round ratios): against'
              ' dask.array.percentile %.3g, scaling %.3g.' % n['per_round'],
              '', 'Times (s): quorix.dask.stats 4 workers %.2f, 1 worker %.2f;'
              ' dask.array.percentile 4 workers %.2f; numpy %.2f; quorix.dask.write %.2f,'
              ' rawtool convert -j 4 %.2f (the first 5 PNG files byte for byte the same: %s).'
              % (n['t_q4'], n['t_q1'], n['t_d4'], n['t_numpy'], n['t_wq'], n['t_wr'],
                 'yes' if n['same_png'] else 'no'),
              '', '`rawtool info --summary` of the same files: %.2f s; its percentiles those of'
              ' quorix.stats: %s.' % (n['summary'][0], 'yes' if n['summary'][1] else 'no'),
              '', 'A worker: %.0f MiB resident before the run, %.0f MiB at most during it.'
              % (n['before'] / 2**20, n['peak'] / 2**20),
              '', 'Mean and std against `quorix.stats` of the array in memory (whose threads'
              ' sum in another order): relative differences %.2g and %.2g.' % tuple(n['moments']),
              '', "dask's largest percentile error: the %s percentile as %r where the exact"
              ' value is %r (off by %.3g).' % (p, got, want, err),
              '', '| percentile | exact (quorix.dask, quorix.stats, numpy) | dask.array.percentile |',
              '|---:|---:|---:|']
    for q, e, d in zip(PS, n['exact'], n['dask_values']):
        lines.append('| %s | %r | %r |' % (q, e, d))
    lines += ['<!-- end dask -->', '']
    return '\n'.join(lines)


if __name__ == '__main__':
    main()
