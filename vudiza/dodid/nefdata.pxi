# The NefData class: one AOI of a data set.
#
# An object is either borrowed (handed out by a NefDataSet for one of its
# AOIs) or owning (a deep copy made by NefData(other) or copy()). A borrowed
# object keeps its data set alive and remembers the data set's AOI
# generation: once the data set's AOIs have been replaced (a load), the
# object reports itself as not initialised instead of touching freed memory.

cimport cython
from cython.operator cimport dereference as deref
from libc.stdint cimport int32_t, int64_t, uint64_t
from libc.string cimport memcpy
from libcpp cimport bool
from libcpp.string cimport string
from libcpp.vector cimport vector
from cpython.sequence cimport PySequence_GetSlice

cimport vudiza.dodid.quarn_data as qd
from vudiza.dodid.quarn_util cimport adviseLargeBuffer, interleaveColumns
from vudiza.dodid.quarn_data cimport NefData as CNefData
from vudiza.dodid.quarn_data cimport NefDataSet as CNefDataSet
from vudiza.dodid.quarn_search cimport AOILookup


ctypedef const float* _const_float_ptr


# Values of the last global look-up; reused so that a call does not allocate.
cdef vector[float] _global_lookup_values
cdef bint _global_lookup_busy = False


# Variables that NefDataSet.delete_variable refuses to delete.
cdef frozenset _REQUIRED_VARIABLES = frozenset(("X", "Y", "Z", "U", "V", "W", "sigma", "x", "y", "u", "v", "q", "r",
                                               "q_ref", "r_ref", "x_c", "y_c", "u_c", "v_c"))


cdef int32_t _subscript_index(object key) except? -1:
    # A subscript key as a 32-bit integer: ints and objects with __index__
    # directly, others through their integer conversion (a float is
    # truncated).
    if isinstance(key, int):
        value = key
    elif hasattr(type(key), "__index__"):
        value = key.__index__()
    elif hasattr(type(key), "__int__"):
        value = int(key)
    else:
        raise TypeError("an integer is required")
    if value < -2147483648 or value > 2147483647:
        raise OverflowError("value too large to convert to int")
    return value


cdef inline str _not_initialized(object obj):
    return "C++ object pointer for " + type(obj).__name__ + " has not been initialized properly."


cdef inline bint _is_integer(object value):
    return isinstance(value, int) or isinstance(value, np.integer)


cdef inline int32_t _variable_number(object value) except? -2:
    # A variable index given as an integer object. No AOI has more than 2^31 - 1
    # variables, so an index beyond 32 bits is simply out of range (-1) rather
    # than a conversion error.
    if value < 0 or value > 2147483647:
        return -1
    return value


cdef inline object _index_error(Py_ssize_t n, Py_ssize_t count):
    return IndexError("Index " + str(n) + " outside valid range (0, " + str(count - 1) + ")")


cdef vector[string] _encoded_names(list names) except *:
    # The UTF-8 names, encoded before any AOI pointer is taken: a str
    # subclass may run Python code when encoded.
    cdef vector[string] encoded
    for name in names:
        encoded.push_back(name.encode("utf-8"))
    return encoded


cdef int _check_unchanged_size(object owner, int64_t now, int64_t before) except -1:
    # Python code run during the call (a collection, a str subclass's hash)
    # changed the object's size after the result was sized from it.
    if now != before:
        raise RuntimeError(type(owner).__name__ + " changed size during the call")
    return 0


cdef vector[qd.NefData*] _current_aois(object owner) except *:
    # The AOIs the owner (a NefData or a NefDataSet) holds right now.
    cdef vector[qd.NefData*] aois
    cdef int32_t a
    cdef qd.NefDataSet* data_set
    if isinstance(owner, NefDataSet):
        data_set = (<NefDataSet>owner).thisptr
        for a in range(data_set.numData()):
            aois.push_back(data_set.data(a))
    else:
        aois.push_back((<NefData>owner)._aoi())
    return aois


cdef int64_t _variable_sources(const vector[qd.NefData*]& aois, const vector[string]& encoded, list names,
                               vector[vector[_const_float_ptr]]& sources) except -1:
    # The value arrays of the named variables, per AOI in name order, and the
    # AOIs' point count, summed in 64 bits (it may pass 2**31).
    cdef size_t count = aois.size()
    cdef size_t a, k
    cdef int32_t index
    sources.assign(count, vector[_const_float_ptr]())
    for k in range(encoded.size()):
        for a in range(count):
            index = aois[a].variableIndex(encoded[k])
            if index < 0:
                raise ValueError("Could not find variable " + names[k])
            sources[a].push_back(aois[a].variableData(index))
    cdef int64_t total = 0
    for a in range(count):
        total += aois[a].matrixSize()
    return total


cdef object _values_of(object owner, list names):
    # The values of the named variables of the owner's AOIs, AOI after AOI,
    # as a structured array with one float32 field per name, in order.
    #
    # numpy refuses a repeated name when the record type is made; then every
    # name is looked up before anything the size of the result is allocated.
    record = np.dtype(list(zip(names, [np.float32] * len(names))))
    cdef vector[string] encoded = _encoded_names(names)
    cdef vector[vector[_const_float_ptr]] sources
    cdef int64_t total = _variable_sources(_current_aois(owner), encoded, names, sources)
    # Not cleared: every byte of every record is written below (the fields
    # are packed float32s).
    result = np.empty(total, dtype=record)
    # Making the array may run Python code (a collection's finalizers) that
    # reloads or empties the owner: the AOIs and their arrays are taken again
    # now, when no Python code runs any more.
    cdef vector[qd.NefData*] aois = _current_aois(owner)
    _check_unchanged_size(owner, _variable_sources(aois, encoded, names, sources), total)
    cdef size_t fields = len(names)
    if fields == 0 or total == 0:
        return result
    cdef float* records = <float*>cnp.PyArray_DATA(<cnp.ndarray>result)
    adviseLargeBuffer(records, result.nbytes)  # a huge page per 2 MiB, not a page fault per 4 KiB
    cdef Py_ssize_t points
    cdef size_t a
    for a in range(aois.size()):
        points = aois[a].matrixSize()
        interleaveColumns(sources[a].data(), fields, points, records)
        records += points * fields
    return result


cdef vector[float] _float_values(object values) except *:
    # Any iterable of numbers; a numeric numpy array is converted as a
    # block instead of element by element.
    cdef vector[float] result
    cdef cnp.ndarray block
    if isinstance(values, np.ndarray) and values.ndim == 1 and values.dtype.kind in "biuf":
        block = np.ascontiguousarray(values, dtype=np.float32).reshape(-1)
        result.resize(block.shape[0])
        if block.shape[0] > 0:
            memcpy(result.data(), cnp.PyArray_DATA(block), block.shape[0] * sizeof(float))
        return result
    result = values
    return result


@cython.no_gc
cdef class NefData:
    """Holds all the data for an AOI in a NefDataSet.

    This class should be used if you want to work on a specific AOI only. In most cases, working with a
    NefDataSet is prefered since that includes and affects the whole dataset."""

    cdef CNefData* thisptr
    cdef bint _owns
    # The NefDataSet whose AOI this is (None for owning and unattached
    # objects) and its AOI generation when the AOI was handed out.
    cdef object _owner
    cdef uint64_t _generation

    def __cinit__(self, other=None, **kwargs):
        cdef NefData source
        self.thisptr = NULL
        self._owns = False
        self._owner = None
        if other and type(other) is NefData:
            source = <NefData>other
            if source._live() == NULL:
                raise ValueError(_not_initialized(source))
            self.thisptr = new CNefData(deref(source.thisptr))
            self._owns = True
        elif kwargs.get("yes_create_the_object_i_know_what_i_do"):
            pass
        else:
            raise TypeError("Instances of " + self.__class__.__name__ + " must not be created directly.")

    def __dealloc__(self):
        if self._owns and self.thisptr != NULL:
            del self.thisptr
        self.thisptr = NULL

    cdef CNefData* _live(self):
        # The AOI, or NULL when none is attached or the data set that holds
        # it has replaced its AOIs since it was handed out.
        cdef CNefDataSet* owner
        if self.thisptr == NULL or self._owner is None:
            return self.thisptr
        owner = (<NefDataSet>self._owner).thisptr
        if owner == NULL or owner.generation() != self._generation:
            return NULL
        return self.thisptr

    cdef CNefData* _aoi(self) except NULL:
        cdef CNefData* aoi = self._live()
        if aoi == NULL:
            raise ValueError(_not_initialized(self))
        return aoi

    def __check_thisptr(self):
        # Stored as _NefData__check_thisptr; methods call it through the
        # object, so a subclass's override runs. An override cannot let a
        # method reach a missing or stale AOI: _aoi() checks again at the
        # point of use.
        if self._live() == NULL:
            raise ValueError(_not_initialized(self))

    def clear(self) -> None:
        """Clears this object of all data.

        Removes all variables and the grid, and drops the search trees."""
        self._NefData__check_thisptr()
        self._aoi().clear()

    def copy(self) -> NefData:
        """Returns a copy of this.

        The copy owns its data: changes to either object do not reach the other."""
        self._NefData__check_thisptr()
        return NefData(self)

    def num_rows(self) -> int:
        """Returns the number of rows in the data matrix."""
        self._NefData__check_thisptr()
        return self._aoi().numRows()

    def num_columns(self) -> int:
        """Returns the number of columns in the data matrix."""
        self._NefData__check_thisptr()
        return self._aoi().numColumns()

    def num_variables(self) -> int:
        """Returns the number of variables in the data matrix."""
        self._NefData__check_thisptr()
        return self._aoi().numVariables()

    def matrix_size(self) -> int:
        """Returns the size of the data matrix.

        The size is the number of rows times the number of columns."""
        self._NefData__check_thisptr()
        return self._aoi().matrixSize()

    def current_data_type(self) -> KyDataSystemType:
        """Returns the type of the data.

        Type3d when the AOI holds calibrated 3-D coordinates, else Type2d."""
        self._NefData__check_thisptr()
        return KyDataSystemType(qd.quarn_aoi_data_type(deref(self._aoi())))

    def variable_name(self, int n) -> str:
        """Returns the name of a variable.

        Args:
            n: The index of the variable. An index out of range gives an empty string."""
        self._NefData__check_thisptr()
        return self._aoi().variableName(n).decode("utf-8")

    def variable_description(self, int n) -> str:
        """Returns the description of a variable.

        Args:
            n: The index of the variable. An index out of range gives an empty string."""
        self._NefData__check_thisptr()
        return self._aoi().variableDescription(n).decode("utf-8")

    def variable_type(self, int n) -> NefDataVariableType:
        """Returns the type of a variable.

        Args:
            n: The index of the variable. An index out of range gives NefDataVariableType.Unknown."""
        self._NefData__check_thisptr()
        return NefDataVariableType(self._aoi().variableType(n))

    def variable_index(self, str variable) -> int:
        """Returns the index of a variable specified by its name.

        Args:
            variable: The name of the variable.

        Returns:
            The index of the variable, or -1 when the AOI has no variable of that name."""
        self._NefData__check_thisptr()
        cdef string name = variable.encode("utf-8")
        return self._aoi().variableIndex(name)

    cdef int32_t _extreme_index(self, object variable_index) except? -2:
        cdef int32_t index
        cdef string name
        if isinstance(variable_index, str):
            name = variable_index.encode("utf-8")
            index = self._aoi().variableIndex(name)
            if index < 0:
                raise ValueError(variable_index + " is not a valid variable")
        elif _is_integer(variable_index):
            index = _variable_number(variable_index)
        else:
            raise TypeError("variable_index must be a string or an integer")
        if index < 0 or index >= self._aoi().numVariables():
            raise IndexError("Variable index out of range.")
        return index

    def find_minimum(self, variable_index) -> tuple[float, int] | tuple[None, None]:
        """Returns the minimum value and its position for a given variable in the dataset.

        Only valid points (correlation value not below 0) take part.

        Args:
            variable_index: The name or the index of the variable.

        Returns:
            The minimum value and its point index, or (None, None) when there is no valid point."""
        self._NefData__check_thisptr()
        cdef int32_t index = self._extreme_index(variable_index)
        cdef float value = 0
        cdef int32_t point = self._aoi().findMinimum(index, value)
        if point < 0:
            return (None, None)
        return (value, point)

    def find_maximum(self, variable_index) -> tuple[float, int] | tuple[None, None]:
        """Returns the maximum value and its position for a given variable in the dataset.

        Only valid points (correlation value not below 0) take part.

        Args:
            variable_index: The name or the index of the variable.

        Returns:
            The maximum value and its point index, or (None, None) when there is no valid point."""
        self._NefData__check_thisptr()
        cdef int32_t index = self._extreme_index(variable_index)
        cdef float value = 0
        cdef int32_t point = self._aoi().findMaximum(index, value)
        if point < 0:
            return (None, None)
        return (value, point)

    def value(self, int n, int variable_index) -> float:
        """Returns the value of a variable at a specific position.

        Args:
            n: The point index, from 0 to matrix_size() - 1.
            variable_index: The index of the variable."""
        self._NefData__check_thisptr()
        cdef CNefData* aoi = self._aoi()
        if n < 0 or n >= aoi.matrixSize():
            raise _index_error(n, self.matrix_size())
        aoi = self._aoi()
        if variable_index < 0 or variable_index >= aoi.numVariables():
            raise IndexError("Variable index out of range.")
        return aoi.variableData(variable_index)[n]

    def as_array(self, variables) -> np.ndarray:
        # Deprecated form of get_values: its notice is printed once per process.
        global __warn_deprecated__
        if __warn_deprecated__:
            print("DEPRECATED. Use get_values() instead.")
            __warn_deprecated__ = False
        return self.get_values(variables)

    def get_values(self, variables) -> np.ndarray:
        """Returns a numpy array of a set of variables.

        Args:
            variables: A list of variable names.

        Returns:
            A structured array of matrix_size() records with one float32 field per name, in the
            order given, filled in point order."""
        self._NefData__check_thisptr()
        if not isinstance(variables, list):
            raise TypeError("variables must be a list of strings")
        for name in variables:
            if not isinstance(name, str):
                raise TypeError("Each variable must be a string")
        return _values_of(self, list(variables))

    def values(self, int n, vector[int] variable_ids) -> list[float]:
        """Returns the values of a set of variables at a specific position.

        Args:
            n: The point index, from 0 to matrix_size() - 1.
            variable_ids: The indexes of the variables."""
        self._NefData__check_thisptr()
        cdef CNefData* aoi = self._aoi()
        if n < 0 or n >= aoi.matrixSize():
            raise _index_error(n, self.matrix_size())
        # Read into a C array first: building the Python list allocates,
        # which may run Python code (a collection) that frees the AOI.
        cdef vector[float] found
        for variable in variable_ids:
            if variable < 0 or variable >= aoi.numVariables():
                raise IndexError("Variable index out of range.")
            found.push_back(aoi.variableData(variable)[n])
        return found

    cdef int32_t _settable_index(self, object variable_index) except? -2:
        if isinstance(variable_index, str):
            return self.variable_index(variable_index)
        if _is_integer(variable_index):
            return _variable_number(variable_index)
        raise TypeError("variable_index must be a string or an integer")

    def set_value(self, int n, variable_index, float value) -> None:
        """Sets the value of a variable at a specific position.

        The search trees are not cleared: call clear_search_trees() after changing positions.

        Args:
            n: The point index, from 0 to matrix_size() - 1.
            variable_index: The name or the index of the variable.
            value: The new value (stored as a 32-bit float)."""
        self._NefData__check_thisptr()
        cdef int32_t index = self._settable_index(variable_index)
        cdef CNefData* aoi = self._aoi()
        if n < 0 or n >= aoi.matrixSize():
            raise _index_error(n, self.matrix_size())
        aoi = self._aoi()
        if index < 0 or index >= aoi.numVariables():
            raise IndexError("Variable index out of range.")
        aoi.variableData(index)[n] = value

    # The signature line is written by hand: `values` is converted in the
    # body, so that a numpy array is copied as one block.
    @cython.embedsignature(False)
    def set_values(self, variable_index, values) -> None:
        ("NefData.set_values(self, variable_index, vector[float] values) -> None\n"
         "\n"
         "Sets all the values of a variable.\n"
         "\n"
         "The search trees are not cleared: call clear_search_trees() after changing positions.\n"
         "\n"
         "Args:\n"
         "    variable_index: The name or the index of the variable.\n"
         "    values: One value per point (any iterable of numbers), stored as 32-bit floats.")
        cdef vector[float] converted = _float_values(values)
        self._NefData__check_thisptr()
        cdef int32_t index = self._settable_index(variable_index)
        cdef CNefData* aoi = self._aoi()
        if <Py_ssize_t>converted.size() != aoi.matrixSize():
            raise IndexError("Size mismatch. Matrix size is " + str(self.matrix_size())
                             + " while values are " + str(converted.size()) + ".")
        aoi = self._aoi()
        if index < 0 or index >= aoi.numVariables():
            raise IndexError("Variable index out of range.")
        # Every variable of an AOI holds one value per grid point.
        if converted.size() > 0:
            memcpy(aoi.variableData(index), converted.data(), converted.size() * sizeof(float))

    def clear_search_trees(self) -> None:
        """Clears the search trees used in at_global_xy. Call this method if you
        have edited any data of this AOI (positions, displacements or correlation values),
        so that the next look-up builds the trees again from the current values."""
        self._NefData__check_thisptr()
        (<AOILookup*>self._aoi()).clearSearchTrees()

    def at_global_xy(self, float x, float y, variable_list, bool use_tree=False) -> list[float] | None:
        """Returns the values of a set of variables at a specific global position.

        The values are interpolated linearly inside the grid cell holding the position, in
        reference (undeformed) global coordinates.

        Args:
            x: The global x coordinate.
            y: The global y coordinate.
            variable_list: A list or tuple of variable names or indexes.
            use_tree: Build a search tree on the first call and use it to speed up later searches.

        Returns:
            One value per entry of variable_list, or None when no cell holds the position."""
        global _global_lookup_busy
        self._NefData__check_thisptr()
        if not isinstance(variable_list, (list, tuple)):
            raise TypeError("variable_list must be a list or tuple")
        cdef vector[float] own
        cdef vector[float]* found = &_global_lookup_values
        cdef bint shared = not _global_lookup_busy
        if not shared:
            found = &own  # a look-up made from inside another one
        cdef int32_t index
        cdef Py_ssize_t count
        cdef list result
        cdef int32_t variable
        _global_lookup_busy = True
        try:
            index = (<AOILookup*>self._aoi()).extractGlobalPoint(x, y, False, use_tree, deref(found))
            if index < 0:
                return None
            count = found.size()
            result = []
            for item in variable_list:
                if isinstance(item, str):
                    variable = self.variable_index(item)
                elif _is_integer(item):
                    variable = _variable_number(item)
                else:
                    raise TypeError("Expected integer or string for variable")
                if variable < 0 or variable >= count:
                    raise IndexError("Variable index out of range.")
                result.append(deref(found)[variable])
            return result
        finally:
            if shared:
                _global_lookup_busy = False

    def lookup_variables(self, float x, float y, variable_list) -> list[float] | None:
        """Returns the values of a set of variables at a specific pixel position.

        The values are interpolated bilinearly inside the grid cell of the pixel coordinates
        x and y that holds the position.

        Args:
            x: The pixel x coordinate.
            y: The pixel y coordinate.
            variable_list: A list or tuple of variable names.

        Returns:
            One value per name, or None when the position or a name cannot be looked up."""
        self._NefData__check_thisptr()
        if not isinstance(variable_list, (list, tuple)):
            raise TypeError("variable_list must be a list or tuple")
        cdef vector[string] names
        for item in variable_list:
            if not isinstance(item, str):
                raise TypeError("Each variable in variable_list must be a string")
        for item in variable_list:
            names.push_back(item.encode("utf-8"))
        cdef vector[float] found
        if not (<AOILookup*>self._aoi()).lookupVariables(x, y, names, found):
            return None
        return found


cdef NefData _borrowed_aoi(object owner, CNefData* aoi, uint64_t generation):
    # The NefData a data set hands out for one of its AOIs.
    cdef NefData obj = NefData(yes_create_the_object_i_know_what_i_do=True)
    obj.thisptr = aoi
    obj._owner = owner
    obj._generation = generation
    return obj
