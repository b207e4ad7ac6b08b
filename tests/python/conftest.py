import os
import sys

# The module is built into <build dir>/python; put it ahead of the source
# tree, whose vudiza package holds no compiled module.
_root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_build = os.environ.get("DODID_BUILD_DIR", os.path.join(_root, "build", "dev"))
sys.path.insert(0, os.path.join(os.path.abspath(os.path.join(_root, _build)), "python"))
