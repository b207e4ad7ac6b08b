# NefDataSetReader: the sorted names of the data sets of one source (a
# directory of data files, an HDF5 file, a project archive, data files or a
# glob pattern). Only names are held; each data set is loaded on request.

# File types a source scan keeps (exact, case-sensitive extensions).
cdef tuple _READER_SOURCE_EXTENSIONS = (".y3d", ".y2d", ".h5", ".out")


cdef list _scan_source_entries(object source):
    cdef list entries = []
    for entry in source:
        # A non-text entry would reach os.stat as a file descriptor number
        # or fail deep inside glob; refuse it plainly instead.
        if not isinstance(entry, str):
            raise TypeError("A source entry must be a str, not " + type(entry).__name__)
        if os.path.isfile(entry):
            if os.path.splitext(entry)[1] in _READER_SOURCE_EXTENSIONS:
                entries.append(entry)
        elif os.path.isdir(entry):
            entries.append(entry)
        else:
            for match in glob.glob(entry):
                # Only files and folders: a FIFO, a device or a broken link
                # that matches holds no data set, and reading a FIFO would
                # wait for a writer.
                if os.path.splitext(match)[1] in _READER_SOURCE_EXTENSIONS and (
                        os.path.isfile(match) or os.path.isdir(match)):
                    entries.append(match)
    return entries


class NefDataSetReader:
    """Holds a set of NefDataSet from a source.

    Supported sources are directories with out files, HDF5 files, project files and glob patterns.
    For a project file the source becomes the directory or HDF5 file that holds the data. The class
    is iterable over all NefDataSet in the source."""

    out_directory: str | None
    h5_file_path: str | None
    dataset_list: list[str]

    def __init__(self, source: str | list[str] | tuple[str]) -> None:
        """Initializes the instance from a supported source.

        Args:
            source: A valid source of NefDataSet."""
        self._reset()
        if isinstance(source, str):
            source = [source]
        entries = _scan_source_entries(source)
        if len(entries) == 1:
            path = os.path.abspath(entries[0])
            extension = os.path.splitext(path)[1]
            if os.path.isdir(path):
                self.load_from_directory(path)
            elif extension == ".y3d" or extension == ".y2d":
                self.load_from_project(path)
            elif extension == ".h5":
                self.load_from_hdf5(path)
            elif extension == ".out":
                self.dataset_list.append(path)
            else:
                raise NameError("Unknown file type: " + path)
        elif len(entries) > 1:
            # Several entries name their data sets directly, as written.
            self.out_directory = os.path.dirname(entries[0])
            self.dataset_list = entries
            self.dataset_list.sort()
        else:
            raise ValueError("Cannot find any valid files")

    def __getitem__(self, idx: int) -> NefDataSet:
        if idx >= len(self.dataset_list):
            raise IndexError
        return self.dataset(self.dataset_list[idx])

    def _reset(self) -> None:
        self.out_directory = None
        self.h5_file_path = None
        self.dataset_list = []

    def get_data_source(self) -> str | None:
        """Returns the dataset source.

        Returns:
            The HDF5 file or the directory of the source, the only data file of a single-file
            source, or None."""
        if self.h5_file_path:
            return self.h5_file_path
        if self.out_directory:
            return self.out_directory
        if len(self.dataset_list) == 1:
            return self.dataset_list[0]
        return None

    def get_dataset_list(self) -> list[str]:
        """Returns the list of all dataset in the source.

        Returns:
            The sorted data set names; the reader's own list, not a copy."""
        return self.dataset_list

    def load_from_hdf5(self, h5_file_name: str) -> None:
        """Loads all available dataset in an HDF5 file.

        Args:
            h5_file_name: The path to the HDF5 file."""
        self._reset()
        with _container_lock(h5_file_name, NameError):
            try:
                h5file = _open_for_reading(h5_file_name)
            except Exception:
                raise NameError("Cannot open " + h5_file_name + ".")
            try:
                group = _out_group(h5file, h5_file_name)
                self.h5_file_path = os.path.abspath(h5_file_name)
                # Members that are no data set's key (left by an interrupted
                # save of an earlier version) are not listed.
                for key in group.keys():
                    if _is_member_name(key):
                        self.dataset_list.append(self.h5_file_path + ":out:" + key)
                self.dataset_list.sort()
            finally:
                h5file.close()

    def load_from_directory(self, directory: str) -> None:
        """Loads all available dataset in a directory.

        The regular files (or links to them) whose names end with ".out" are listed; a FIFO, a
        device or a folder of such a name is skipped.

        Args:
            directory: The path to the directory."""
        self._reset()
        if not os.path.exists(directory):
            raise NameError("Cannot find path '" + directory + "'.")
        self.out_directory = os.path.abspath(directory)
        # Regular files only (links to them included): a FIFO or a folder
        # named like a data file is skipped, as it holds no data set and a
        # FIFO would stop the iteration waiting for a writer.
        with os.scandir(self.out_directory) as listing:
            for entry in listing:
                if entry.name.endswith(".out") and entry.is_file():
                    self.dataset_list.append(os.path.join(self.out_directory, entry.name))
        self.dataset_list.sort()

    def load_from_project(self, project: str) -> None:
        """Loads all available dataset in a project.

        Only the data files that the project lists and that are present in its directory (or in
        its HDF5 file) are kept.

        Args:
            project: The path to the Nef-3D project file."""
        self._reset()
        files = []
        try:
            project_file = ProjectFile(project)
            project = os.path.abspath(project)
            files = project_file.get_data_files()
        except Exception:
            raise ValueError("Could not process " + project)
        if not files:
            return
        first = files[0]
        if ".h5:out:" in first:
            split_at = first.find(":out:")
            h5_file = os.path.abspath(os.path.join(os.path.dirname(project), first[:split_at]))
            wanted = {h5_file + entry[split_at:] for entry in files}
            self.load_from_hdf5(h5_file)
        else:
            project_directory = os.path.dirname(project)
            wanted = {os.path.join(project_directory, entry) for entry in files}
            self.load_from_directory(project_directory)
        present = set(self.dataset_list)
        self.dataset_list = sorted([name for name in wanted if name in present])

    def dataset(self, dataset_name: str) -> NefDataSet:
        """Returns the NefDataSet with the specified name.

        Args:
            dataset_name: The dataset name as in the get_dataset_list().

        Returns:
            A NefDataSet for the data file."""
        if dataset_name not in self.dataset_list:
            raise ValueError(dataset_name + " not in dataset")
        data_set = NefDataSet()
        data_set.load(dataset_name)
        return data_set
