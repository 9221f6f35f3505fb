"""quorix.follow: frames of folders and growing files, each whole, from a
thread, a loop and tkinter's after; a writer in another thread."""

import os
import threading
import time

import numpy as np
import pytest

import quorix
from conftest import raw_bytes


def put(path, data):
    """Writes a file as an instrument does: a temporary name, then rename."""
    with open(str(path) + '.part', 'wb') as f:
        f.write(data)
    os.replace(str(path) + '.part', path)


@pytest.mark.parametrize('events', [True, False])
def test_existing_frames_in_name_order_with_their_values(tmp_path, events):
    # Another byte order, and rows stored bottom up: as read() gives them.
    arrays = {'b.raw': np.arange(12, dtype=np.float32).reshape(3, 4),
              'a.raw': np.array([[1, 2], [3, 60000]], np.uint16),
              'c.raw': np.arange(6, dtype='>f4').reshape(2, 3),
              'd.raw': np.arange(9, dtype=np.float32).reshape(3, 3)}
    for name, a in arrays.items():
        put(tmp_path / name, raw_bytes(a, scanorder='BottomUp' if name == 'd.raw' else 'TopDown'))
        # Settled before the first look, which then finds all of them, however
        # far apart the writes came.
        os.utime(tmp_path / name, (time.time() - 10,) * 2)
    with quorix.follow(tmp_path, timeout=2, events=events, poll=0.02) as f:
        got = list(f)
    assert [os.path.basename(i['path']) for _, i in got] == ['a.raw', 'b.raw', 'c.raw', 'd.raw']
    for (array, info), name in zip(got, ['a.raw', 'b.raw', 'c.raw', 'd.raw']):
        expected = arrays[name]
        assert array.dtype == expected.dtype.newbyteorder('=')
        np.testing.assert_array_equal(array, expected)
    assert [i['number'] for _, i in got] == [1, 2, 3, 4]


def test_a_growing_stack_file_of_headerless_frames(tmp_path):
    path = tmp_path / 'stack.bin'
    frames = [np.full((2, 3), k, np.uint16) for k in range(3)]
    path.write_bytes(frames[0].tobytes() + frames[1].tobytes()[:5])
    f = quorix.follow(path, width=3, height=2, sampletype='uint16', useheader=0, timeout=1)
    first = next(f)
    with open(path, 'ab') as out:
        out.write(frames[1].tobytes()[5:] + frames[2].tobytes())
    rest = list(f)
    assert [i['image'] for _, i in [first] + rest] == [0, 1, 2]
    for (array, _), expected in zip([first] + rest, frames):
        np.testing.assert_array_equal(array, expected)


@pytest.mark.parametrize('events', [True, False])
def test_a_writer_thread_every_frame_whole(tmp_path, events):
    """A writer in pieces (no rename) beside the follower: each frame read
    holds one value, and every frame comes."""
    count = 30

    def writer():
        for k in range(1, count + 1):
            data = raw_bytes(np.full((64, 64), k, np.float32))
            with open(tmp_path / ('f%02d.raw' % k), 'wb') as out:
                for i in range(0, len(data), 4000):
                    out.write(data[i:i + 4000])
                    out.flush()

    thread = threading.Thread(target=writer)
    values = []
    with quorix.follow(tmp_path, existing='none', timeout=10, events=events, poll=0.02) as f:
        # The watcher starts with the first poll or iteration.
        assert f.poll() is None
        thread.start()
        for array, info in f:
            values.append(np.unique(array).tolist())
            if len(values) == count:
                break
    thread.join()
    assert values == [[k] for k in range(1, count + 1)]


def test_poll_never_blocks_and_newest_counts_the_skipped(tmp_path):
    f = quorix.follow(tmp_path)
    assert f.poll() is None
    for k in range(5):
        put(tmp_path / ('f%d.raw' % k), raw_bytes(np.full((2, 2), k, np.uint8)))
    frame = None
    for _ in range(200):
        frame = f.poll(newest=True)
        if frame is not None and frame[0][0, 0] == 4:
            break
        threading.Event().wait(0.02)
    array, info = frame
    assert array[0, 0] == 4
    assert f.skipped + f.frames == 5
    f.close()
    with pytest.raises(ValueError):
        f.poll()


def test_from_tkinter_after(tmp_path, root):
    f = quorix.follow(tmp_path, existing='none')
    seen = []

    def tick():
        frame = f.poll()
        if frame is not None:
            seen.append(frame[0].sum())
            root.quit()
        else:
            root.after(10, tick)

    root.after(10, tick)
    root.after(50, lambda: put(tmp_path / 'x.raw', raw_bytes(np.full((2, 2), 3, np.uint8))))
    timeout = root.after(20000, root.quit)
    root.mainloop()
    root.after_cancel(timeout)
    f.close()
    assert seen == [12]


def test_short_and_vanished_files_give_messages_not_frames(tmp_path):
    data = raw_bytes(np.ones((4, 4), np.float32))
    (tmp_path / 'short.raw').write_bytes(data[:-3])
    f = quorix.follow(tmp_path, timeout=0.5)
    assert list(f) == []
    assert f.messages and 'short by 3 bytes' in f.messages[-1]


@pytest.mark.parametrize('kwargs, error', [
    ({'existing': 'old'}, ValueError),
    ({'poll': 0}, ValueError),
    ({'order': 'size'}, ValueError),
    ({'colour': 1}, TypeError),
])
def test_bad_arguments(tmp_path, kwargs, error):
    with pytest.raises(error):
        next(iter(quorix.follow(tmp_path, timeout=0, **kwargs)))
