"""rawtool, the command line of the RAW tools, as the Python package
installs it: the tool's script and the Tcl packages that this package
carries, run on the tclsh of a Tcl they were built for (tkinter's first),
or, where no such tclsh is installed, in tkinter's own Tcl."""

import os
import shutil
import sys
import tkinter

from . import _tcl

#: The tool's script, beside the packages.
SCRIPT = os.path.join(_tcl.PACKAGE_DIR, 'rawtool')


def tclsh(path=None):
    """The tclsh of a Tcl that the packages were built for, the one that
    tkinter runs first (or the one RAWTOOL_TCLSH names, as for the tool
    itself); None when none is on the PATH."""
    chosen = os.environ.get('RAWTOOL_TCLSH')
    if chosen:
        return shutil.which(chosen, path=path)
    built = _tcl.builds()
    ours = _tcl.tcl_series(tkinter.Tcl().call('info', 'patchlevel'))
    for series in sorted(built, key=lambda s: s != ours):
        found = shutil.which('tclsh' + series, path=path)
        if found is not None:
            return found
    return None


def main(argv=None):
    """Runs rawtool with the arguments (default: the command line's); on a
    tclsh the process becomes rawtool's, its status and signals included."""
    args = sys.argv[1:] if argv is None else list(argv)
    os.environ['QUORIX_PKG_DIR'] = _tcl.PACKAGE_DIR
    shell = tclsh()
    if shell is not None:
        sys.stdout.flush()
        sys.stderr.flush()
        os.execv(shell, [shell, SCRIPT] + args)
    return in_tkinter(args)


def in_tkinter(args):
    """Runs rawtool in tkinter's Tcl, which ends the process with the
    tool's status; its workers (convert -j N) start the same way."""
    tcl = tkinter.Tcl()
    _tcl.check_build(tcl.call('info', 'patchlevel'))
    tcl.call('set', 'argv0', SCRIPT)
    tcl.call('set', 'argv', tuple(args))
    tcl.call('set', 'argc', len(args))
    tcl.call('namespace', 'eval', '::rawtool',
             ('variable', 'workerCommand', (sys.executable, '-m', 'quorix._rawtool')))

    def exit_(status=0):
        # tkinter takes Tcl's exit away: the tool's own ends the process
        # once Tcl's channels are written out.
        for channel in ('stdout', 'stderr'):
            try:
                tcl.call('flush', channel)
            except tkinter.TclError:
                pass
        sys.stdout.flush()
        os._exit(int(status))
    tcl.createcommand('exit', exit_)
    tcl.call('source', SCRIPT)
    return 0


if __name__ == '__main__':
    sys.exit(main())
