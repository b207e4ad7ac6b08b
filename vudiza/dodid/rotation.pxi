# Rotation: a three-dimensional rotation from Cardan-Bryant angles, wrapping
# and owning a core quarn::Rotation.

cimport vudiza.dodid.quarn_geometry as qg


# The unit reaches the core as the integer of `angle_type.value`. An int is
# taken as it is, another object through its integer conversion (a float
# value is truncated, a string refused with TypeError); a value beyond 32 bits
# raises the OverflowError of the enum conversion. The value is not checked
# against the members: 1 means degrees and everything else radians.
cdef qg.AngleType _to_angle_type(angle_type) except? <qg.AngleType>-1:
    cdef qg.AngleType unit = angle_type.value
    return unit


cdef object _point_result(point, double* out):
    """The three values as the kind of sequence the point came in."""
    if isinstance(point, list):
        return [out[0], out[1], out[2]]
    return (out[0], out[1], out[2])


cdef int _read_point(point, double* p, str message) except -1:
    """Copies three numbers after checking each is a float or an int."""
    for i in range(3):
        if not isinstance(point[i], (float, int)):
            raise TypeError(message)
    for i in range(3):
        p[i] = point[i]
    return 0


cdef object _square_matrix(const double* values, int n):
    """A new n x n float64 array of the n * n values, row after row. Copied
    in C: a typed memoryview here would bring Cython's whole memoryview
    support into the module for a few small matrices."""
    result = np.empty((n, n))
    memcpy(cnp.PyArray_DATA(<cnp.ndarray>result), values, n * n * sizeof(double))
    return result


cdef class Rotation:
    """Implements a three dimensional rotation."""

    # Set by construction and deleted only with the object, so never null
    # while Python can reach the object: no method checks it again after
    # Python code has run.
    cdef qg.Rotation* thisptr

    def __cinit__(self, double alpha=0, double beta=0, double gamma=0, angle_type=AngleType.Deg):
        cdef qg.AngleType unit = _to_angle_type(angle_type)
        self.thisptr = new qg.Rotation(alpha, beta, gamma, unit)

    def __dealloc__(self):
        if self.thisptr != NULL:
            del self.thisptr
            self.thisptr = NULL

    def __check_thisptr(self):
        # Stored as _Rotation__check_thisptr; methods call it through the
        # object, so a subclass's override runs.
        if self.thisptr == NULL:
            raise ValueError(_not_initialized(self))

    # Cython keeps return annotations as strings in __annotations__ and also
    # checks a `tuple[...]` result to be a tuple.
    def angles(self, angle_type=AngleType.Deg) -> tuple[double, double, double]:
        """Get the angles of the rotation object.

        Returns the Cardan-Bryant angles alpha, beta and gamma (rotations around x, y and z).

        Args:
            angle_type: The unit of the angles (AngleType.Deg or AngleType.Rad).

        Returns:
            A tuple (alpha, beta, gamma)."""
        self.__check_thisptr()
        cdef qg.AngleType unit = _to_angle_type(angle_type)
        cdef double a[3]
        self.thisptr.getAngles(a, unit)
        return (a[0], a[1], a[2])

    def set_angles(self, double alpha=0, double beta=0, double gamma=0, angle_type=AngleType.Deg) -> None:
        """Sets the rotation angles.

        The rotation matrix is Rz(gamma) * Ry(beta) * Rx(alpha).

        Args:
            alpha: The rotation around the x axis.
            beta: The rotation around the y axis.
            gamma: The rotation around the z axis.
            angle_type: The unit of the angles (AngleType.Deg or AngleType.Rad)."""
        self.__check_thisptr()
        cdef qg.AngleType unit = _to_angle_type(angle_type)
        self.thisptr.setAngles(alpha, beta, gamma, unit)

    def matrix(self) -> np.ndarray:
        """Returns the 3x3 rotation matrix.

        Returns:
            A new numpy array of shape (3, 3) and dtype float64."""
        self.__check_thisptr()
        cdef double m[9]
        self.thisptr.getMatrix(m)
        return _square_matrix(m, 3)

    def set_matrix(self, mat) -> None:
        """Sets the rotation using a 3x3 rotation matrix.

        The matrix is stored as given; it is not tested for being a rotation.

        Args:
            mat: A numpy array of shape (3, 3)."""
        self.__check_thisptr()
        if not isinstance(mat, np.ndarray):
            raise TypeError("Expected a 3x3 numpy array.")
        if mat.shape != (3, 3):
            raise ValueError("Expected a 3x3 numpy array.")
        if mat.dtype != np.float32 and mat.dtype != np.float64:
            mat = mat.astype(np.float64)
        cdef double m[9]
        for i in range(3):
            for j in range(3):
                m[i * 3 + j] = float(mat[i, j])
        self.thisptr.setMatrix(m)

    def load_identity(self) -> None:
        """Sets the rotation to identity."""
        self.__check_thisptr()
        self.thisptr.setIdentity()

    def apply(self, point) -> tuple[double, double, double] | list[double]:
        """Applies the rotation to the point

        Args:
            point: A tuple or list, with a size of 3.

        Returns:
            A tuple or a list of the rotated point."""
        self.__check_thisptr()
        if not isinstance(point, (list, tuple)):
            raise TypeError("Expected a list or tuple of size 3.")
        if len(point) != 3:
            raise ValueError("Expected a vector of size 3.")
        cdef double p[3]
        cdef double out[3]
        _read_point(point, p, "Point coordinates must be numbers")
        self.thisptr.apply(out, p)
        return _point_result(point, out)

    def __mul__(self, point):
        """Applies the rotation to the point

        Args:
            point: A tuple or list, with a size of 3.

        Returns:
            A tuple or a list of the rotated point."""
        self.__check_thisptr()
        return self.apply(point)
