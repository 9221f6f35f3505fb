"""The Tcl side: the built packages carried in this folder, loading them
into a Tk interpreter, and calls into the tools' library whose errors come
back as Python exceptions with the library's one-line message."""

import os
import re
import sys
import threading
import tkinter

#: Where the build put the Tcl packages: one folder per package, each with
#: its library (see library_name) and pkgIndex.tcl.
PACKAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'tcl')
PACKAGES = (('quorix::base', 'quorixbase1.3'), ('quorix::raw', 'quorixraw1.3'),
            ('quorix::tools', 'quorixtools1.3'))
VERSION = '1.3'


class QuorixError(Exception):
    """An error of the format or of the tools' library.

    ``str(error)`` is the library's one-line message; ``error.code`` is its
    Tcl error code as a tuple, e.g. ``('QUORIX', 'TOOLS', 'OPEN', 'ENOENT')``.
    """

    def __init__(self, message, code=()):
        super().__init__(message)
        self.code = tuple(code)

    def __str__(self):
        return self.args[0]


class OptionError(QuorixError, ValueError):
    """An option or value that the format or the tools refuse."""


class FileError(QuorixError, OSError):
    """A file that cannot be opened, read or written."""


# Kinds of the tools' error codes (QUORIX TOOLS KIND ...) that are file errors.
_FILE_KINDS = {'OPEN', 'READ', 'WRITE', 'CHANGED', 'OUTPUT'}


def error_from_tcl(message, code):
    """The Python exception for a Tcl error with this message and code."""
    code = tuple(str(c) for c in code)
    if code[:1] == ('QUORIX',) and len(code) > 2 and code[2] in _FILE_KINDS:
        return FileError(message, code)
    if code[:1] == ('QUORIX',) and len(code) > 2 and code[2] == 'MEMORY':
        return MemoryError(message)
    if code[:1] == ('QUORIX',) or code[:2] == ('TCL', 'LOOKUP'):
        return OptionError(message, code)
    return QuorixError(message, code)


def call(tk, *args):
    """Runs a Tcl command; a Tcl error becomes a Python exception."""
    try:
        return tk.call(*args)
    except tkinter.TclError as e:
        try:
            code = tk.splitlist(tk.call('set', '::errorCode'))
        except tkinter.TclError:
            code = ()
        raise error_from_tcl(str(e), code) from None


def interpreter(master):
    """The Tk interpreter of master (a widget or tkinter.Tk), or of
    tkinter's default root, made as tkinter.PhotoImage would make it."""
    if master is None:
        get_root = getattr(tkinter, '_get_default_root', None)
        if get_root is not None:
            master = get_root('use quorix')
        else:  # Python before 3.10
            master = tkinter._default_root
            if master is None:
                raise RuntimeError('Too early to use quorix: no default root window')
    tk = getattr(master, 'tk', None)
    if tk is None:
        raise TypeError('master must be a tkinter widget or tkinter.Tk, not %s'
                        % type(master).__name__)
    return master, tk


def tcl_series(patchlevel):
    """'8.6' or '9.0' for a Tcl patch level such as '8.6.13' or '9.0.1'."""
    m = re.match(r'(\d+)\.(\d+)', str(patchlevel))
    if m is None:
        raise RuntimeError('cannot tell the Tcl version from %r' % (patchlevel,))
    return '%s.%s' % (m.group(1), m.group(2))


def library_name(folder, series, platform=sys.platform):
    """The library file of a package folder built for a Tcl series, named as
    the package's pkgIndex.tcl names it: libquorixraw1.3.so (libtcl9... for
    Tcl 9) on Linux, quorixraw13.dll (tcl9...) on Windows."""
    tcl9 = int(series.split('.')[0]) >= 9
    if platform == 'win32':
        return ('tcl9' if tcl9 else '') + folder.replace('.', '') + '.dll'
    return ('libtcl9' if tcl9 else 'lib') + folder + '.so'


def builds(package_dir=PACKAGE_DIR, platform=sys.platform):
    """The Tcl series ('8.6', '9.0') whose build of every package is here."""
    found = []
    for series in ('8.6', '9.0'):
        if all(os.path.isfile(os.path.join(package_dir, folder,
                                           library_name(folder, series, platform)))
               for _, folder in PACKAGES):
            found.append(series)
    return found


def check_build(patchlevel, package_dir=PACKAGE_DIR):
    """Raises RuntimeError unless the packages were built for this Tcl."""
    series = tcl_series(patchlevel)
    have = builds(package_dir)
    if series not in have:
        built = ' and '.join(have) if have else 'no Tcl at all'
        raise RuntimeError(
            'quorix has no build for the Tcl/Tk %s that tkinter runs (it was built for %s):'
            ' install the Tcl/Tk %s development packages (Debian: tcl%s-dev tk%s-dev) and'
            ' reinstall quorix' % (patchlevel, built, series, series, series))


def enable(master=None):
    """Loads quorix::raw and quorix::tools into the Tk interpreter of master
    (default: tkinter's default root) from this package's own folder.

    Loading again does nothing; every Tk root needs its own call (photo,
    update and the others make it themselves).  Returns the interpreter."""
    _, tk = interpreter(master)
    return _enable_tk(tk)


def _enable_tk(tk, packages=PACKAGES):
    if all(tk.call('package', 'provide', name) for name, _ in packages):
        return tk
    check_build(tk.call('info', 'patchlevel'))
    # Each package's own index, read with $dir set as Tcl reads it: the
    # interpreter's auto_path stays as it is.
    for _, folder in packages:
        call(tk, 'apply', ('dir', 'source [file join $dir pkgIndex.tcl]'),
             os.path.join(PACKAGE_DIR, folder))
    for name, _ in packages:
        call(tk, 'package', 'require', '-exact', name, VERSION)
    return tk


def colourmap_bytes(tk, name):
    """The viewer's colour map name as 768 bytes (red, green, blue for each
    display value); the viewer's package is read the first time."""
    call(tk, 'package', 'require', '-exact', 'quorix::viewer', VERSION)
    return call(tk, '::viewer::colourmap::bytes', name)


_private = threading.local()

#: Held by read, write and stats around their use of the tools' library,
#: which keeps state of its own (tables of option names) that is not yet
#: safe for two threads at once.  Their interpreters are the calling
#: thread's own, so no call waits on another thread while it is held.
library_lock = threading.RLock()


def tools_interpreter():
    """A Tcl interpreter without Tk (no display needed) holding the tools'
    library, for reading, writing and statistics: one per thread, as a
    Tcl interpreter belongs to the thread that made it."""
    tk = getattr(_private, 'tk', None)
    if tk is None:
        tk = tkinter.Tcl().tk
        _enable_tk(tk, PACKAGES[2:])
        _private.tk = tk
    return tk


def tcl_dict(tk, obj):
    """A Tcl dict as a Python dict of its keys (str) and raw values."""
    items = tk.splitlist(obj)
    return {str(items[i]): items[i + 1] for i in range(0, len(items), 2)}


_INT = re.compile(r'^[+-]?\d+$')


def number(value):
    """A number that the library printed: int for whole numbers written
    without a point, float otherwise (NaN, Inf and -Inf included)."""
    if isinstance(value, (int, float)):
        return value
    text = str(value)
    if _INT.match(text):
        return int(text)
    return float(text)
