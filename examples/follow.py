"""The newest frame of a folder that an instrument writes, shown as it
arrives, with the mean of the frame's centre over time.

    VENV/bin/python examples/follow.py FOLDER [--pattern '*.raw'] [--poll S]
    VENV/bin/python examples/follow.py --demo [--frames N]

quorix.follow yields each frame once it is complete (never a file still
being written); the window polls it from tkinter's after and shows only
the newest of the frames that wait, counting the others as skipped.
--demo writes frames of a drifting pattern into a temporary folder from
a thread, as a detector would (a temporary name, then a rename).
"""

import argparse
import os
import tempfile
import threading
import time
import tkinter
from tkinter import ttk

import numpy as np

import quorix


def demo_writer(folder, frames, stop):
    """Frames of 256 x 256 float32 every 50 ms, named frame-0001.raw ..."""
    y, x = np.mgrid[0:256, 0:256].astype(np.float32)
    for k in range(frames):
        if stop.is_set():
            return
        image = np.sin((x + 4 * k) / 20) * np.cos(y / 17) * 50 + 100 + k
        path = os.path.join(folder, 'frame-%04d.raw' % (k + 1))
        quorix.write(path, image.astype(np.float32))
        time.sleep(0.05)


class LiveWindow:
    def __init__(self, root, follower):
        self.root, self.follower = root, follower
        self.image = None
        self.label = tkinter.Label(root, borderwidth=0)
        self.label.pack(side='top')
        self.plot = tkinter.Canvas(root, width=384, height=90, background='white')
        self.plot.pack(side='top', fill='x')
        self.status = ttk.Label(root, padding=4, text='waiting for the first frame')
        self.status.pack(side='top', fill='x')
        self.means = []
        root.title('quorix follow: %s' % ', '.join(map(str, follower._paths)))

    def tick(self):
        frame = self.follower.poll(newest=True)
        if frame is not None:
            array, info = frame
            if self.image is None:
                self.image = quorix.photo(array, self.root, auto=True, colormap='viridis')
                self.label.configure(image=self.image)
            else:
                quorix.update(self.image, array, auto=True, colormap='viridis')
            h, w = array.shape[:2]
            self.means.append(float(np.nanmean(array[h // 4:3 * h // 4, w // 4:3 * w // 4])))
            self.draw()
            self.status.configure(text='%s  frame %d  skipped %d  centre mean %.4g' % (
                os.path.basename(info['path']), info['number'], self.follower.skipped,
                self.means[-1]))
        elif self.follower.messages:
            self.status.configure(text=self.follower.messages.pop())
        self.root.after(20, self.tick)

    def draw(self):
        c = self.plot
        c.delete('all')
        values = self.means[-200:]
        if len(values) < 2:
            return
        lo, hi = min(values), max(values)
        span = hi - lo or 1.0
        width, height = int(c['width']), int(c['height'])
        points = []
        for i, v in enumerate(values):
            points += [4 + (width - 8) * i / (len(values) - 1),
                       height - 6 - (height - 12) * (v - lo) / span]
        c.create_line(points, fill='#1f77b4', width=2)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('folder', nargs='?')
    parser.add_argument('--pattern')
    parser.add_argument('--poll', type=float)
    parser.add_argument('--demo', action='store_true')
    parser.add_argument('--frames', type=int, default=400)
    args = parser.parse_args()
    if args.demo == (args.folder is not None):
        parser.error('give a FOLDER or --demo')
    stop = threading.Event()
    folder = args.folder
    if args.demo:
        folder = tempfile.mkdtemp(prefix='quorix-follow-')
        threading.Thread(target=demo_writer, args=(folder, args.frames, stop), daemon=True).start()
    root = tkinter.Tk()
    follower = quorix.follow(folder, pattern=args.pattern, poll=args.poll, existing='newest')
    window = LiveWindow(root, follower)
    root.after(0, window.tick)
    try:
        root.mainloop()
    finally:
        stop.set()
        follower.close()


if __name__ == '__main__':
    main()
