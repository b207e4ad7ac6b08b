# cython: language_level=3, binding=True, embedsignature=True, always_allow_keywords=True
# distutils: language = c++
#
# The module vudiza.dodid.dodid. Its start-up builds the namespace in a fixed
# order: numpy's array API, the Python packages the layer calls, the core's
# logging, the enum classes, the module function, the native-backed classes
# and finally the pure-Python classes. Each class or class group lives in its
# own .pxi file, included below at its place in that order.

cimport numpy as cnp

from vudiza.dodid.quarn_util cimport (
    changeFileExtension,
    init_plog_all_statically_message_only_console_cerr,
)
from libcpp.optional cimport optional
from libcpp.string cimport string

cnp.import_array()

import csv
import glob
import os
import re
import select
import socket
import sys
import threading
from enum import Enum
from io import TextIOWrapper
from typing import Callable
from zipfile import PyZipFile, ZipFile

import h5py
from lxml import etree
import numpy as np

# Only errors and fatal messages of the core reach standard error.
init_plog_all_statically_message_only_console_cerr(2)

include "enums.pxi"

__warn_deprecated__ = True


def change_file_extension(full_file_name: str, extension: str) -> str:
    """Returns the Nef data file name with the requested extension.

    Changes the file extension to the requested one. It supports file names for both out files and dataset
    saved in HDF5 files.

    Args:
        full_file_name: The file name of the Nef data file. Also supports H5 name encoding
        extension: The desired file extension

    Returns:
        The file name with the requested extension"""
    cdef string name = full_file_name.encode("utf-8")
    cdef string ext = extension.encode("utf-8")
    cdef optional[string] result = changeFileExtension(name, ext)
    if not result.has_value():
        raise ValueError("Error in changing the extension for '" + full_file_name + "' to '" + extension + "'.")
    return result.value().decode("utf-8")


# Helpers of the files the classes read and write.
include "file_paths.pxi"
include "container_file.pxi"
include "container_rewrite.pxi"
include "hdf5_container.pxi"

# Native-backed classes.
include "nefdata.pxi"
include "nefdataset.pxi"
include "rotation.pxi"
include "rigid_transformation.pxi"
include "project_calibration.pxi"

# Pure-Python classes.
include "nefdataset_reader.pxi"
include "nefdataset_writer.pxi"
include "nefdataset_io.pxi"
include "aoi_polygon.pxi"
include "project_file.pxi"
include "rt_client.pxi"


cdef _drop_internal_names(dict namespace):
    # Cython stores its pickling helpers of the native-backed classes in the
    # module namespace; the types keep their own references, and the
    # namespace holds only the module's public names.
    for name in ("__reduce_cython__", "__setstate_cython__"):
        namespace.pop(name, None)


_drop_internal_names(globals())
