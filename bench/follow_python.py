"""quorix.follow over frames already written against numpy.fromfile of
the same files: frames per second, the median of interleaved runs.
Prints a Tcl dict for bench/follow.tcl: ratio follow numpy runs frames.

    python bench/follow_python.py FOLDER [--frames N] [--runs N]
"""

import argparse
import os
import shutil
import statistics
import time

import numpy as np

import quorix


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('folder')
    parser.add_argument('--frames', type=int, default=100)
    parser.add_argument('--runs', type=int, default=7)
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    header = ('Magic=RAW\nWidth=1024\nHeight=1024\nNumChan=1\nByteOrder=Intel\n'
              'ScanOrder=TopDown\nPixelType=float\n').encode()
    frame = np.random.default_rng(1).random((1024, 1024), np.float32)
    paths = []
    for i in range(args.frames):
        path = os.path.join(args.folder, 'f%04d.raw' % i)
        with open(path, 'wb') as f:
            f.write(header)
            f.write(frame.tobytes())
        paths.append(path)
    # Settled: older than the watcher's settle time.
    past = time.time() - 10
    for path in paths:
        os.utime(path, (past, past))

    def with_numpy():
        total = 0.0
        for path in paths:
            a = np.fromfile(path, np.float32, offset=len(header)).reshape(1024, 1024)
            total += float(a[0, 0])
        return total

    def with_follow():
        total = 0.0
        n = 0
        with quorix.follow(args.folder, timeout=0) as f:
            for a, info in f:
                total += float(a[0, 0])
                n += 1
        assert n == len(paths), n
        return total

    times = {'numpy': [], 'follow': []}
    with_numpy(), with_follow()
    for _ in range(args.runs):
        for name, fn in (('numpy', with_numpy), ('follow', with_follow)):
            start = time.perf_counter()
            fn()
            times[name].append(time.perf_counter() - start)
    rate = {k: len(paths) / statistics.median(v) for k, v in times.items()}
    print('ratio %.4f follow %.1f numpy %.1f runs %d frames %d' % (
        rate['follow'] / rate['numpy'], rate['follow'], rate['numpy'], args.runs, len(paths)))
    shutil.rmtree(args.folder)


if __name__ == '__main__':
    main()
