"""A simulation shown as it runs: Gray-Scott reaction-diffusion in numpy,
each frame mapped into the same Tk photo by quorix.update.

    VENV/bin/python examples/live.py [--size N] [--frames N] [--screenshot PNG]

--frames ends after that many frames; --screenshot then saves the window
(through xwd, from x11-apps) as a PNG, as docs/live.png was made.
"""

import argparse
import os
import subprocess
import tempfile
import time
import tkinter
from tkinter import ttk

import numpy as np

import quorix


class GrayScott:
    """Two chemicals U and V on a torus: V feeds on U and decays."""

    def __init__(self, n, feed=0.037, kill=0.06, seed=3):
        rng = np.random.default_rng(seed)
        self.u = np.ones((n, n), np.float32)
        self.v = np.zeros((n, n), np.float32)
        for _ in range(12):
            y, x = rng.integers(10, n - 10, 2)
            self.u[y - 6:y + 6, x - 6:x + 6] = 0.5
            self.v[y - 6:y + 6, x - 6:x + 6] = 0.25
        self.feed, self.kill = np.float32(feed), np.float32(kill)

    @staticmethod
    def laplacian(a):
        return (np.roll(a, 1, 0) + np.roll(a, -1, 0) + np.roll(a, 1, 1)
                + np.roll(a, -1, 1) - 4 * a)

    def step(self, n=8):
        for _ in range(n):
            uvv = self.u * self.v * self.v
            self.u += 0.16 * self.laplacian(self.u) - uvv + self.feed * (1 - self.u)
            self.v += 0.08 * self.laplacian(self.v) + uvv - (self.feed + self.kill) * self.v


class LiveWindow:
    def __init__(self, root, sim, frames=None, screenshot=None):
        self.root, self.sim = root, sim
        self.frames, self.screenshot = frames, screenshot
        self.frame = 0
        root.title('quorix live: Gray-Scott reaction-diffusion')
        self.colormap = tkinter.StringVar(value='viridis')
        self.image = quorix.photo(sim.v, root, auto=True, colormap='viridis')
        tkinter.Label(root, image=self.image, borderwidth=0).pack(side='top')
        bar = ttk.Frame(root, padding=4)
        bar.pack(side='top', fill='x')
        ttk.Label(bar, text='colour map').pack(side='left')
        ttk.Combobox(bar, textvariable=self.colormap, values=quorix.COLOURMAPS, width=9,
                     state='readonly').pack(side='left', padx=4)
        self.status = ttk.Label(bar, width=40)
        self.status.pack(side='left', padx=8)

    def tick(self):
        self.sim.step()
        start = time.perf_counter()
        (lo, hi), = quorix.update(self.image, self.sim.v, auto=True, colormap=self.colormap.get())
        took = (time.perf_counter() - start) * 1000
        self.frame += 1
        self.status.configure(text='frame %d  V %.3f..%.3f  update %.1f ms'
                              % (self.frame, lo, hi, took))
        if self.frames is not None and self.frame >= self.frames:
            if self.screenshot:
                save_screenshot(self.root, self.screenshot)
            self.root.destroy()
            return
        self.root.after(1, self.tick)


def save_screenshot(root, path):
    """The window as a PNG: captured by xwd, decoded here, written by Tk."""
    root.update()
    with tempfile.TemporaryDirectory() as d:
        dump = os.path.join(d, 'window.xwd')
        subprocess.run(['xwd', '-silent', '-id', str(root.winfo_id()), '-out', dump], check=True)
        rgb = decode_xwd(dump)
    shot = quorix.photo(rgb, root, nomap=True)
    shot.write(path, format='png')


def decode_xwd(path):
    """An XWD file (ZPixmap, 24 or 32 bits per pixel) as (H, W, 3) uint8."""
    with open(path, 'rb') as f:
        data = f.read()
    head = np.frombuffer(data, '>u4', 25)
    size, width, height = int(head[0]), int(head[4]), int(head[5])
    order, bits, line = int(head[7]), int(head[11]), int(head[12])
    masks, ncolors = head[14:17], int(head[19])
    if int(head[2]) != 2 or bits not in (24, 32):
        raise ValueError('unsupported XWD file')
    pixels = np.frombuffer(data, np.uint8, line * height, size + 12 * ncolors).reshape(height, line)
    pixels = pixels[:, :width * bits // 8].reshape(height, width, bits // 8)
    words = np.zeros((height, width), np.uint32)
    for i in range(bits // 8):
        shift = 8 * (i if order == 0 else bits // 8 - 1 - i)
        words |= pixels[..., i].astype(np.uint32) << shift
    out = np.empty((height, width, 3), np.uint8)
    for c, mask in enumerate(masks):
        mask = int(mask)
        shift = (mask & -mask).bit_length() - 1
        out[..., c] = (words & mask) >> shift
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--size', type=int, default=384)
    parser.add_argument('--frames', type=int)
    parser.add_argument('--screenshot')
    args = parser.parse_args()
    root = tkinter.Tk()
    window = LiveWindow(root, GrayScott(args.size), args.frames, args.screenshot)
    root.after(1, window.tick)
    root.mainloop()


if __name__ == '__main__':
    main()
