"""Builds the C++ libraries with CMake, for every Tcl/Tk whose development
files are installed (8.6, 9.0), and puts the Tcl packages into the Python
package (quorix/tcl), so that quorix.enable loads them from there.

    python3 -m venv --system-site-packages VENV
    VENV/bin/pip install --no-build-isolation .
"""

import os
import shutil
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

ROOT = os.path.dirname(os.path.abspath(__file__))
PACKAGES = ('quorixbase1.3', 'quorixraw1.3', 'quorixtools1.3')


def tcl_series():
    """The Tcl/Tk versions whose headers are installed."""
    return [v for v in ('8.6', '9.0')
            if os.path.isfile('/usr/include/tcl%s/tcl.h' % v)
            and os.path.isfile('/usr/include/tcl%s/tk.h' % v)]


class BuildWithCMake(build_py):
    """build_py, then the CMake build of each Tcl's libraries."""

    def run(self):
        super().run()
        series = tcl_series()
        if not series:
            raise SystemExit('quorix: no Tcl/Tk development files found: install tcl8.6-dev'
                             ' tk8.6-dev (or tcl9.0-dev tk9.0-dev), e.g. with scripts/deps.sh')
        if shutil.which('cmake') is None:
            raise SystemExit('quorix: cmake is needed to build the libraries (apt-get install cmake)')
        target = os.path.join(self.build_lib, 'quorix', 'tcl')
        for version in series:
            build = os.path.join(ROOT, 'build-python', 'cmake-tcl' + version)
            subprocess.check_call(['cmake', '-S', ROOT, '-B', build, '-DCMAKE_BUILD_TYPE=Release',
                                   '-DQUORIX_TESTS=OFF', '-DQUORIX_TCL_VERSION=' + version])
            subprocess.check_call(['cmake', '--build', build, '-j', str(os.cpu_count() or 2),
                                   '--target', 'quorixbase', 'quorixraw', 'quorixtools'])
            for package in PACKAGES:
                # The whole folder, sub-folders (the viewer's modules) too.
                shutil.copytree(os.path.join(build, 'lib', package),
                                os.path.join(target, package), dirs_exist_ok=True,
                                ignore=keep_only_package_files)
            # rawtool's script, which the package's rawtool command runs.
            shutil.copy2(os.path.join(build, 'bin', 'rawtool'), os.path.join(target, 'rawtool'))


def keep_only_package_files(folder, names):
    """What copytree leaves out of a package folder: all but libraries,
    Tcl files and folders."""
    return [n for n in names if not n.endswith(('.so', '.tcl'))
            and not os.path.isdir(os.path.join(folder, n))]


class BinaryDistribution(Distribution):
    """The wheel holds compiled libraries: a platform wheel."""

    def has_ext_modules(self):
        return True


setup(cmdclass={'build_py': BuildWithCMake}, distclass=BinaryDistribution)
