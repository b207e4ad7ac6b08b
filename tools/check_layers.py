#!/usr/bin/env python3
"""Fails when a file of the core library includes a header of a higher layer.

    python3 tools/check_layers.py [root]

The layers, lowest first, are the folders of quarn/: util, geometry,
calibration, search, data, analysis. A file may include headers of its own
layer and of the layers below it. Prints each offending include and exits
with status 1 when there is one; also refuses a folder that is not a layer.
"""
import os
import re
import sys

LAYERS = ["util", "geometry", "calibration", "search", "data", "analysis"]
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"quarn/([^/"]+)/[^"]+"', re.MULTILINE)


def violations(root):
    core = os.path.join(root, "quarn")
    found = []
    for folder in sorted(os.listdir(core)):
        if not os.path.isdir(os.path.join(core, folder)):
            continue
        if folder not in LAYERS:
            found.append("quarn/%s: not a layer (%s)" % (folder, ", ".join(LAYERS)))
            continue
        level = LAYERS.index(folder)
        for base, _, names in os.walk(os.path.join(core, folder)):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for match in INCLUDE.finditer(text):
                    target = match.group(1)
                    if target not in LAYERS or LAYERS.index(target) > level:
                        line = text.count("\n", 0, match.start()) + 1
                        found.append("%s:%d: %s includes a header of layer %s" % (
                            os.path.relpath(path, root), line, folder, target))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = violations(root)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
