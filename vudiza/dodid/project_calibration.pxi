# ProjectCalibration: the stereo calibration of a Nef-3D project, held as a
# core quarn::Calibration3D that the object owns. It is read from and written
# to the project XML's calibration element (calibration_xml.pxi) and answers
# projection, ray, triangulation and camera-matrix queries.

include "calibration_xml.pxi"


cdef inline int _check_stereo_camera_id(int camera_id) except -1:
    if camera_id != 0 and camera_id != 1:
        raise ValueError("camera_id should be either 0 or 1.")
    return 0


cdef inline int _check_position(object position, Py_ssize_t size) except -1:
    if not isinstance(position, (list, tuple)):
        raise TypeError("Expected array or tuple.")
    if len(position) != size:
        raise ValueError("Position size should be " + str(size) + ".")
    return 0


cdef object _pinhole_coefficients(ProjectCalibration owner, int camera_id, int kind):
    # kind 0 radial, 1 tangential, 2 prismatic.
    _check_stereo_camera_id(camera_id)
    cdef qc.Camera camera = _held_calibration(owner).getCamera(camera_id)
    if camera.type != qc.CameraPinhole:
        raise AttributeError("This is only valid for pinhole camera models.")
    cdef const double* source
    cdef int count, capacity
    if kind == 0:
        source = camera.radial
        count = camera.r
        capacity = 3
    elif kind == 1:
        source = camera.tangential
        count = camera.t
        capacity = 4
    else:
        source = camera.prismatic
        count = camera.p
        capacity = 4
    # The reader keeps the counts in range; never read past the array.
    count = max(0, min(count, capacity))
    result = np.empty(count)
    if count > 0:
        memcpy(cnp.PyArray_DATA(<cnp.ndarray>result), source, count * sizeof(double))
    return result


cdef class ProjectCalibration:
    """Holds a Nef-3D project's calibration data."""

    # Null while the object holds no calibration; read_calibration replaces
    # it. Every use goes through _held_calibration at the point of use.
    cdef qc.Calibration3D* thisptr

    def __cinit__(self, project=None):
        self.thisptr = NULL
        if project is None:
            return
        if not os.path.exists(project):
            raise FileNotFoundError("Cannot find {}.".format(project))
        if not _is_project_name(project):
            raise ValueError("{} is not a valid Nef3D project file.".format(project))
        try:
            self.read_calibration(_read_project_xml(project))
        except Exception:
            raise ValueError("Could not process {}".format(project))

    def __dealloc__(self):
        _drop_calibration(self)

    def __check_thisptr(self):
        # Stored as _ProjectCalibration__check_thisptr; the queries call it
        # through the object, so a subclass's override runs. An override
        # cannot let a query reach a missing calibration: the pointer itself
        # is checked again where it is used.
        if self.thisptr == NULL:
            raise ValueError(_not_initialized(self))

    def read_calibration(self, project_file) -> None:
        """Reads the project calibration from an xml etree object 

        Any calibration held before is replaced. When the tree cannot be read the
        object is left without a calibration.

        Args:
            project_file: The project file as an xml.etree.Element"""
        if not isinstance(project_file, etree._Element):
            raise TypeError("The project_file must be an xml.etree.Element")
        # The new calibration is filled on the side and installed when
        # complete, so code run by the tree (custom element classes) never
        # sees a half-read or freed calibration.
        _drop_calibration(self)
        cdef qc.Calibration3D* fresh = new qc.Calibration3D()
        try:
            _read_calibration_tree(fresh, project_file)
        except BaseException as error:
            del fresh
            if not isinstance(error, Exception):
                raise
            raise ValueError("Could not process project file")
        _drop_calibration(self)
        self.thisptr = fresh

    def write_calibration(self, project_file) -> None:
        """Writes the project calibration to an xml etree object.

        Every calibration element of the document is removed and a new one is appended
        to the given element.

        Args:
            project_file: The project file as an xml.etree Element"""
        self.__check_thisptr()
        if not isinstance(project_file, etree._Element):
            raise TypeError("The project_file must be an xml.etree.Element")
        # Written from a copy: the tree operations may run Python code.
        cdef qc.Calibration3D snapshot = _held_calibration(self)[0]
        _write_calibration_tree(&snapshot, project_file)

    def triangulate(self, position_left, position_right):
        """Triangulates a 3D point from its image coordinates

        Args:
            position_left: The image position (u, v) in camera 0, a list or tuple.
            position_right: The image position (u, v) in camera 1, a list or tuple.

        Returns:
            The world point (x, y, z) as a list when position_left is a list, else as a
            tuple; None when the point cannot be triangulated."""
        self.__check_thisptr()
        cdef qc.ImagePoint left, right
        cdef qg.Vector3 world
        if not isinstance(position_left, (list, tuple)) or not isinstance(position_right, (list, tuple)):
            raise TypeError("Expected array or tuple.")
        _check_position(position_left, 2)
        _check_position(position_right, 2)
        left.x = position_left[0]
        left.y = position_left[1]
        right.x = position_right[0]
        right.y = position_right[1]
        # The conversions may have run Python code that emptied the object
        # or replaced its calibration.
        if not _held_calibration(self).triangulate(world, left, right, NULL, NULL):
            return None
        if isinstance(position_left, list):
            return [world.x, world.y, world.z]
        return (world.x, world.y, world.z)

    def project(self, world_position):
        """Computes the projection of a 3D point into the camera coordinate systems

        Args:
            world_position: The world point (x, y, z), a list or tuple.

        Returns:
            The image points in camera 0 and camera 1, [[u0, v0], [u1, v1]] for a list and
            ((u0, v0), (u1, v1)) for a tuple; None when the point cannot be projected."""
        self.__check_thisptr()
        cdef qg.Vector3 world
        cdef qc.ImagePoint left, right
        _check_position(world_position, 3)
        world.x = world_position[0]
        world.y = world_position[1]
        world.z = world_position[2]
        # The conversions may have run Python code that emptied the object
        # or replaced its calibration.
        if not _held_calibration(self).project(world, left, right):
            return None
        if isinstance(world_position, list):
            return [[left.x, left.y], [right.x, right.y]]
        return ((left.x, left.y), (right.x, right.y))

    def ray(self, camera_id: int, pixel_position):
        """Computes the ray for a specific pixel position and camera

        The ray is given in the camera's own coordinate system.

        Args:
            camera_id: The camera, 0 or 1.
            pixel_position: The image position (u, v), a list or tuple.

        Returns:
            The ray origin and direction, [[ox, oy, oz], [dx, dy, dz]] for a list and
            ((ox, oy, oz), (dx, dy, dz)) for a tuple."""
        self.__check_thisptr()
        cdef qc.ImagePoint image
        cdef qg.Vector3 origin, direction
        _check_stereo_camera_id(camera_id)
        # The position's length may run Python code: the camera is copied after it.
        _check_position(pixel_position, 2)
        cdef qc.Camera camera = _held_calibration(self).getCamera(camera_id)
        image.x = pixel_position[0]
        image.y = pixel_position[1]
        camera.ray(image, origin, direction)
        if isinstance(pixel_position, list):
            return [[origin.x, origin.y, origin.z], [direction.x, direction.y, direction.z]]
        return ((origin.x, origin.y, origin.z), (direction.x, direction.y, direction.z))

    def camera_ids(self) -> list[int]:
        """Returns a list of all camera ids.

        Returns:
            0 and 1 (the stereo pair), then the ids of any further cameras."""
        self.__check_thisptr()
        ids = [0, 1]
        for camera_id in _held_calibration(self).cameraIds():
            ids.append(camera_id)
        return ids

    def is_complete(self) -> bool:
        """Returns whether the stereo calibration is complete. This means both
        cameras are calibrated and their extrinsics are calibrated as well.

        Returns:
            True when the stereo calibration is complete."""
        self.__check_thisptr()
        return _held_calibration(self).isComplete()

    def is_camera_complete(self, camera_id: int) -> bool:
        """Returns whether the camera with camera_id is calibrated.

        Args:
            camera_id: One of the ids camera_ids returns.

        Returns:
            True when the camera's intrinsics are known."""
        self.__check_thisptr()
        cdef int32_t id32 = camera_id
        if id32 not in self.camera_ids():
            raise ValueError("Invalid camera_id. Check camera_ids to see available camera ids.")
        return not _held_calibration(self).getCamera(id32).isIncomplete()

    def intrinsic_matrix(self, camera_id: int):
        """Returns the intrinsic matrix for the selected camera

        The skew is not part of the matrix.

        Args:
            camera_id: The camera, 0 or 1.

        Returns:
            A 3x3 float64 numpy array [[fx, 0, cx], [0, fy, cy], [0, 0, 1]]."""
        self.__check_thisptr()
        _check_stereo_camera_id(camera_id)
        cdef qc.Camera camera = _held_calibration(self).getCamera(camera_id)
        cdef double m[9]
        m[:] = [camera.fx, 0.0, camera.cx, 0.0, camera.fy, camera.cy, 0.0, 0.0, 1.0]
        return _square_matrix(m, 3)

    def extrinsic_matrix(self, camera_id: int):
        """Returns the extrinsic matrix for the selected camera

        The matrix maps world points into the camera's coordinate system.

        Args:
            camera_id: The camera, 0 or 1.

        Returns:
            A 4x4 float64 numpy array [[R, t], [0, 0, 0, 1]]."""
        self.__check_thisptr()
        _check_stereo_camera_id(camera_id)
        cdef qg.RigidTransform pose = _held_calibration(self).getTransform(camera_id)
        cdef qg.Matrix44 m
        pose.toMatrix44(m)
        return _square_matrix(m.m, 4)

    def radial_distortion(self, camera_id: int):
        """Returns the radial distrortion coefficients for the selected camera.
        Only valid for pinhole camera models

        Args:
            camera_id: The camera, 0 or 1.

        Returns:
            A float64 numpy array of the camera's r radial coefficients."""
        self.__check_thisptr()
        return _pinhole_coefficients(self, camera_id, 0)

    def tangential_distortion(self, camera_id: int):
        """Returns the tangential distrortion coefficients for the selected camera.
        Only valid for pinhole camera models

        Args:
            camera_id: The camera, 0 or 1.

        Returns:
            A float64 numpy array of the camera's t tangential coefficients."""
        self.__check_thisptr()
        return _pinhole_coefficients(self, camera_id, 1)

    def prismatic_distortion(self, camera_id: int):
        """Returns the prismatic distrortion coefficients for the selected camera.
        Only valid for pinhole camera models

        Args:
            camera_id: The camera, 0 or 1.

        Returns:
            A float64 numpy array of the camera's p prismatic coefficients."""
        self.__check_thisptr()
        return _pinhole_coefficients(self, camera_id, 2)


cdef inline qc.Calibration3D* _held_calibration(ProjectCalibration calibration) except NULL:
    # The calibration at its point of use. Python code run after the check
    # method (an override of it, a conversion, a length) may have emptied
    # the object or replaced its calibration, so it is read here, right
    # before the native call, and never kept across Python code.
    if calibration.thisptr == NULL:
        raise ValueError(_not_initialized(calibration))
    return calibration.thisptr


cdef void _drop_calibration(ProjectCalibration calibration) noexcept:
    if calibration.thisptr != NULL:
        del calibration.thisptr
        calibration.thisptr = NULL
