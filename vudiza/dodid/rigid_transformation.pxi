# RigidTransformation: p -> R * p + t, wrapping and owning a core
# quarn::RigidTransform. Every rotation or transform handed in or out is
# copied, so no two Python objects share a core object.


cdef class RigidTransformation:
    """Implements a three dimensional rigid transformation."""

    # Set by construction and deleted only with the object, so never null
    # while Python can reach the object: no method checks it again after
    # Python code has run.
    cdef qg.RigidTransform* thisptr

    def __cinit__(self, double alpha=0, double beta=0, double gamma=0,
                  double Tx=0, double Ty=0, double Tz=0, angle_type=AngleType.Deg):
        cdef qg.AngleType unit = _to_angle_type(angle_type)
        cdef qg.Rotation rotation = qg.Rotation(alpha, beta, gamma, unit)
        self.thisptr = new qg.RigidTransform(rotation, Tx, Ty, Tz)

    def __dealloc__(self):
        if self.thisptr != NULL:
            del self.thisptr
            self.thisptr = NULL

    def __check_thisptr(self):
        # Stored as _RigidTransformation__check_thisptr; methods call it
        # through the object, so a subclass's override runs.
        if self.thisptr == NULL:
            raise ValueError(_not_initialized(self))

    def rotation(self) -> Rotation:
        """Returns the rotation for this rigid transformation.

        Returns:
            A new Rotation, independent of this transformation."""
        self.__check_thisptr()
        result = Rotation()
        (<Rotation>result).thisptr[0] = self.thisptr.rotation()
        return result

    def translation(self) -> tuple[double, double, double]:
        """Returns a tuple of the translation for this rigid transformation.

        Returns:
            A tuple (tx, ty, tz)."""
        self.__check_thisptr()
        cdef double t[3]
        self.thisptr.getTranslation(t)
        return (t[0], t[1], t[2])

    def set_rotation(self, Rotation rotation) -> None:
        """Sets the rotation for this rigid transformation.

        Args:
            rotation: A Rotation; it is copied."""
        self.__check_thisptr()
        if rotation is None:
            raise TypeError("rotation must be a Rotation object")
        self.thisptr.setRotation(rotation.thisptr[0])

    def set_translation(self, translation) -> None:
        """Sets the translation for this rigid transformation.

        Args:
            translation: A tuple or list, with a size of 3."""
        self.__check_thisptr()
        if not isinstance(translation, (list, tuple)):
            raise TypeError("translation must be a list or tuple of size 3")
        if len(translation) != 3:
            raise ValueError("Expected a vector of size 3.")
        cdef double t[3]
        _read_point(translation, t, "Translation coordinates must be numbers")
        self.thisptr.setTranslation(t[0], t[1], t[2])

    def matrix(self) -> np.ndarray:
        """Returns the 4x4 rigid transformation matrix.

        Returns:
            A new numpy array of shape (4, 4) and dtype float64: the rotation rows followed by the
            translation, and a last row 0, 0, 0, 1."""
        self.__check_thisptr()
        cdef qg.Matrix44 m
        self.thisptr.toMatrix44(m)
        return _square_matrix(m.m, 4)

    def apply(self, point):
        """Applies the rigid transformation to the point

        Args:
            point: A tuple or list, with a size of 3, or a RigidTransformation.

        Returns:
            A tuple or a list of the transformed point, or for a RigidTransformation the new
            transformation self * point (point applied first)."""
        self.__check_thisptr()
        cdef RigidTransformation other
        if isinstance(point, RigidTransformation):
            other = <RigidTransformation>point
            other._RigidTransformation__check_thisptr()
            result = RigidTransformation()
            (<RigidTransformation>result).thisptr[0] = self.thisptr[0] * other.thisptr[0]
            return result
        if not isinstance(point, (list, tuple)):
            raise TypeError("Expected a list, tuple of size 3 or RigidTransformation object.")
        if len(point) != 3:
            raise ValueError("Expected a vector of size 3.")
        cdef double p[3]
        cdef double out[3]
        _read_point(point, p, "Point coordinates must be numbers")
        self.thisptr.apply(out, p)
        return _point_result(point, out)

    def __mul__(self, point):
        """Applies the rigid transformation to the point

        Args:
            point: A tuple or list, with a size of 3.

        Returns:
            A tuple or a list of the transformed point."""
        self.__check_thisptr()
        return self.apply(point)

    def invert(self):
        """Inverts this rigid transformation."""
        self.__check_thisptr()
        self.thisptr.invert()

    def plane_fit(self, NefDataSet dataset, bool ignore_displacement=False) -> bool:
        """Computes the best plane fit for a dataset.

        On success this transformation becomes the transform into the plane's frame: x and y lie
        in the plane, z is the height above it along the upward normal, and the centroid of the
        points maps to the origin. On failure it is left unchanged.

        Args:
            dataset: The NefDataSet whose valid points (global coordinates X, Y, Z) are fitted.
            ignore_displacement: Fit the reference positions instead of the displaced ones.

        Returns:
            True when the fit succeeded."""
        self.__check_thisptr()
        if dataset is None:
            raise TypeError("Expected NefDataSet argument.")
        dataset._NefDataSet__check_thisptr()
        cdef qg.RigidTransform fitted
        if not qa.planeFit(fitted, deref(dataset.thisptr), ignore_displacement):
            return False
        self.thisptr[0] = fitted
        return True

    def from_displacement(self, NefDataSet dataset) -> tuple[bint, double]:
        """Computes the rigid transformation between the reference and deformed state of the dataset.

        The fitted transformation maps the deformed positions (X + U, Y + V, Z + W) of the valid
        points onto their reference positions (X, Y, Z) in the least-squares sense, so that
        dataset.transform(t, displacement_only=True) removes the rigid-body motion from the
        displacements. On failure this transformation is left unchanged.

        Args:
            dataset: The NefDataSet with global coordinates and displacements.

        Returns:
            A tuple (success, residual): the residual is the root-mean-square error per
            coordinate of the fit, -1.0 when no fit was made."""
        self.__check_thisptr()
        if dataset is None:
            raise TypeError("Expected NefDataSet argument.")
        dataset._NefDataSet__check_thisptr()
        cdef qg.RigidTransform fitted
        cdef double rms = -1.0
        if not qa.transformFromDisplacement(fitted, rms, deref(dataset.thisptr)):
            return (False, rms)
        self.thisptr[0] = fitted
        return (True, rms)
