"""The sections of bench/results.md that the Python benchmarks write: each
between <!-- begin NAME --> and <!-- end NAME -->, replaced by a new run,
and the source the run measured."""

import os
import re
import subprocess


def revision():
    """'commit abc1234', with a note when the package's sources differ from it."""
    try:
        rev = subprocess.run(['git', 'rev-parse', '--short', 'HEAD'], capture_output=True,
                             text=True, check=True).stdout.strip()
        dirty = subprocess.run(['git', 'status', '--porcelain', '--', 'python', 'tools/src'],
                               capture_output=True, text=True).stdout.strip()
        return 'commit ' + rev + (' with uncommitted changes' if dirty else '')
    except (OSError, subprocess.CalledProcessError):
        return 'unknown'


def write_section(path, name, section):
    """Puts section (which begins and ends with the markers of name) in
    place of the file's section of that name, or at its end."""
    text = open(path).read() if os.path.exists(path) else ''
    pattern = re.compile(r'<!-- begin %s -->.*?<!-- end %s -->\n' % (name, name), re.S)
    if pattern.search(text):
        text = pattern.sub(lambda m: section, text)
    else:
        text = text.rstrip('\n') + '\n\n' + section
    with open(path, 'w') as f:
        f.write(text)
