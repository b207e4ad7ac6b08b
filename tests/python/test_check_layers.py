"""The layer check of tools/ finds an include of a higher layer (CTest runs
it on the real tree)."""
import os
import subprocess
import sys

import pytest

TOOL = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "check_layers.py")


def tree(tmp_path, files):
    for name, text in files.items():
        path = tmp_path / "quarn" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return subprocess.run([sys.executable, TOOL, str(tmp_path)], capture_output=True, text=True)


@pytest.mark.parametrize("files, offences", [
    ({"data/A.cpp": '#include "quarn/search/B.h"\n#include "quarn/data/C.h"\n'}, []),
    ({"search/B.cpp": '#include <vector>\n\n#include "quarn/data/NefData.h"\n'},
     ["quarn/search/B.cpp:3: search includes a header of layer data"]),
    ({"util/L.h": '  #  include "quarn/analysis/X.h"\n'},
     ["quarn/util/L.h:1: util includes a header of layer analysis"]),
    ({"extra/E.cpp": ""}, ["quarn/extra: not a layer (util, geometry, calibration, search, data, analysis)"]),
], ids=["downwards", "search to data", "util to analysis", "unknown folder"])
def test_layer_check(tmp_path, files, offences):
    out = tree(tmp_path, files)
    assert out.stdout.splitlines() == offences
    assert out.returncode == (1 if offences else 0)
