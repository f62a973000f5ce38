#!/usr/bin/env python3
"""Checks that a shared module exports exactly the given names and nothing
else: nm -D --defined-only lists every symbol another library loaded into the
same process could bind to, or take over.

  check_exports.py NM MODULE NAME...
"""
import subprocess
import sys


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    nm, module, expected = sys.argv[1], sys.argv[2], set(sys.argv[3:])
    listing = subprocess.run([nm, "-D", "--defined-only", "--format=posix", module],
                             check=True, capture_output=True, text=True).stdout
    # posix format: name type value [size]; versioned names end in @VERSION.
    exported = {line.split()[0].split("@")[0] for line in listing.splitlines() if line.strip()}
    extra, missing = sorted(exported - expected), sorted(expected - exported)
    for name in extra:
        print("exported but not an entry point: " + name)
    for name in missing:
        print("entry point not exported: " + name)
    if extra or missing:
        sys.exit("%s: %d unexpected exports, %d missing entry points" % (module, len(extra), len(missing)))
    print("%s exports only %s" % (module, ", ".join(sorted(expected))))


if __name__ == "__main__":
    main()
