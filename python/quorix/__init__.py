"""quorix: numpy arrays in tkinter with the RAW format's own mapping.

    import numpy as np, tkinter, quorix
    root = tkinter.Tk()
    img = quorix.photo(np.random.rand(480, 640).astype(np.float32), auto=True)
    tkinter.Label(root, image=img).pack()

photo() makes a tkinter.PhotoImage from an array, update() maps a new
array into it, read() and write() read and write RAW files, stats() gives
the per-channel statistics of an array or a file, follow() yields each
frame of a folder or file that an instrument writes once it is complete,
enable() loads the Tcl
packages (quorix::raw, quorix::tools) that this package carries into a Tk
interpreter, so that the format "raw" also works in tkinter.PhotoImage.
"""

from ._tcl import QuorixError, OptionError, FileError, enable
from ._mapping import photo, update, AUTO_SATURATE, COLOURMAPS
from ._files import read, write, stats
from ._follow import follow, Follower

__version__ = '1.3.0'
__all__ = ['enable', 'photo', 'update', 'read', 'write', 'stats', 'follow', 'Follower',
           'QuorixError', 'OptionError', 'FileError', 'AUTO_SATURATE', 'COLOURMAPS']
