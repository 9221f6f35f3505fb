"""The Python package against the path a numpy user writes today: the
array scaled to uint8 by its min and max (vectorised), PIL.Image.fromarray,
ImageTk.PhotoImage.  Both run in one process, interleaved, medians of the
timed runs after a warm-up; memory in fresh processes.  Writes the section
"python" of bench/results.md.

    bash bench/python.sh          # a fresh virtual environment, then this
"""

import argparse
import datetime
import gc
import os
import statistics
import subprocess
import sys
import time
import tkinter

import numpy as np
from PIL import Image, ImageTk

import quorix
from results_md import revision, write_section

RNG = np.random.default_rng(0)


def pil_scaled(a):
    """The user's own mapping: per channel min..max to 0..255."""
    axes = (0, 1)
    lo = a.min(axis=axes)
    hi = a.max(axis=axes)
    return ((a - lo) * (255.0 / (hi - lo))).clip(0, 255).astype(np.uint8)


def pil_photo(root, a):
    return ImageTk.PhotoImage(Image.fromarray(pil_scaled(a)), master=root)


def pil_update(photo, a):
    photo.paste(Image.fromarray(pil_scaled(a)))


def timed(fn, runs):
    out = []
    for _ in range(runs):
        gc.collect()
        start = time.perf_counter()
        result = fn()
        out.append(time.perf_counter() - start)
        del result
    return out


def compare(root, runs, ours, theirs):
    """Medians (s) of ours and theirs, interleaved round by round, and the
    median of the round-by-round ratios."""
    ours(), theirs()  # warm-up
    a_times, b_times = [], []
    for _ in range(runs):
        a_times += timed(ours, 1)
        b_times += timed(theirs, 1)
        root.update_idletasks()
    a, b = statistics.median(a_times), statistics.median(b_times)
    per_round = statistics.median(x / y for x, y in zip(a_times, b_times))
    return a, b, per_round


def float_image(h, w, channels=1):
    shape = (h, w) + ((channels,) if channels > 1 else ())
    return RNG.normal(100, 30, shape).astype(np.float32)


def photo_case(root, runs, a):
    def ours():
        p = quorix.photo(a, root)
        root.tk.call('image', 'delete', p.name)

    def theirs():
        p = pil_photo(root, a)
        del p  # ImageTk deletes its photo with the object
    return compare(root, runs, ours, theirs)


def tk_floor_case(root, runs, a):
    """Tk's part of the PIL path alone (a new photo, and the put of pixels
    already mapped) against the whole PIL path: the floor of any path
    that puts through Tk_PhotoPutBlock."""
    ready = Image.fromarray(pil_scaled(a))

    def floor():
        p = ImageTk.PhotoImage(ready, master=root)
        del p

    def theirs():
        p = pil_photo(root, a)
        del p
    return compare(root, runs, floor, theirs)


def tk_update_floor_case(root, runs, a):
    q = pil_photo(root, a)
    ready = Image.fromarray(pil_scaled(a))
    return compare(root, runs, lambda: q.paste(ready), lambda: pil_update(q, a))


def update_case(root, runs, a):
    p = quorix.photo(a, root)
    q = pil_photo(root, a)
    frames = [a, a[::-1].copy()]
    state = {'i': 0}

    def ours():
        state['i'] ^= 1
        quorix.update(p, frames[state['i']])

    def theirs():
        state['i'] ^= 1
        pil_update(q, frames[state['i']])
    return compare(root, runs, ours, theirs)


def ready_photo_case(root, runs, a):
    """quorix.photo against a new photo holding a ready 8-bit block of the
    same pixels (ImageTk.PhotoImage of a prepared image): all that is
    left beyond Tk's own work is the mapping and the calls."""
    ready = Image.fromarray(pil_scaled(a))

    def ours():
        p = quorix.photo(a, root)
        root.tk.call('image', 'delete', p.name)

    def theirs():
        p = ImageTk.PhotoImage(ready, master=root)
        del p
    return compare(root, runs, ours, theirs)


def ready_update_case(root, runs, a):
    """quorix.update against a paste of a ready 8-bit block into the same
    photo (two frames in turn, so that each update changes the pixels)."""
    p = quorix.photo(a, root)
    q = pil_photo(root, a)
    frames = [a, a[::-1].copy()]
    ready = Image.fromarray(pil_scaled(a))
    state = {'i': 0}

    def ours():
        state['i'] ^= 1
        quorix.update(p, frames[state['i']])
    return compare(root, runs, ours, lambda: q.paste(ready))


MEMORY_SCRIPT = r'''
import sys, numpy as np, tkinter
which, side = sys.argv[1], int(sys.argv[2])
def rss():
    with open('/proc/self/status') as f:
        text = f.read()
    get = lambda key: int(text.split(key + ':')[1].split()[0]) * 1024
    return get('VmRSS'), get('VmHWM')
root = tkinter.Tk()
if which == 'quorix':
    import quorix
    quorix.photo(np.zeros((8, 8), np.float32), root)
    make = lambda a: quorix.photo(a, root)
else:
    from PIL import Image, ImageTk
    def make(a):
        lo, hi = a.min(), a.max()
        s = ((a - lo) * (255.0 / (hi - lo))).clip(0, 255).astype(np.uint8)
        return ImageTk.PhotoImage(Image.fromarray(s), master=root)
    make(np.ones((8, 8), np.float32))
base = rss()[0]
a = np.random.default_rng(0).normal(100, 30, (side, side)).astype(np.float32)
with open('/proc/self/clear_refs', 'w') as f:
    f.write('5')
p = make(a)
root.update_idletasks()
print(base, rss()[1], a.nbytes, side * side * 4)
'''


def peak_memory(which, side):
    """(peak resident bytes above the start, array bytes, photo bytes)."""
    out = subprocess.run([sys.executable, '-c', MEMORY_SCRIPT, which, str(side)],
                         capture_output=True, text=True, check=True).stdout.split()
    base, peak, array_bytes, photo_bytes = (int(v) for v in out)
    return peak - base, array_bytes, photo_bytes


def resident_bytes():
    with open('/proc/self/statm') as f:
        return int(f.read().split()[1]) * os.sysconf('SC_PAGE_SIZE')


def update_memory(root, side=1024, updates=1000):
    p = quorix.photo(np.zeros((side, side), np.float32), root)
    frame = float_image(side, side)
    at = {}
    for i in range(updates):
        frame[i % side, :] += 1
        quorix.update(p, frame)
        root.update_idletasks()
        if i + 1 in (100, updates):
            at[i + 1] = resident_bytes()
    return at[100], at[updates]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--runs', type=int, default=9)
    parser.add_argument('--results', default=os.path.join(os.path.dirname(__file__), 'results.md'))
    args = parser.parse_args()
    started = time.time()
    load0 = os.getloadavg()[0]
    root = tkinter.Tk()
    root.withdraw()
    quorix.enable(root)
    rows = []

    def target(name, measured, limit, detail, per_round=None, lower=True):
        ok = measured <= limit if lower else measured >= limit
        rows.append((name, measured, limit, 'pass' if ok else 'FAIL', per_round, detail))

    figures = []
    for name, a, limit in [
            ('1024² float32 grey array → photo', float_image(1024, 1024), 0.4),
            ('1024² float32 RGB array → photo', float_image(1024, 1024, 3), 0.2),
            ('4096² float32 grey array → photo', float_image(4096, 4096), 0.5)]:
        runs = args.runs if a.nbytes < 32 << 20 else max(5, args.runs // 2)
        ours, theirs, per_round = photo_case(root, runs, a)
        target(name + ' / the PIL path', ours / theirs, limit, '', per_round)
        figures.append((name, ours, theirs))
    a = float_image(1024, 1024)
    ours, theirs, per_round = update_case(root, args.runs * 3, a)
    target('`update` of a 1024² float32 photo / the PIL path\'s update (paste)',
           ours / theirs, 0.4, '', per_round)
    figures.append(('update of a 1024² float32 photo', ours, theirs))

    # Against Tk's own work with a ready block: the cost per call.
    for name, a, limit, ulimit in [
            ('1024² float32 grey', float_image(1024, 1024), 1.15, 1.5),
            ('1024² float32 RGB', float_image(1024, 1024, 3), 1.3, 2.0)]:
        ours, theirs, per_round = ready_photo_case(root, args.runs * 3, a)
        target('`quorix.photo`, %s / a new photo holding a ready 8-bit block' % name,
               ours / theirs, limit, '', per_round)
        figures.append(('%s → photo / a new photo of a ready block' % name, ours, theirs))
        ours, theirs, per_round = ready_update_case(root, args.runs * 3, a)
        target('`quorix.update`, %s / `paste` of a ready 8-bit block into the same photo'
               % name, ours / theirs, ulimit, '', per_round)
        figures.append(('%s update / paste of a ready block' % name, ours, theirs))
    big = float_image(4096, 4096)
    ours, theirs, _ = ready_photo_case(root, max(5, args.runs // 2), big)
    ready_ratios = [('4096² float32 grey: `quorix.photo` / a new photo holding a ready 8-bit'
                     ' block (per sample, beside the 1024² target)', ours / theirs)]

    floors = []
    for name, a in [('1024² float32 grey', float_image(1024, 1024)),
                    ('4096² float32 grey', float_image(4096, 4096))]:
        runs = args.runs if a.nbytes < 32 << 20 else max(5, args.runs // 2)
        floor, theirs, _ = tk_floor_case(root, runs, a)
        floors.append(('%s: Tk alone (a new photo, the put of mapped pixels) / the PIL path'
                       % name, floor / theirs))
    floor, theirs, _ = tk_update_floor_case(root, args.runs * 3, float_image(1024, 1024))
    floors.append(('1024² float32 grey update: Tk alone (paste of mapped pixels) / the PIL'
                   ' path\'s update', floor / theirs))

    peak, array_bytes, photo_bytes = peak_memory('quorix', 4096)
    pil_peak, _, _ = peak_memory('pil', 4096)
    target('peak memory of `photo` of a 4096² float32 array / (array + photo)',
           peak / (array_bytes + photo_bytes), 1.1, '')
    first, last = update_memory(root)
    target('1000 `update`s of a 1024² float32 photo: resident memory growth after the first 100',
           last / first - 1, 0.05, '')

    load1 = os.getloadavg()[0]
    lines = [
        '<!-- begin python -->',
        '# Python package benchmarks',
        '',
        'Written by `bench/python.sh` (`bench/python_bench.py`). Do not edit by hand.',
        '',
        '- date: %s UTC; source: %s' % (datetime.datetime.utcnow().strftime('%Y-%m-%d %H:%M'),
                                        revision()),
        '- Python %s, numpy %s, Pillow %s, Tcl/Tk %s; load average (1 min) %.2f at start, %.2f at end;'
        ' run %.0f s' % (sys.version.split()[0], np.__version__, Image.__version__,
                         root.tk.call('info', 'patchlevel'), load0, load1, time.time() - started),
        '- the PIL path: per-channel min and max, `((a - lo) * (255 / (hi - lo))).clip(0, 255)'
        '.astype(uint8)`, `PIL.Image.fromarray`, `ImageTk.PhotoImage` (update: its `paste`);'
        ' quorix: `quorix.photo(a)` / `quorix.update(p, a)`, the measured range',
        '- times: both in one process, interleaved, %d timed runs each after a warm-up (update:'
        ' %d), medians; per round: the median of the round-by-round ratios' % (
            args.runs, args.runs * 3),
        '- memory: fresh processes; peak resident size (VmHWM, reset after the array is made)'
        ' above the resident size before the array; photo: 4 bytes per pixel',
        '',
        '| target | measured | limit | result | per round |',
        '|---|---:|---:|---|---:|',
    ]
    for name, measured, limit, result, per_round, _ in rows:
        lines.append('| %s | %.3g | %s | %s | %s |' % (
            name, measured, limit, result, '' if per_round is None else '%.3f' % per_round))
    lines += ['', 'The floor: the part of the PIL path that is Tk\'s own (the photo\'s 32-bit'
              ' buffer allocated, and Tk_PhotoPutBlock copying every pixel into it), which'
              ' every path to a photo pays:', '', '| ratio | measured |', '|---|---:|']
    for name, ratio in floors:
        lines.append('| %s | %.3g |' % (name, ratio))
    for name, ratio in ready_ratios:
        lines.append('| %s | %.3g |' % (name, ratio))
    lines += ['', '| figure | quorix ms | the PIL path (or the ready block) ms |',
              '|---|---:|---:|']
    for name, ours, theirs in figures:
        lines.append('| %s | %.2f | %.2f |' % (name, ours * 1e3, theirs * 1e3))
    lines += ['', 'Memory: quorix peak %.0f MiB for a %.0f MiB array and a %.0f MiB photo'
              ' (the PIL path: %.0f MiB); 1000 updates: %.1f MiB resident after 100, %.1f MiB'
              ' after 1000.' % (peak / 2**20, array_bytes / 2**20, photo_bytes / 2**20,
                                pil_peak / 2**20, first / 2**20, last / 2**20),
              '<!-- end python -->']
    section = '\n'.join(lines) + '\n'
    print(section)
    write_section(args.results, 'python', section)
    root.destroy()
    return 0 if all(r[3] == 'pass' for r in rows) else 1


if __name__ == '__main__':
    sys.exit(main())
