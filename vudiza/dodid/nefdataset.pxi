# NefDataSet: one whole data set (all AOIs of one data file, the image names
# and the metadata), wrapping and owning a core quarn::NefDataSet.

from cpython.bytes cimport PyBytes_AS_STRING, PyBytes_FromStringAndSize, PyBytes_GET_SIZE
from libc.stdint cimport int64_t, uint8_t
from libcpp.optional cimport optional
from libcpp.string cimport string

from cython.operator cimport dereference as deref

cimport vudiza.dodid.quarn_data as qd


cdef bytes _read_hdf5_bytes(dataset):
    """The whole contents of an HDF5 dataset as raw bytes."""
    cdef cnp.npy_intp n
    cdef cnp.ndarray view
    if dataset.dtype == np.uint8 and dataset.ndim == 1:
        # Read straight into a new bytes object instead of reading an array
        # and copying it; nothing else sees the object before it is filled.
        n = dataset.shape[0]
        result = PyBytes_FromStringAndSize(NULL, n)
        if n > 0:
            view = <cnp.ndarray>cnp.PyArray_SimpleNewFromData(1, &n, cnp.NPY_UINT8, PyBytes_AS_STRING(result))
            cnp.set_array_base(view, result)
            dataset.read_direct(view)
        return result
    return dataset[()].tobytes()


cdef class NefDataSet:
    """Holds all the Nef data in a data file.

    This is the main data class. It gives access to every AOI of the data set and can modify
    them, and it is iterable: iterating yields one NefData per AOI.
    """

    cdef qd.NefDataSet* thisptr
    cdef object _file_name

    def __cinit__(self, other=None):
        self._file_name = None
        if not other:
            self.thisptr = new qd.NefDataSet()
        elif isinstance(other, NefDataSet):
            self.thisptr = new qd.NefDataSet(deref((<NefDataSet>other).thisptr))
            self._file_name = (<NefDataSet>other)._file_name
        else:
            raise TypeError("other is not a NefDataSet")

    def __dealloc__(self):
        if self.thisptr != NULL:
            del self.thisptr
            self.thisptr = NULL

    def __check_thisptr(self):
        if self.thisptr == NULL:
            raise ValueError("C++ object pointer for " + type(self).__name__ + " has not been initialized properly.")

    def __is_hdf5(self, file_name):
        parts = file_name.split(":out:")
        if len(parts) == 2 and parts[0].endswith(".h5"):
            return parts
        return None

    def copy(self) -> NefDataSet:
        """Returns a deep copy of this data set (AOIs, image names, metadata and file name)."""
        self._NefDataSet__check_thisptr()
        return NefDataSet(self)

    def current_data_type(self) -> KyDataSystemType:
        """Returns the type of the data: Type3d when any AOI holds 3-D coordinates, else Type2d."""
        self._NefDataSet__check_thisptr()
        return KyDataSystemType(qd.quarn_dataset_data_type(deref(self.thisptr)))

    def load_from_data(self, bytes buffer, str file_name) -> None:
        """Loads the data set from the bytes of a whole data file.

        Args:
            buffer: The contents of a data file.
            file_name: The file name to store with the data set (may be None).
        """
        self._NefDataSet__check_thisptr()
        if buffer is None:
            raise TypeError("expected bytes, NoneType found")
        # The bytes are decoded in place; the core swaps in the new content
        # only when the whole buffer decoded.
        if not self.thisptr.decode(<const uint8_t*>PyBytes_AS_STRING(buffer), PyBytes_GET_SIZE(buffer), False):
            raise ValueError("Unable to decode memory buffer")
        self._file_name = file_name

    def load(self, str file_name) -> None:
        """Loads a data set from a data file or from an HDF5 file.

        Args:
            file_name: The path of a data file, or an HDF5 name (path of an .h5 file, ":out:", key).
        """
        self._NefDataSet__check_thisptr()
        hdf5 = self._NefDataSet__is_hdf5(file_name)
        if hdf5 is None:
            if not self.thisptr.load(file_name.encode("utf-8")):
                raise NameError("Unable to find file: " + file_name + " or file is corrupted")
            self._file_name = file_name
            return
        path, key = hdf5
        try:
            h5file = h5py.File(path, "r")
        except BaseException:
            raise OSError("Cannot open {}.".format(path))
        try:
            if "out" not in h5file.keys():
                raise ValueError(path + " does not contain an 'out' group.")
            group = h5file.get("out")
            if key not in group.keys():
                raise ValueError(path + " does not contain 'out:" + key + "' dataset.")
            self.load_from_data(_read_hdf5_bytes(group.get(key)), file_name)
        finally:
            h5file.close()
        self._file_name = file_name

    def save(self, str file_name=None) -> None:
        """Saves the data set to a data file or into an HDF5 file.

        Args:
            file_name: The path of a data file or an HDF5 name; None saves under the stored file name.
        """
        self._NefDataSet__check_thisptr()
        if file_name is None:
            file_name = self._file_name
            if file_name is None:
                raise NameError("A file name is required")
        hdf5 = self._NefDataSet__is_hdf5(file_name)
        if hdf5 is None:
            if not self.thisptr.save(file_name.encode("utf-8")):
                raise OSError("Unable to save file: " + file_name)
            return
        path, key = hdf5
        # Encode before touching the file, so that a data set that cannot be
        # encoded never removes the entry stored under the key.
        raw = np.frombuffer(self.export_raw(), dtype=np.uint8)
        try:
            h5file = h5py.File(path, "a")
        except BaseException:
            raise OSError("Cannot open " + path + ".")
        try:
            if "out" in h5file.keys():
                group = h5file.get("out")
            else:
                group = h5file.create_group("out")
            if key in group.keys():
                del group[key]
            group.create_dataset(key, data=raw)
        finally:
            h5file.close()

    # variables, variable_descriptions, variable_types, set_variable_description

    def export_raw(self) -> bytes:
        """Returns the data set encoded as the bytes of a data file."""
        self._NefDataSet__check_thisptr()
        cdef string text
        cdef optional[int64_t] size = self.thisptr.encodedSize(text)
        if not size.has_value():
            raise ValueError("Unable to encode data set")
        # The encoder writes straight into the new bytes object.
        result = PyBytes_FromStringAndSize(NULL, size.value())
        if not self.thisptr.encodeInto(<uint8_t*>PyBytes_AS_STRING(result), size.value(), text, False):
            raise ValueError("Unable to encode data set")
        return result

    def file_name(self) -> str | None:
        """Returns the file name of the data set (as loaded or set), or None."""
        self._NefDataSet__check_thisptr()
        return self._file_name

    def set_file_name(self, str file_name) -> None:
        """Sets the file name of the data set; the data are not touched.

        Args:
            file_name: The new file name (may be None).
        """
        self._NefDataSet__check_thisptr()
        self._file_name = file_name

    def reference_image(self) -> str:
        """Returns the name of the reference image."""
        self._NefDataSet__check_thisptr()
        return self.thisptr.referenceImage().decode("utf-8")

    def set_reference_image(self, str file_name) -> None:
        """Sets the name of the reference image.

        Args:
            file_name: The reference image name.
        """
        self._NefDataSet__check_thisptr()
        self.thisptr.setReferenceImage(file_name.encode("utf-8"))

    def deformed_image(self) -> str:
        """Returns the name of the deformed image."""
        self._NefDataSet__check_thisptr()
        return self.thisptr.deformedImage().decode("utf-8")

    def set_deformed_image(self, str file_name) -> None:
        """Sets the name of the deformed image.

        Args:
            file_name: The deformed image name.
        """
        self._NefDataSet__check_thisptr()
        self.thisptr.setDeformedImage(file_name.encode("utf-8"))

    # num_data, data, matrix_size, get_values, set_values

    # triangulation, range, sum_range

    # add_variables, add_variable, delete_variable

    # compute_strain, compute_local_rotation, compute_curvature, smooth, transform

    # clear_search_trees, at_global_xy, lookup_variables

    # __getitem__ (indexing and iteration by AOI)
