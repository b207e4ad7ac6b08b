# ProjectFile: a Nef-3D project archive (".y3d", a zip archive whose member
# "project.xml" holds the project XML). The parsed tree is kept in memory and
# edited in place; only save_project writes to disk.

# Containers of the file lists, in the order readers look at them.
cdef tuple _PROJECT_CONTAINER_TAGS = ("files", "files_3d", "files_2d")
cdef tuple _STARTPOINT_TAGS = ("startpoint", "startpoint_3d", "startpoint_2d")

# A project XML holds file lists, polygons, start points and a calibration: a
# few megabytes at most. Anything this large is refused before it is read.
cdef Py_ssize_t _PROJECT_XML_MAX_BYTES = 64 * 1024 * 1024

cdef Py_ssize_t _COPY_CHUNK_BYTES = 1024 * 1024


cdef object _project_xml_parser():
    # Project files come from elsewhere: never fetch anything over the network
    # and never pull external entities (files, URLs) into the tree. Internal
    # entities are harmless and stay expanded where lxml can tell them apart.
    resolve = "internal" if etree.LXML_VERSION >= (5, 0) else False
    return etree.XMLParser(remove_blank_text=True, resolve_entities=resolve,
                           no_network=True, load_dtd=False)


cdef object _parse_project_xml(object archive):
    info = archive.getinfo("project.xml")
    if info.file_size > _PROJECT_XML_MAX_BYTES:
        raise ValueError("project.xml is too large (%d bytes)" % info.file_size)
    parser = _project_xml_parser()
    with archive.open(info, "r") as member:
        data = member.read(_PROJECT_XML_MAX_BYTES + 1)
    if len(data) > _PROJECT_XML_MAX_BYTES:
        raise ValueError("project.xml is too large")
    root = etree.fromstring(data, parser)
    # An entity reference left in the tree is one the parser would not
    # resolve (an external one): refuse the document rather than drop text.
    for entity in root.iter(etree.Entity):
        raise ValueError("project.xml refers to the unresolved entity " + str(entity))
    return root


cdef object _read_project_xml(path):
    # The parsed project XML of the archive at path. Opened as a regular file
    # first: zipfile would wait forever on a FIFO named like a project.
    with _open_regular_file(path) as stream, PyZipFile(stream, "r") as archive:
        return _parse_project_xml(archive)


cdef object _writable_container(object root):
    # Writers use files_3d, else files, else a new files_3d; never files_2d.
    container = root.find("files_3d")
    if container is None:
        container = root.find("files")
    if container is None:
        container = etree.SubElement(root, "files_3d")
        container.set("lri", "files")
    return container


cdef list _container_entries(object root, str tag):
    entries = []
    for container_tag in _PROJECT_CONTAINER_TAGS:
        container = root.find(container_tag)
        if container is None:
            continue
        for element in container.xpath("./" + tag):
            entries.append("".join(element.itertext()))
    return entries


cdef _replace_container_entries(object root, str tag, list values):
    container = _writable_container(root)
    if container.find(tag) is not None:
        for element in container.findall(tag):
            container.remove(element)
    for value in values:
        # Text first: an entry the XML library refuses leaves no empty element.
        element = etree.Element(tag)
        element.text = value
        container.append(element)


cdef object _find_or_add_projectaois(object root):
    projectaois = root.find("projectaois")
    if projectaois is None:
        projectaois = etree.SubElement(root, "projectaois")
        projectaois.set("lri", "projectaois")
    return projectaois


cdef str _coordinate_text(object values):
    return " ".join(["{}".format(value) for value in values])


cdef list _parse_coordinate_text(list texts):
    # First text node only; a missing one is an IndexError for the caller.
    return [float(piece) for piece in texts[0].split()]


cdef _check_guess_pair(object value, str name):
    if not isinstance(value, (list, tuple)):
        raise TypeError(name + " must be a tuple or list of size 2")
    if len(value) != 2:
        raise ValueError(name + " must be a tuple or list of size 2")
    for item in value:
        if not isinstance(item, (float, int)):
            raise TypeError(name + " coordinates must be numbers")


cdef object _create_sibling_file(str target):
    # A new, exclusively created file next to target (same folder, so the
    # final rename stays on one file system). The process umask applies, as
    # it would to a file written in place.
    folder = os.path.dirname(os.path.abspath(target))
    base = os.path.basename(target)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0)
    for _ in range(100):
        path = os.path.join(folder, "." + base + "." + os.urandom(6).hex() + ".tmp")
        try:
            fd = os.open(path, flags, 0o666)
        except FileExistsError:
            continue
        return path, fd
    raise FileExistsError("Could not create a temporary file next to " + target)


cdef _carry_archive_members(object source, object archive):
    # Members of the project's own archive other than project.xml (the analog
    # data CSV and whatever else the application stores there) go into the new
    # archive unchanged, streamed so that large members are never held whole.
    import zipfile
    if not isinstance(source, str):
        return
    try:
        stream = _open_regular_file(source)
    except (OSError, ValueError):
        # No regular file of that name (or a NUL in it): nothing to keep. A
        # project file that is there but cannot be read fails the save
        # instead: its members would be dropped without a word.
        if os.path.isfile(source):
            raise
        return
    with stream:
        try:
            original = PyZipFile(stream, "r")
        except zipfile.BadZipFile:
            # Not an archive: it holds nothing to keep.
            return
        with original:
            _copy_members(original, archive)


cdef _copy_members(object original, object archive):
    # Every member but project.xml, with its name, date, compression,
    # comment and attributes.
    import zipfile
    for info in original.infolist():
        if info.filename == "project.xml":
            continue
        copy = zipfile.ZipInfo(info.filename, info.date_time)
        copy.compress_type = info.compress_type
        copy.comment = info.comment
        copy.create_system = info.create_system
        copy.external_attr = info.external_attr
        # Known size up front: the writer picks the zip64 layout from it.
        copy.file_size = info.file_size
        with original.open(info, "r") as src, archive.open(copy, "w") as dst:
            while True:
                chunk = src.read(_COPY_CHUNK_BYTES)
                if not chunk:
                    break
                dst.write(chunk)


cdef _write_project_archive(str target, str text, object source):
    # Whole archive or nothing: build it in a temporary file beside the target
    # and rename it over the target only once it is complete and on disk.
    if os.path.islink(target):
        target = os.path.realpath(target)
    # Only a regular file is replaced: renaming over a FIFO or a device node
    # would silently take its place.
    if os.path.exists(target) and not os.path.isfile(target):
        raise OSError("Cannot replace " + target + ": not a regular file")
    path, fd = _create_sibling_file(target)
    try:
        with os.fdopen(fd, "wb") as stream:
            with ZipFile(stream, "w") as archive:
                archive.writestr("project.xml", text)
                _carry_archive_members(source, archive)
            stream.flush()
            os.fsync(stream.fileno())
        if os.path.isfile(target):
            try:
                os.chmod(path, os.stat(target).st_mode & 0o7777)
            except OSError:
                pass
        os.replace(path, target)
    except BaseException:
        try:
            os.remove(path)
        except OSError:
            pass
        raise


class ProjectFile:
    """Implements reading and writing some basic components of a Nef-3D project."""

    root: etree._Element | None
    project_file: str | None
    startpoint_list: list[str] | None

    def __init__(self, source: str | None = None) -> None:
        """Initializes the instance from a supported source.

        A source that does not exist yet gives a new project that lives in memory until
        save_project is called.

        Args:
            source: The path of a Nef-3D project file (.y3d) or None for an empty object."""
        self.root = None
        self.project_file = None
        self.startpoint_list = None
        if source is None:
            return
        if not _is_project_name(source):
            raise ValueError(source + " is not a valid Nef3D project file.")
        if os.path.exists(source):
            self.load(source)
        else:
            self.create_project_file(source)

    def reset(self) -> None:
        """Resets the state of the object."""
        self.root = None
        self.project_file = None
        self.startpoint_list = None

    def is_empty(self) -> bool:
        """Checks if the object is initialized.

        Returns:
            True when no project is held."""
        return self.root is None

    def create_project_file(self, file_name: str, project_directory: str | None = None) -> None:
        """Creates a new project file.

        The file is only created in memory. Call save_project to save it.

        Args:
            file_name: The project file name. ".y3d" is appended when it has no extension.
            project_directory: The project directory. Defaults to the directory of file_name."""
        self.reset()
        self.set_project_file_name(file_name)
        root = etree.Element("project")
        root.set("structure_version", "3")
        root.set("activeWorkspace", "main")
        if project_directory is not None:
            root.set("dir", project_directory)
        else:
            root.set("dir", os.path.dirname(os.path.abspath(file_name)))
        self.root = root

    def set_project_file_name(self, file_name: str) -> None:
        """Sets the project file name.

        Args:
            file_name: The project file name. ".y3d" is appended when it has no extension."""
        name = file_name + ".y3d" if os.path.splitext(file_name)[1] == "" else file_name
        if not _is_project_name(name):
            raise ValueError(file_name + " is not a valid Nef3D project file.")
        self.project_file = name

    def load(self, source: str) -> None:
        """Loads a project from a Nef-3D project file.

        Args:
            source: The path of the project file (.y3d)."""
        self.reset()
        if not _is_project_name(source):
            raise ValueError(source + " is not a valid Nef3D project file.")
        try:
            self.root = _read_project_xml(source)
            self.project_file = source
        except Exception:
            raise ValueError("Could not process " + source)

    def save_project(self, file_name: str | None = None) -> None:
        """Saves the project file

        The archive is written completely before it replaces an existing file of that name.
        The project file name held by the object does not change.

        Args:
            file_name: The target file name. Defaults to the project file name; ".y3d" is
                appended when the name does not end with it."""
        if self.is_empty():
            raise AttributeError("ProjectFile is not initialized")
        if self.project_file is None:
            raise AttributeError("ProjectFile is not initialized")
        target: str = file_name if file_name is not None else self.project_file
        if not target.endswith(".y3d"):
            target = target + ".y3d"
        data = etree.tostring(self.root, encoding="utf-8", xml_declaration=True,
                              pretty_print=True, doctype="<!DOCTYPE prjx>")
        _write_project_archive(target, data.decode("utf-8"), self.project_file)

    def get_data_files(self) -> list[str]:
        """Returns the list of data files.

        Returns:
            The data files of all file-list containers of the project."""
        if self.is_empty():
            raise AttributeError("ProjectFile is not initialized")
        return _container_entries(self.root, "datafile")

    def set_data_files(self, data_files: list[str]) -> None:
        """Sets the list of data files.

        Args:
            data_files: The data file names."""
        if self.is_empty():
            raise AttributeError("ProjectFile is not initialized")
        _replace_container_entries(self.root, "datafile", data_files)

    def get_deformed_images(self) -> list[str]:
        """Returns the list of deformed images.

        Returns:
            The deformed images of all file-list containers of the project."""
        if self.is_empty():
            raise AttributeError("ProjectFile is not initialized")
        return _container_entries(self.root, "deformed")

    def set_deformed_images(self, deformed_images: list[str]) -> None:
        """Sets the list of deformed images.

        Args:
            deformed_images: The deformed image names."""
        if self.is_empty():
            raise AttributeError("ProjectFile is not initialized")
        _replace_container_entries(self.root, "deformed", deformed_images)

    def get_reference_image(self) -> str | None:
        """Returns the reference image.

        Returns:
            The reference image name or None when the project has none."""
        if self.is_empty():
            raise AttributeError("ProjectFile is not initialized")
        for tag in _PROJECT_CONTAINER_TAGS:
            if self.root.find(tag + "/reference") is not None:
                return str(self.root.xpath("//" + tag + "/reference/text()")[0])
        return None

    def set_reference_image(self, reference_image: str) -> None:
        """Sets the reference image.

        Args:
            reference_image: The reference image name."""
        if self.is_empty():
            raise AttributeError("ProjectFile is not initialized")
        container = _writable_container(self.root)
        reference = container.find("reference")
        if reference is None:
            reference = etree.SubElement(container, "reference")
        reference.text = reference_image

    def get_project_calibration(self) -> ProjectCalibration:
        """Returns the project calibration.

        Returns:
            A new ProjectCalibration read from the project."""
        if self.is_empty():
            raise AttributeError("ProjectFile is not initialized")
        calibration = ProjectCalibration()
        calibration.read_calibration(self.root)
        return calibration

    def set_project_calibration(self, project_calibration: ProjectCalibration) -> None:
        """Sets the project calibration.

        Args:
            project_calibration: The calibration to store in the project."""
        if self.is_empty():
            raise AttributeError("ProjectFile is not initialized")
        project_calibration.write_calibration(self.root)

    def get_startpoints(self) -> list[str]:
        """Returns the list of startpoints.

        Returns:
            The names of the project's startpoints."""
        if self.is_empty():
            raise AttributeError("ProjectFile is not initialized")
        startpoints: list = self.startpoint_list
        if startpoints is None:
            # Stored before it is filled: the same list object is handed out on every call.
            startpoints = []
            self.startpoint_list = startpoints
            for tag in _STARTPOINT_TAGS:
                if self.root.find("projectaois/" + tag) is not None:
                    for element in self.root.xpath("//projectaois/" + tag):
                        startpoints.append(element.get("lri"))
        return startpoints

    def add_startpoint(self) -> str:
        """Adds a new startpoint.

        The name is only reserved; the startpoint is written to the project by
        set_startpoint_guess.

        Returns:
            The name of the new startpoint."""
        if self.is_empty():
            raise AttributeError("ProjectFile is not initialized")
        if self.startpoint_list is None:
            self.get_startpoints()
        if self.startpoint_list is None:
            raise AttributeError("startpoint list should not be None at this point")
        names = self.startpoint_list
        # New names follow the style of the project's first startpoint.
        base = "startpoint_3d"
        if len(names) > 0 and "startpoint_3d" not in names[0]:
            base = "startpoint"
        name = base
        n = 0
        while name in names:
            name = base + "_" + str(n)
            n += 1
        names.append(name)
        return name

    def set_startpoint_guess(self, start_point: str, image_name: str,
                             position: tuple[float, float] | list[float, float],
                             du: tuple[float, float] | list[float, float],
                             dv: tuple[float, float] | list[float, float]) -> None:
        """Sets a startpoint guess for the image

        Args:
            start_point: The startpoint name, as returned by get_startpoints or add_startpoint.
            image_name: The image for the guess.
            position: The position of the guess in the image coordinates as a tuple or list.
            du: The u derivative as a tuple or list
            dv: The v derivative as a tuple or list"""
        if self.is_empty():
            raise AttributeError("ProjectFile is not initialized")
        _check_guess_pair(position, "position")
        _check_guess_pair(du, "du")
        _check_guess_pair(dv, "dv")
        reference_image = self.get_reference_image()
        if reference_image is None:
            raise AttributeError("The project does not have a reference image")
        if self.startpoint_list is None:
            self.get_startpoints()
        if self.startpoint_list is None:
            raise AttributeError("startpoint list should not be None at this point")
        if start_point not in self.startpoint_list:
            raise AttributeError("The startpoint is not in the project. Use add_startpoint first")
        root = self.root
        if "dir" not in root.keys():
            raise ValueError("Project does not contain directory parameter.")
        reference_path = os.path.join(root.get("dir"), reference_image)

        projectaois = _find_or_add_projectaois(root)
        element = None
        for tag in _STARTPOINT_TAGS:
            if projectaois.find(tag) is not None:
                for candidate in projectaois.findall(tag):
                    if candidate.get("lri") == start_point:
                        element = candidate
                        break
        if element is None:
            element = etree.SubElement(projectaois, "startpoint")
            element.set("lri", start_point)
            element.set("ref_img", reference_path)

        guess = None
        if element.find("guess") is not None:
            for candidate in element.findall("guess"):
                if candidate.get("img") == image_name:
                    guess = candidate
        if guess is None:
            guess = etree.SubElement(element, "guess")
            guess.set("img", image_name)
        guess.set("score", "-1")
        guess.set("type", "ref" if image_name == reference_image else "user")
        guess.text = " ".join([format(value, "") for value in
                               (position[0], position[1], du[0], du[1], dv[0], dv[1])])

    def get_aoi_polygon_masks(self) -> list[AOIPolygon]:
        """Returns the list of AOIPolygon masks.

        Returns:
            The polygons of all polygon masks of the project, oldest mask first."""
        if self.is_empty():
            raise AttributeError("ProjectFile is not initialized")
        masks = []
        if self.root.find("projectaois/aoinode/polygonmask/polygon") is None:
            return masks
        for polygon in self.root.xpath("//projectaois/aoinode/polygonmask/polygon"):
            mask = AOIPolygon()
            mask.set_subset_size(int(polygon.get("subsetsize")))
            mask.set_step_size(int(polygon.get("stepsize")))
            mask.set_outline(_parse_coordinate_text(polygon.xpath("./outline/text()")))
            if polygon.find("cutout") is not None:
                for cutout in polygon.xpath("./cutout"):
                    mask.add_cutout(_parse_coordinate_text(cutout.xpath("./text()")))
            masks.append(mask)
        return masks

    def set_aoi_polygon_masks(self, masks: list[AOIPolygon], width: int, height: int) -> None:
        """Sets the AOIPolygon masks

        Adds one polygon mask over the reference image holding the given polygons; earlier
        masks are kept.

        Args:
            masks: The AOI polygons.
            width: The image width.
            height: The image height."""
        if self.is_empty():
            raise AttributeError("ProjectFile is not initialized")
        if self.get_reference_image() is None:
            raise AttributeError("The project does not have a reference image")
        projectaois = _find_or_add_projectaois(self.root)
        aoinode = projectaois.find("aoinode")
        if aoinode is None:
            aoinode = etree.SubElement(projectaois, "aoinode")
            aoinode.set("lri", "aoinode")
            aoinode.set("img", self.get_reference_image())
        polygonmask = etree.SubElement(aoinode, "polygonmask")
        polygonmask.set("lri", "polygonmask")
        polygonmask.set("height", str(height))
        polygonmask.set("width", str(width))
        for item in masks:
            if item.outline is None:
                continue
            polygon = etree.SubElement(polygonmask, "polygon")
            polygon.set("stepsize", str(item.step_size))
            polygon.set("height", "7")
            polygon.set("selected", "false")
            polygon.set("subsetsize", str(item.subset_size))
            etree.SubElement(polygon, "outline").text = _coordinate_text(item.outline)
            for cutout in item.cutouts:
                etree.SubElement(polygon, "cutout").text = _coordinate_text(cutout)

    def get_analog_data_csv(self) -> dict | None:
        """Returns the analog data csv as a dictionary.

        The key "header" holds the list of column names; every column name is a key whose
        value is the list of that column's values, in row order.

        Returns:
            The columns of the analog data csv or None when the project references none."""
        if self.is_empty():
            raise AttributeError("ProjectFile is not initialized")
        if self.project_file is None:
            raise AttributeError("Project file is not initialized")
        location = None
        for tag in _PROJECT_CONTAINER_TAGS:
            if self.root.find(tag + "/csvfile") is None:
                continue
            for element in self.root.xpath("//" + tag + "/csvfile"):
                if "type" in element.keys() and element.get("type") == "imgrab":
                    location = str(element.xpath("./text()")[0])
                    break
        if location is None:
            return None
        member = "pfs" + location[4:] if location.startswith("prj:") else location
        result = {}
        try:
            with _open_regular_file(self.project_file) as archive_file, PyZipFile(archive_file, "r") as archive:
                with archive.open(member, "r") as stream:
                    with TextIOWrapper(stream, "utf-8") as text:
                        reader = csv.DictReader(text)
                        fieldnames = reader.fieldnames
                        if fieldnames is None:
                            raise AttributeError("Expected the csv to have a header")
                        result["header"] = fieldnames
                        for name in fieldnames:
                            result[name] = []
                        for record in reader:
                            for name in fieldnames:
                                result[name].append(record[name])
                        return result
        except Exception:
            raise ValueError("Could not process " + self.project_file)
