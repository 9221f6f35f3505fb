"""Following what an instrument writes: quorix.follow yields each frame
of a folder, a growing stack file or a file rewritten in place once it is
complete, through the tools' watcher."""

import collections
import os
import time

import numpy as np

from . import _files, _tcl

#: How long one call into the watcher may hold the library's lock: other
#: threads' reads wait at most this long.
_SLICE_MS = 50


class Follower:
    """The iterator that quorix.follow returns.

    ``for array, info in follower`` blocks until the next complete frame
    (or until ``timeout`` seconds pass without one, which ends the
    iteration).  ``poll()`` never blocks: the next frame or None, for
    tkinter's ``after``; ``poll(newest=True)`` drops all but the newest
    frame waiting and counts them in ``info['skipped']``.  ``messages``
    holds the watcher's last messages (a file that stayed short, was
    removed or could not be read, a folder removed).  ``close()`` stops
    following (also on leaving a ``with`` block).

    The watcher starts in the thread that first iterates or polls (what
    exists then is what ``existing`` speaks of): use the follower from
    that thread only.
    """

    def __init__(self, paths, words, timeout):
        self._paths = paths
        self._words = words
        self._timeout = timeout
        self._watcher = None
        self._tk = None
        self._pending = collections.deque()
        self.messages = collections.deque(maxlen=100)
        self.frames = 0
        self.skipped = 0
        self.closed = False

    def _start(self):
        if self.closed:
            raise ValueError('quorix.follow: the follower is closed')
        if self._watcher is None:
            with _tcl.library_lock:
                self._tk = _tcl.tools_interpreter()
                self._watcher = _tcl.call(self._tk, '::quorix::tools::watch',
                                          tuple(_files._tcl_path(p) for p in self._paths),
                                          *self._words)
        return self._watcher

    def _take(self, ms):
        """Events within ms milliseconds into the pending frames."""
        watcher = self._start()
        with _tcl.library_lock:
            events = self._tk.splitlist(_tcl.call(self._tk, watcher, 'wait', str(int(ms))))
            for e in events:
                d = _tcl.tcl_dict(self._tk, e)
                if str(d['event']) == 'message':
                    self.messages.append(str(d['text']))
                else:
                    self._pending.append(e)

    def _read(self, event, skipped=0):
        """The frame of an event as (array, info), or None when it changed
        or went away before it was read."""
        tk = self._tk
        d = _tcl.tcl_dict(tk, event)
        height, width = int(d['height']), int(d['width'])
        channels = int(d['channels'])
        shape = (height, width) if channels == 1 else (height, width, channels)
        dtype = np.dtype(str(d['sampletype'])).newbyteorder('=')
        array = np.empty(shape, dtype)
        try:
            with _tcl.library_lock:
                _tcl.call(tk, self._watcher, 'readinto', event,
                          array.__array_interface__['data'][0], array.nbytes)
        except _tcl.FileError as e:
            self.messages.append(str(e))
            self.skipped += 1
            return None
        self.frames += 1
        info = {'path': str(d['path']), 'image': int(d['image']),
                'source': int(d['source']), 'number': self.frames,
                'time': float(d['time']) / 1000.0, 'skipped': skipped}
        return array, info

    def poll(self, newest=False):
        """The next complete frame as (array, info), or None at once."""
        self._take(0)
        while self._pending:
            if newest:
                skipped = len(self._pending) - 1
                self.skipped += skipped
                event = self._pending[-1]
                self._pending.clear()
                frame = self._read(event, skipped)
            else:
                frame = self._read(self._pending.popleft())
            if frame is not None:
                return frame
        return None

    def __iter__(self):
        return self

    def __next__(self):
        deadline = None if self._timeout is None else time.monotonic() + self._timeout
        if not self._pending:
            self._take(0)
        while True:
            while self._pending:
                frame = self._read(self._pending.popleft())
                if frame is not None:
                    return frame
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                raise StopIteration
            ms = _SLICE_MS if left is None else max(0, min(_SLICE_MS, left * 1000))
            self._take(ms)

    def close(self):
        if self._watcher is not None and not self.closed:
            with _tcl.library_lock:
                self._tk.call(self._watcher, 'close')
        self._watcher = None
        self.closed = True

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def follow(path, *, pattern=None, poll=None, settle=None, existing='all', order='name',
           events=True, timeout=None, **layout):
    """Follows a folder, a growing stack file or one file rewritten in
    place (or a list of them), yielding (array, info) for each frame once
    it is complete.

    path: a folder (its files whose names match pattern, a glob or a list
    of globs; default '*.raw', any name for headerless data), a file of
    headerless frames that grows (frames counted from its size), or a file
    rewritten in place or replaced by rename.  Names ending in .part,
    .tmp or ~ and dot files are never read.  poll: seconds between looks
    (default 0.25; change events, where the folder gives them, make it
    look at once; events=False polls alone, as on NFS or SMB).  settle:
    seconds a file must stay unchanged to count as written (default the
    smaller of 0.1 and poll).  existing: which frames already there are
    given, 'all' (default), 'newest' or 'none'.  order: 'name' or
    'arrival' among frames found at once.  timeout: seconds without a
    frame that end the iteration (default: never).  layout: read's
    options (width, height, sampletype, ...) for data without a header.

    array is the frame in its stored dtype, host byte order, rows top
    down; info a dict: path, image (the frame's index in its file),
    source (the index of its path), number (frames given so far), time
    (when it was found complete, seconds since 1970) and skipped (frames
    passed over by poll(newest=True))."""
    paths = [path] if isinstance(path, (str, bytes, os.PathLike)) else list(path)
    if not paths:
        raise ValueError('quorix.follow: no path to follow')
    words = []
    if pattern is not None:
        patterns = [pattern] if isinstance(pattern, str) else list(pattern)
        words += ['-pattern', tuple(patterns)]
    for name, value in (('poll', poll), ('settle', settle)):
        if value is None:
            continue
        ms = int(round(float(value) * 1000))
        if ms < (0 if name == 'settle' else 1):
            raise ValueError('quorix.follow: %s must be %s, not %r' % (
                name, 'at least 0' if name == 'settle' else 'at least 0.001 s', value))
        words += ['-' + name, str(ms)]
    if existing not in ('all', 'newest', 'none'):
        raise ValueError("quorix.follow: existing must be 'all', 'newest' or 'none', not %r"
                         % (existing,))
    if order not in ('name', 'arrival'):
        raise ValueError("quorix.follow: order must be 'name' or 'arrival', not %r" % (order,))
    words += ['-existing', existing, '-order', order, '-events', '1' if events else '0']
    if layout:
        words += ['-options', tuple(_files._option_words(layout))]
    return Follower(paths, words, timeout)
