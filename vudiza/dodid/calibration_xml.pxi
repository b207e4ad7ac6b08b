# The calibration element of a project XML, read into and written from a core
# quarn::Calibration3D.
#
#   <calibration lri="calibration">
#     <camera id="0" type="pinhole|air|VRO">
#       <intrinsics>cx cy fx fy skew</intrinsics>
#       <distortion r="" t="" p="">11 numbers</distortion>   (pinhole)
#       <distortion ky_type="">secondary, then primary</distortion>   (VRO)
#       <orientation>ax ay az (degrees) tx ty tz</orientation>
#     </camera>
#     <magnification id="">m0 m1 m2</magnification>
#     <residualerror id="" value=""/>
#     <imap id="0|1"><spline dir="fwd|rev" nx="" ny="" tlx="" tly="" brx="" bry="">
#       <u_coeff>...</u_coeff><v_coeff>...</v_coeff></spline></imap>
#   </calibration>

from libc.stdint cimport int32_t, int64_t, uint32_t
from libcpp.vector cimport vector

cimport vudiza.dodid.quarn_calibration as qc
cimport vudiza.dodid.quarn_geometry as qg

# Degree of every image-map spline a project stores.
cdef int _SPLINE_DEGREE = 3


cdef list _xml_numbers(object element, str query):
    """The numbers of the first text node the query finds, split at white space.

    An element without text holds no numbers; every caller compares the count
    with the one it needs."""
    texts = element.xpath(query)
    if not texts:
        return []
    return [float(piece) for piece in texts[0].split()]


cdef int _read_camera(qc.Calibration3D* calibration, object element) except -1:
    cdef qc.Camera camera
    cdef qg.RigidTransform pose
    cdef vector[double] secondary
    cdef vector[double] primary
    cdef int32_t system_type
    cdef int i
    attrib = element.attrib
    if "id" not in attrib or "type" not in attrib:
        raise ValueError("The project contains an invalid camera type")
    camera_id = int(attrib["id"])
    camera.setDefaults()
    kind = attrib["type"]
    camera.type = qc.CameraPinhole if kind == "air" or kind == "pinhole" else qc.CameraVRO

    if element.find("intrinsics") is None:
        raise ValueError("Missing required intrinsics element.")
    values = _xml_numbers(element, "./intrinsics/text()")
    camera.cx = values[0]
    camera.cy = values[1]
    camera.fx = values[2]
    camera.fy = values[3]
    camera.skew = values[4]

    if element.find("distortion") is None:
        raise ValueError("Missing required distortion element.")
    distortion = element.xpath("./distortion")[0]
    dattrib = distortion.attrib
    if camera.type == qc.CameraPinhole:
        if "r" not in dattrib:
            raise ValueError("Missing radial distortion parameters number.")
        count = int(dattrib["r"])
        if count < 0 or count > 3:
            raise ValueError("Radial distortion parameters number is wrong.")
        camera.r = count
        if "t" not in dattrib:
            raise ValueError("Missing tangential distortion parameters number")
        count = int(dattrib["t"])
        if count not in (0, 2, 4):
            raise ValueError("Tangential distortion parameters number is wrong.")
        camera.t = count
        if "p" not in dattrib:
            raise ValueError("Missing prismatic distortion parameters number")
        count = int(dattrib["p"])
        if count not in (0, 2, 4):
            raise ValueError("Prismatic distortion parameters number is wrong.")
        camera.p = count
        values = _xml_numbers(distortion, "./text()")
        if len(values) != 11:
            raise ValueError("Could not read distortion parameters.")
        for i in range(3):
            camera.radial[i] = values[i]
        for i in range(4):
            camera.tangential[i] = values[3 + i]
            camera.prismatic[i] = values[7 + i]
    else:
        system_type = int(dattrib["ky_type"]) if "ky_type" in dattrib else 0
        camera.model.systemType = <uint32_t>system_type
        s = camera.model.secondaryParameterCount()
        q = camera.model.primaryParameterCount()
        values = _xml_numbers(distortion, "./text()")
        if len(values) != s + q:
            raise ValueError("Could not read distortion parameters.")
        secondary = values[:s]
        primary = values[s:]
        camera.model.setSecondaryParameters(secondary)
        camera.model.setPrimaryParameters(primary)

    if element.find("orientation") is None:
        raise ValueError("Could not read transformation parameters.")
    values = _xml_numbers(element, "./orientation/text()")
    if len(values) != 6:
        raise ValueError("Could not read transformation parameters.")
    cdef qg.Rotation rotation = qg.Rotation(values[0], values[1], values[2], qg.AngleType_Deg)
    pose = qg.RigidTransform(rotation, values[3], values[4], values[5])
    calibration.setCamera(<int32_t>camera_id, camera, pose)
    return 0


cdef int _read_spline_into(qc.ImageMap* slot, object spline) except -1:
    """Reads one spline element (both surfaces) into an image-map slot."""
    cdef qc.Spline2* u = NULL
    cdef qc.Spline2* v = NULL
    cdef vector[double] coefficients
    cdef int32_t nx32, ny32
    cdef int64_t count
    attrib = spline.attrib
    if "dir" not in attrib:
        raise ValueError("Missing direction attribute.")
    if "nx" not in attrib or "ny" not in attrib:
        raise ValueError("Missing number of coefficients for spline.")
    if "tlx" not in attrib or "tly" not in attrib:
        raise ValueError("Missing definition domain for spline.")
    if "brx" not in attrib or "bry" not in attrib:
        raise ValueError("Missing definition domain for spline.")
    if spline.find("u_coeff") is None:
        raise ValueError("Missing spline u coefficients.")
    if spline.find("v_coeff") is None:
        raise ValueError("Missing spline v coefficients.")
    nx = int(attrib["nx"])
    ny = int(attrib["ny"])
    cdef qc.SplineRegion region = qc.SplineRegion(float(attrib["tlx"]), float(attrib["tly"]),
                                                  float(attrib["brx"]), float(attrib["bry"]))
    nx32 = nx
    ny32 = ny
    # The coefficient count is worked out (in 64 bits) before any grid exists,
    # so sizes that the texts do not fill never reach an allocation. A size
    # whose grid would pass the 32-bit range calls for at least 2**33
    # numbers, 16 GiB of text, where libxml2 counts one text node's length
    # in 32 bits: such sizes never pass the comparison.
    count = qc.BSpline2.coefficientCountFor(_SPLINE_DEGREE, nx32, ny32)
    u_values = _xml_numbers(spline, "./u_coeff/text()")
    if len(u_values) != count:
        raise ValueError("Could not read horizontal spline coefficients.")
    v_values = _xml_numbers(spline, "./v_coeff/text()")
    if len(v_values) != count:
        raise ValueError("Could not read vertical spline coefficients.")
    try:
        u = new qc.Spline2(_SPLINE_DEGREE, region, nx32, ny32)
        v = new qc.Spline2(_SPLINE_DEGREE, region, nx32, ny32)
        coefficients = u_values
        if not u.setCoefficients(coefficients, 0):
            raise ValueError("Could not read horizontal spline coefficients.")
        coefficients = v_values
        if not v.setCoefficients(coefficients, 0):
            raise ValueError("Could not read vertical spline coefficients.")
        slot[0] = qc.ImageMap(u[0], v[0])
    finally:
        del u
        del v
    return 0


cdef int _read_calibration_tree(qc.Calibration3D* calibration, object root) except -1:
    # Four slots: camera 0 forward, camera 0 reverse, camera 1 forward, camera 1 reverse.
    cdef qc.ImageMap maps[4]
    cdef double error
    if root.find("calibration") is None:
        raise ValueError("The project does not contain a calibration")
    if root.find("calibration/camera") is None:
        raise ValueError("The project does not contain a valid calibration")

    for element in root.xpath("//calibration/camera"):
        _read_camera(calibration, element)

    if root.find("calibration/magnification") is not None:
        for element in root.xpath("//calibration/magnification"):
            if "id" not in element.attrib:
                raise ValueError("Missing camera id from magnification parameters.")
            camera_id = int(element.attrib["id"])
            values = _xml_numbers(element, "./text()")
            if len(values) != 3:
                raise ValueError("Could not read magnification parameters.")
            calibration.setMagnification(<int32_t>camera_id, values[0], values[1], values[2])

    if root.find("calibration/residualerror") is not None:
        for element in root.xpath("//calibration/residualerror"):
            attrib = element.attrib
            if "id" not in attrib or "value" not in attrib:
                raise ValueError("Missing attribute in residual error.")
            camera_id = int(attrib["id"])
            if camera_id < 0:
                camera_id = -1
            error = float(attrib["value"])
            # Rounded to the nearest float (IEEE): a value up to halfway
            # past the largest float, such as the text "3.4028235e+38", is
            # that float, and only beyond it infinity. The conversion is
            # defined for every double, as float has infinities.
            calibration.setResidualError(<int32_t>camera_id, <float>error)

    if root.find("calibration/imap") is not None:
        for element in root.xpath("//calibration/imap"):
            if "id" not in element.attrib:
                raise ValueError("Missing camera id of image map.")
            camera_id = int(element.attrib["id"])
            if element.find("spline") is None:
                raise ValueError("Missing required spline element.")
            for spline in element.xpath("./spline"):
                slot = (0 if camera_id == 0 else 2) + (1 if spline.attrib.get("dir") == "rev" else 0)
                _read_spline_into(&maps[slot], spline)
        calibration.setImageMaps0(maps[0], maps[1])
        calibration.setImageMaps1(maps[2], maps[3])
    return 0


cdef str _exponent_text(const double* values, Py_ssize_t count):
    return " ".join(["{:e}".format(values[i]) for i in range(count)])


cdef str _coefficient_text(const qc.Spline2& spline):
    # Eight values per line, each line opened by a line break and four
    # blanks, each value preceded by one blank.
    cdef vector[double] values
    cdef Py_ssize_t k
    values.resize(<size_t>spline.gridRows() * <size_t>spline.gridCols())
    spline.getCoefficients(values, 0)
    parts = []
    for k in range(<Py_ssize_t>values.size()):
        if k % 8 == 0:
            parts.append("\n    ")
        parts.append(" " + repr(values[k]))
    return "".join(parts)


cdef int _write_camera(qc.Calibration3D* calibration, object parent, int32_t camera_id) except -1:
    cdef qc.Camera camera = calibration.getCamera(camera_id)
    cdef double intrinsics[5]
    cdef double values[47]
    cdef Py_ssize_t n = 0
    cdef unsigned i, s, q
    cdef qg.RigidTransform pose
    if camera.isIncomplete():
        return 0
    element = etree.SubElement(parent, "camera")
    element.set("id", str(camera_id))
    element.set("type", "pinhole" if camera.type == qc.CameraPinhole else "VRO")
    intrinsics[0] = camera.cx
    intrinsics[1] = camera.cy
    intrinsics[2] = camera.fx
    intrinsics[3] = camera.fy
    intrinsics[4] = camera.skew
    etree.SubElement(element, "intrinsics").text = _exponent_text(intrinsics, 5)

    distortion = etree.SubElement(element, "distortion")
    if camera.type != qc.CameraPinhole:
        distortion.set("ky_type", str(<int32_t>camera.model.systemType))
        s = min(camera.model.secondaryParameterCount(), 11)
        q = min(camera.model.primaryParameterCount(), 36)
        for i in range(s):
            values[n] = camera.model.secondary[i]
            n += 1
        for i in range(q):
            values[n] = camera.model.primary[i]
            n += 1
    else:
        distortion.set("r", str(camera.r))
        distortion.set("t", str(camera.t))
        distortion.set("p", str(camera.p))
        for i in range(3):
            values[n] = camera.radial[i]
            n += 1
        for i in range(4):
            values[n] = camera.tangential[i]
            n += 1
        for i in range(4):
            values[n] = camera.prismatic[i]
            n += 1
    distortion.text = _exponent_text(values, n)

    pose = calibration.getTransform(camera_id)
    if pose.isUnset():
        return 0
    pose.rotation().getAngles(values, qg.AngleType_Deg)
    pose.getTranslation(values + 3)
    etree.SubElement(element, "orientation").text = _exponent_text(values, 6)
    return 0


cdef int _write_calibration_tree(qc.Calibration3D* calibration, object root) except -1:
    cdef qc.ImageMap maps[4]
    cdef double m[3]
    cdef int32_t camera_id
    cdef int i
    cdef const qc.SplineRegion* region
    for node in root.xpath("//calibration"):
        parent = node.getparent()
        if parent is not None:
            parent.remove(node)
    element = etree.SubElement(root, "calibration")
    element.set("lri", "calibration")

    _write_camera(calibration, element, 0)
    _write_camera(calibration, element, 1)
    for camera_id in calibration.cameraIds():
        _write_camera(calibration, element, camera_id)

    for camera_id in calibration.magnificationIds():
        calibration.getMagnification(camera_id, m)
        magnification = etree.SubElement(element, "magnification")
        magnification.set("id", str(camera_id))
        magnification.text = "{} {} {}".format(m[0], m[1], m[2])

    for camera_id in calibration.residualErrors():
        residual = etree.SubElement(element, "residualerror")
        residual.set("id", str(camera_id))
        residual.set("value", str(<double>calibration.getResidualError(camera_id)))

    calibration.getImageMaps0(maps[0], maps[1])
    calibration.getImageMaps1(maps[2], maps[3])
    imaps = [None, None]
    for i in range(4):
        if maps[i].isInvalid():
            continue
        if imaps[i // 2] is None:
            imaps[i // 2] = etree.SubElement(element, "imap")
            imaps[i // 2].set("id", str(i // 2))
        spline = etree.SubElement(imaps[i // 2], "spline")
        spline.set("dir", "fwd" if i % 2 == 0 else "rev")
        spline.set("nx", str(maps[i].u().nx()))
        spline.set("ny", str(maps[i].u().ny()))
        region = &maps[i].u().region()
        spline.set("tlx", str(region.tlx))
        spline.set("tly", str(region.tly))
        spline.set("brx", str(region.brx))
        spline.set("bry", str(region.bry))
        etree.SubElement(spline, "u_coeff").text = _coefficient_text(maps[i].u())
        etree.SubElement(spline, "v_coeff").text = _coefficient_text(maps[i].v())
    return 0
