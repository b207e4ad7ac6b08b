# NefDataSet: one whole data set (all AOIs of one data file, the image names
# and the metadata), wrapping and owning a core quarn::NefDataSet.

from cpython.bytes cimport PyBytes_AS_STRING, PyBytes_FromStringAndSize, PyBytes_GET_SIZE
from libc.stdint cimport int64_t, uint8_t
from libcpp.optional cimport optional
from libcpp.string cimport string

from cython.operator cimport dereference as deref

cimport vudiza.dodid.quarn_data as qd
cimport vudiza.dodid.quarn_analysis as qa
cimport vudiza.dodid.quarn_strain as qs
from vudiza.dodid.quarn_util cimport adviseLargeBuffer
from libcpp.utility cimport pair


# The dictionary keys of compute_strain's result slots, in slot order.
cdef tuple _STRAIN_RESULT_KEYS = ("exx", "exy", "eyy", "fxx", "fxy", "fyx", "fyy", "e1", "e2", "gamma", "tresca", "vonmises")


# The tensor kind reaches the core as the integer of `tensor_type.value`: an
# int is taken as it is, another object through its integer conversion (a
# float value is truncated, a string refused with TypeError); a value beyond
# 32 bits raises OverflowError. The value is not checked against the members:
# the core computes Green-Lagrange strain for codes outside 0 to 5.
cdef qs.TensorType _to_tensor_type(tensor_type) except? <qs.TensorType>-1:
    cdef int32_t code = tensor_type.value
    return <qs.TensorType>code


cdef _check_suffix(str suffix):
    if suffix is not None:
        for ch in suffix:
            if not (ch.isalnum() or ch == "_"):
                raise ValueError("The suffix can only contain alphanumeric characters and underscore")


# The only object field is the file name (a str or None), so an object can
# never be part of a reference cycle: no cyclic garbage collection.
@cython.no_gc
cdef class NefDataSet:
    """Holds all the Nef data in a data file.

    This is the main data class. It gives access to every AOI of the data set and can modify
    them, and it is iterable: iterating yields one NefData per AOI.
    """

    # Set by construction and deleted only with the object, so never null
    # while Python can reach the object; its AOIs, though, are replaced by
    # a load and must not be held across Python code (see _aoi_at).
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
        # Stored as _NefDataSet__check_thisptr; methods call it through the
        # object, so a subclass's override runs.
        if self.thisptr == NULL:
            raise ValueError(_not_initialized(self))

    def __is_hdf5(self, file_name):
        return _hdf5_name_parts(file_name)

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
        # Not while another thread of this process saves into the file.
        with _container_lock(path):
            try:
                h5file = _open_for_reading(path)
            except Exception:
                raise OSError("Cannot open {}.".format(path))
            try:
                group = _out_group(h5file, path)
                if not _is_member_name(key) or key not in group.keys():
                    raise ValueError(path + " does not contain 'out:" + key + "' dataset.")
                member = group.get(key)
                if not _member_is_backed(h5file, member):
                    raise ValueError("Unable to decode memory buffer")
                storage = _contiguous_storage(member)
                # A plain block of the file is decoded from the file itself, its
                # values copied straight into the AOIs; anything else (and a
                # block that does not decode) goes through the bytes read by h5py.
                if storage is None or not self.thisptr.loadRange(path.encode("utf-8"), storage[0], storage[1]):
                    self.load_from_data(_read_hdf5_bytes(member), file_name)
            finally:
                h5file.close()
        self._file_name = file_name

    def save(self, str file_name=None) -> None:
        """Saves the data set to a data file or into an HDF5 file.

        A data file is replaced whole. Into an HDF5 file the new entry is written past what the
        file uses and takes its key only once it is complete, so a failed or killed save leaves
        every entry as it was; when replaced entries would leave the file larger than twice the
        bytes its datasets hold plus 1 MiB, the save rewrites the whole file instead. A save that
        the free space or the file-size limit cannot take is refused first with OSError.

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
        if not _may_open_as_file(path):
            raise OSError("Cannot open " + path + ".")
        if not _is_member_name(key):
            raise OSError("Unable to save file: " + file_name)
        # Encode before touching the file, so that a data set that cannot be
        # encoded never removes the entry stored under the key.
        raw = np.frombuffer(self.export_raw(), dtype=np.uint8)
        _save_hdf5_member(path, key, raw)

    def variables(self) -> list[str]:
        """Returns the names of the variables of all AOIs.

        Returns:
            Each variable name once, in the order first met (AOI 0's variables first)."""
        self._NefDataSet__check_thisptr()
        return [entry[0] for entry in self._first_variables()]

    def variable_descriptions(self) -> list[str]:
        """Returns the descriptions of the variables of all AOIs.

        Returns:
            One description per entry of variables(), taken from the first AOI holding the variable."""
        self._NefDataSet__check_thisptr()
        return [entry[1].variable_description(entry[2]) for entry in self._first_variables()]

    def variable_types(self) -> list[NefDataVariableType]:
        """Returns the types of the variables of all AOIs.

        Returns:
            One type per entry of variables(), taken from the first AOI holding the variable."""
        self._NefDataSet__check_thisptr()
        return [entry[1].variable_type(entry[2]) for entry in self._first_variables()]

    cdef list _first_variables(self):
        # (name, AOI, index) at the first occurrence of every variable name.
        cdef list found = []
        cdef set seen = set()
        for aoi in self:
            for i in range(aoi.num_variables()):
                name = aoi.variable_name(i)
                if name not in seen:
                    seen.add(name)
                    found.append((name, aoi, i))
        return found

    def set_variable_description(self, str variable, str variable_description) -> None:
        """Sets the description of a variable in every AOI that holds it.

        Args:
            variable: The name of the variable.
            variable_description: The new description."""
        self._NefDataSet__check_thisptr()
        if variable is None:
            raise TypeError("variable must be a string")
        if variable_description is None:
            raise TypeError("variable_description must be a string")
        cdef string name = variable.encode("utf-8")
        cdef string description = variable_description.encode("utf-8")
        cdef qd.NefData* aoi
        cdef int32_t index
        for i in range(self.thisptr.numData()):
            aoi = self.thisptr.data(i)
            index = aoi.variableIndex(name)
            if index >= 0:
                aoi.setVariable(index, aoi.variableName(index), description, aoi.variableType(index))

    def export_raw(self) -> bytes:
        """Returns the data set encoded as the bytes of a data file."""
        self._NefDataSet__check_thisptr()
        cdef string text
        cdef optional[int64_t] size = self.thisptr.encodedSize(text)
        if not size.has_value():
            raise ValueError("Unable to encode data set")
        # The encoder writes straight into the new bytes object.
        result = PyBytes_FromStringAndSize(NULL, size.value())
        adviseLargeBuffer(PyBytes_AS_STRING(result), size.value())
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

    def num_data(self) -> int:
        """Returns the number of AOIs."""
        self._NefDataSet__check_thisptr()
        return self.thisptr.numData()

    def data(self, int n) -> NefData:
        """Returns an AOI of the data set.

        The NefData refers to the AOI inside this data set (it is not a copy): changes made through it
        change the data set. It keeps the data set alive, and it stops working (ValueError) once the
        data set's AOIs are replaced by a load.

        Args:
            n: The AOI index, from 0 to num_data() - 1."""
        self._NefDataSet__check_thisptr()
        return _borrowed_aoi(self, _aoi_at(self, n), self.thisptr.generation())

    def matrix_size(self) -> int:
        """Returns the number of points of all AOIs together."""
        self._NefDataSet__check_thisptr()
        total = 0
        for aoi in self:
            total += aoi.matrix_size()
        return total

    def get_values(self, variables) -> np.ndarray:
        """Returns the values of a set of variables of all AOIs.

        Args:
            variables: A variable name or a list of variable names.

        Returns:
            A structured array with one float32 field per name, in the order given, holding AOI 0's
            points first, then AOI 1's, and so on."""
        self._NefDataSet__check_thisptr()
        if isinstance(variables, str):
            variables = [variables]
        if not isinstance(variables, list):
            raise TypeError("variables must be a list of strings")
        for name in variables:
            if not isinstance(name, str):
                raise TypeError("Each variable must be a string")
        return _values_of(self, list(variables))

    def set_values(self, variables) -> None:
        """Sets the values of a set of variables of all AOIs.

        The search trees are not cleared: call clear_search_trees() after changing positions.

        Args:
            variables: A dict from variable names to value sequences, or a numpy structured array
                whose field names are the variable names. Each sequence holds AOI 0's points first,
                then AOI 1's, and so on; values beyond the total number of points are ignored."""
        self._NefDataSet__check_thisptr()
        if isinstance(variables, np.ndarray):
            names = variables.dtype.names
        elif isinstance(variables, dict):
            names = variables.keys()
        else:
            raise TypeError("Expected dict or numpy structured array.")
        cdef int32_t count = self.thisptr.numData()
        cdef int32_t a
        cdef int32_t index
        cdef qd.NefData* aoi
        cdef Py_ssize_t offset
        cdef Py_ssize_t points
        cdef string encoded
        for name in names:
            column = variables[name]
            offset = 0
            encoded = name.encode("utf-8")
            for a in range(count):
                aoi = _aoi_at(self, a)
                index = aoi.variableIndex(encoded)
                if index < 0:
                    raise ValueError("Could not find variable " + name)
                points = aoi.matrixSize()
                self.data(a).set_values(index, PySequence_GetSlice(column, offset, offset + points))
                offset += points

    def triangulation(self, int sub_sample=1) -> np.ndarray | None:
        """Returns a triangle mesh over the valid points of all grid AOIs.

        Args:
            sub_sample: Sub-sampling of the grid for data reduction (1 to 4): every sub_sample-th
                row and column of each AOI is used.

        Returns:
            A numpy int32 array of shape (n, 3), three point indices per triangle, or None when
            there is no triangle. The indices refer to the points of all AOIs in order, AOI 0's
            points first, the order in which get_values() returns the values."""
        self._NefDataSet__check_thisptr()
        if sub_sample < 1 or sub_sample > 4:
            raise ValueError("sub_sample must be in range [1,4], got " + str(sub_sample))
        cdef vector[int32_t] indices = qa.quarn_dataset_triangulation(deref(self.thisptr), sub_sample)
        cdef Py_ssize_t n = indices.size() // 3
        if n == 0:
            return None
        result = np.empty((n, 3), dtype=np.int32)
        memcpy(cnp.PyArray_DATA(<cnp.ndarray>result), indices.data(), n * 3 * sizeof(int32_t))
        return result

    def range(self, str variable) -> tuple[double, double]:
        """Returns the minimum and maximum of a variable over the valid points of all AOIs.

        Args:
            variable: The name of the variable.

        Returns:
            A tuple (minimum, maximum)."""
        self._NefDataSet__check_thisptr()
        cdef optional[pair[float, float]] found = self.thisptr.range(variable.encode("utf-8"))
        if not found.has_value():
            raise ValueError("Error in calculating range for '" + variable + "'.")
        return (found.value().first, found.value().second)

    def sum_range(self, str variable_0, str variable_1) -> tuple[double, double]:
        """Returns the minimum and maximum of the point-wise sum of two variables.

        Only the valid points of all AOIs take part.

        Args:
            variable_0: The name of the first variable.
            variable_1: The name of the second variable.

        Returns:
            A tuple (minimum, maximum)."""
        self._NefDataSet__check_thisptr()
        cdef string first = variable_0.encode("utf-8")
        cdef string second = variable_1.encode("utf-8")
        cdef optional[pair[float, float]] found = self.thisptr.sumRange(first, second)
        if not found.has_value():
            raise ValueError("Error in calculating range for the sum of variables '" + variable_0
                             + "' and '" + variable_1 + "'.")
        return (found.value().first, found.value().second)

    def add_variables(self, variables) -> list[str]:
        """Adds variables of type Unknown, all values 0.0, to every AOI.

        Args:
            variables: A dict from variable names to descriptions.

        Returns:
            The names given to the new variables, in the dict's order."""
        self._NefDataSet__check_thisptr()
        if not isinstance(variables, dict):
            raise TypeError("variables must be a dictionary")
        return [self.add_variable(name, description) for name, description in variables.items()]

    def add_variable(self, str variable_name, str variable_description,
                     variable_type=NefDataVariableType.Unknown, vector[float] values=[]) -> str:
        """Adds a variable to every AOI.

        A name or description that an AOI already holds is made unique in that AOI: the name
        gets "_1", "_2", ... and the description " (1)", " (2)", ...

        Args:
            variable_name: The name of the new variable.
            variable_description: The description of the new variable.
            variable_type: The NefDataVariableType of the new variable.
            values: The values of all AOIs (AOI 0's points first); empty leaves all values 0.0.

        Returns:
            The name given to the variable in the last AOI (an empty string without AOIs)."""
        self._NefDataSet__check_thisptr()
        if not isinstance(variable_type, NefDataVariableType):
            raise TypeError("variable_type must be a NefDataVariableType")
        cdef int32_t count = self.thisptr.numData()
        cdef int32_t a
        cdef int32_t code
        cdef int32_t index
        cdef string name
        cdef string description
        cdef string given
        cdef qd.NefData* aoi
        cdef Py_ssize_t offset = 0
        cdef Py_ssize_t points
        cdef Py_ssize_t available
        cdef Py_ssize_t total = values.size()
        if count == 0:
            return ""
        code = variable_type.value
        name = variable_name.encode("utf-8")
        description = variable_description.encode("utf-8")
        # The conversions may have run Python code that reloaded the data set;
        # none runs in the loop. A data set left with fewer AOIs is refused, as
        # data() refuses the first missing index, before any AOI is changed.
        cdef int32_t held = self.thisptr.numData()
        if held < count:
            raise _index_error(held, held)
        for a in range(held):
            aoi = self.thisptr.data(a)
            index = aoi.addVariable(code, name, description)
            given = aoi.variableName(index)
            points = aoi.matrixSize()
            if total > 0:
                # The slice of the values that belongs to this AOI must fill it.
                available = min(total, offset + points) - offset if offset < total else 0
                if available != points:
                    raise IndexError("Size mismatch. Matrix size is " + str(points)
                                     + " while values are " + str(available) + ".")
                if points > 0:
                    memcpy(aoi.variableData(index), values.data() + offset, points * sizeof(float))
            offset += points
        return given.decode("utf-8")

    def delete_variable(self, str variable_name) -> None:
        """Deletes a variable from every AOI that holds it.

        Cannot delete any of the required variables:
            X, Y, Z, U, V, W, sigma, x, y, u, v, q, r, q_ref, r_ref, x_c, y_c, u_c, v_c

        Args:
            variable_name: The name of the variable."""
        self._NefDataSet__check_thisptr()
        if variable_name is None:
            raise TypeError("variable_name must be a string")
        if variable_name in _REQUIRED_VARIABLES:
            raise ValueError("You cannot delete this variable")
        cdef string name = variable_name.encode("utf-8")
        cdef qd.NefData* aoi
        cdef int32_t index
        for a in range(self.thisptr.numData()):
            aoi = self.thisptr.data(a)
            index = aoi.variableIndex(name)
            if index >= 0:
                aoi.deleteVariable(index)

    def compute_strain(self, int window_size=15, tensor_type=TensorType.LagrangeStrainTensor,
                       bool compute_principal_strain=True, bool reuse_variables=True, bool compute_tresca=False,
                       bool compute_von_mises=False, bool output_gradient=False, bool add_size_to_decription=True,
                       list displacement_variables=[], str suffix=None) -> dict[str, str]:
        """Computes strain variables for every grid AOI.

        The strain is evaluated on the triangles each point forms with its grid neighbours, each
        in the in-plane frame of its own normal, and then smoothed over the window. A triangle
        that collapsed (a point moved onto its neighbour) or holds a NaN coordinate or
        displacement does not count; points left without any triangle become invalid (their
        correlation value is set to -1.0).

        Args:
            window_size: The size of the window over which the strain is computed (at least 3;
                an even size is raised to the next odd one; a window wider than the grid reaches no
                further than the grid).
            tensor_type: The TensorType of the strain measure.
            compute_principal_strain: Also compute the principal strains e1, e2 and their angle gamma.
            reuse_variables: When the data set already has the variables of this computation,
                replace them rather than add new ones.
            compute_tresca: Also compute the Tresca strain.
            compute_von_mises: Also compute the von Mises strain.
            output_gradient: Also output the displacement gradients (fxx, fxy, fyx, fyy).
            add_size_to_decription: Add the window size to the descriptions of the strain variables.
            displacement_variables: Two names (2D data) or three names (3D data) of the variables to
                use as displacements, in the order X, Y, Z; empty to use the default ones.
            suffix: An optional suffix for the names and descriptions of the variables created.

        Returns:
            A dict from result names to the names of the variables created in the first AOI. Possible
            keys: [exx, exy, eyy, fxx, fxy, fyx, fyy, e1, e2, gamma, tresca, vonmises]"""
        self._NefDataSet__check_thisptr()
        cdef Py_ssize_t count = len(displacement_variables)
        if count != 0 and count != 2 and count != 3:
            raise ValueError("The size of the displacement variables must be three for 3D data, 2 for 2D data "
                             "or zero to use the default ones")
        _check_suffix(suffix)
        cdef qs.TensorType kind = _to_tensor_type(tensor_type)
        cdef qs.StrainOptions options
        options.windowSize = window_size
        options.computePrincipalStrain = compute_principal_strain
        options.reuseVariables = reuse_variables
        options.computeTresca = compute_tresca
        options.computeVonMises = compute_von_mises
        options.outputGradient = output_gradient
        options.addSizeToDescription = add_size_to_decription
        options.tensorType = kind
        if suffix is not None:
            options.suffix = suffix.encode("utf-8")
        for name in displacement_variables:
            options.displacementVariables.push_back(name.encode("utf-8"))
        cdef vector[qs.StrainResult] results
        if not qs.quarn_dataset_compute_strain(deref(self.thisptr), options, results):
            raise ValueError("Error in calculating strain.")
        cdef dict found = {}
        if results.empty():
            return found
        # The names are read from the first AOI itself, where the indexes point.
        cdef int32_t index
        for slot in range(qs.StrainSlotCount):
            index = results[0].index[slot]
            if index >= 0:
                found[_STRAIN_RESULT_KEYS[slot]] = _aoi_at(self, 0).variableName(index).decode("utf-8")
        return found

    def compute_local_rotation(self, int filter_size=15, bool reuse_variables=True, bool weighted_filter=True,
                               str suffix=None) -> str:
        """Computes the local in-plane rotation "phi" (radians) of every grid AOI.

        The rotation of the material around each point is taken from the triangles it forms with
        its grid neighbours and then filtered over the window. Points that cannot be evaluated
        become invalid (their correlation value is set to -1.0).

        Args:
            filter_size: The size of the window over which the rotation is filtered (at least 2;
                an even size is used as the next odd one; a window wider than the grid reaches no
                further than the grid).
            reuse_variables: When the data set already has the variable of this computation,
                replace it rather than add a new one.
            weighted_filter: Use a weighted filter for the smoothing.
            suffix: An optional suffix for the name and description of the variable created.

        Returns:
            The name of the variable created, taken from the first AOI that received one (None when
            no AOI is a grid)."""
        self._NefDataSet__check_thisptr()
        _check_suffix(suffix)
        cdef qs.LocalRotationOptions options
        options.filterSize = filter_size
        options.reuseVariables = reuse_variables
        options.weightedFilter = weighted_filter
        if suffix is not None:
            options.suffix = suffix.encode("utf-8")
        cdef vector[int32_t] indices
        if not qs.quarn_dataset_compute_local_rotation(deref(self.thisptr), options, indices):
            raise ValueError("Error in calculating local rotation.")
        cdef size_t a
        for a in range(indices.size()):
            if indices[a] >= 0:
                return self.thisptr.data(<int32_t>a).variableName(indices[a]).decode("utf-8")
        return None


    def compute_curvature(self, int window_size=15, bool compute_principal_curvature=True,
                          bool reuse_vars=True, bool weighted_filter=True) -> None:
        """Computes the curvature of the deformed surface of every grid AOI of 3-D data.

        Adds (or replaces) the variables cxx, cyy, cxy (the coefficients of the local quadratic
        surface fitted around each point: half the second derivatives, in 1/mm) and, with
        compute_principal_curvature, c1, c2 and gamma_c (the principal values of that quadratic
        form and the angle of the first principal direction). Points without a usable surface
        normal become invalid.

        Args:
            window_size: The size of the window over which the curvature is computed (at least 2;
                a window wider than the grid reaches no further than the grid).
            compute_principal_curvature: Also compute the principal values.
            reuse_vars: When the data set already has the curvature variables, replace them
                rather than add new ones.
            weighted_filter: Use a weighted filter for the fits."""
        self._NefDataSet__check_thisptr()
        if not qa.quarn_dataset_compute_curvature(deref(self.thisptr), window_size, compute_principal_curvature,
                                                  reuse_vars, weighted_filter):
            raise ValueError("Error in calculating curvature.")

    def smooth(self, str variable, int window_size=15, bool weighted=True) -> None:
        """Smooths a variable in every grid AOI.

        Each valid point gets the centre value of a least-squares plane fitted over the window
        around it; invalid points, and points whose window does not determine a plane, keep their
        value (so window 1, where no window determines a plane, changes nothing). A point is valid
        when its correlation value is 0 or more (NaN is not). The points are shared among worker
        threads, with the same result for any number of them; the call holds the interpreter lock
        until they are done.

        Args:
            variable: The name (or description) of the variable.
            window_size: The size of the window over which the variable is smoothed (at least 1;
                an even size is used as the next odd one; a window wider than the grid reaches no
                further than the grid).
            weighted: Use a weighted filter for the smoothing."""
        self._NefDataSet__check_thisptr()
        cdef string name = variable.encode("utf-8")
        if not qs.quarn_dataset_smooth(deref(self.thisptr), name, window_size, weighted):
            raise ValueError("Error in smooth variable.")


    def transform(self, RigidTransformation rigid_transformation, bool displacement_only=False) -> None:
        """Applies a rigid transformation to the data set.

        The coordinates, displacements and coordinate uncertainties of the valid points of all
        AOIs are transformed, and the transformation is recorded in the data set's metadata.

        Args:
            rigid_transformation: The RigidTransformation to apply (p -> R * p + t).
            displacement_only: Apply only the displacement part and ignore the rotation: the
                reference positions stay, and the displaced positions are transformed."""
        self._NefDataSet__check_thisptr()
        if rigid_transformation is None:
            raise TypeError("rigid_transformation must be a RigidTransformation")
        rigid_transformation._RigidTransformation__check_thisptr()
        qa.quarn_dataset_transform(deref(self.thisptr), deref(rigid_transformation.thisptr), displacement_only, 1,
                                   True)

    def clear_search_trees(self) -> None:
        """Clears the search trees of all AOIs used in at_global_xy. Call this method if you
        have edited positions, displacements or correlation values of the data set."""
        self._NefDataSet__check_thisptr()
        for aoi in self:
            aoi.clear_search_trees()

    def at_global_xy(self, float x, float y, variable_list, bool use_tree=False) -> list[float] | None:
        """Returns the values of a set of variables at a specific global position.

        The AOIs are searched in order; the first one holding the position gives the values.

        Args:
            x: The global x coordinate.
            y: The global y coordinate.
            variable_list: A list or tuple of variable names or indexes.
            use_tree: Build a search tree on the first call and use it to speed up later searches.

        Returns:
            One value per entry of variable_list, or None when no AOI holds the position."""
        self._NefDataSet__check_thisptr()
        for aoi in self:
            found = aoi.at_global_xy(x, y, variable_list, use_tree)
            if found is not None:
                return found
        return None

    def lookup_variables(self, float x, float y, variable_list) -> list[float] | None:
        """Returns the values of a set of variables at a specific pixel position.

        The AOIs are searched in order; the first one holding the position gives the values.

        Args:
            x: The pixel x coordinate.
            y: The pixel y coordinate.
            variable_list: A list or tuple of variable names.

        Returns:
            One value per name, or None when no AOI can give the values."""
        self._NefDataSet__check_thisptr()
        for aoi in self:
            found = aoi.lookup_variables(x, y, variable_list)
            if found is not None:
                return found
        return None

    def __getitem__(self, key):
        # Mapping subscript and sequence item alike: the key becomes a 32-bit
        # integer (a float is truncated) and names an AOI. No length and no
        # iterator of its own: iteration asks for items 0, 1, ... until data()
        # raises IndexError.
        return self.data(_subscript_index(key))


cdef inline qd.NefData* _aoi_at(NefDataSet data_set, int32_t n) except NULL:
    # AOI n at its point of use. Python code run earlier in the call (a
    # value conversion, a slice of a caller's sequence) may have loaded other
    # content with fewer AOIs, so the index is checked against the AOIs held
    # now, with data()'s error.
    cdef qd.NefData* aoi = data_set.thisptr.data(n)
    if aoi == NULL:
        raise _index_error(n, data_set.thisptr.numData())
    return aoi
