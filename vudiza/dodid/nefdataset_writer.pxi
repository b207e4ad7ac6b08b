# NefDataSetWriter: writes data sets into one destination, a directory of
# data files or an HDF5 file, naming each output after the prefix and frame
# index found in the data set's own file name.

# Prefix, separator, frame index, "_" and one digit; only the start is anchored.
cdef str _DATASET_NAME_PATTERN = "^([\\S]+)[\\-_]([0-9]+)_([0-9])"


class NefDataSetWriter:
    """Writes NefDataSet to a specified output.

    The output directory or HDF5 file set on the writer is applied to every NefDataSet saved
    through it."""

    output_dest: str | None
    output_prefix: str | None
    dest_is_h5: bool = False

    def __init__(self, reader: NefDataSetReader | None = None, output_dest: str | None = None,
                 output_prefix: str | None = None) -> None:
        """Initializes the instance to a supported output.

        Args:
            reader: A NefDataSetReader
            output_dest: A directory or HDF5 file to save the data
            output_prefix: A prefix that will be applied to every out file name or the HDF5 file name"""
        self._reset()
        if reader:
            self.set_reader(reader)
        elif output_dest:
            self.set_output(output_dest)
        self.set_output_prefix(output_prefix)

    def __is_hdf5(self, file_name: str) -> list[str] | None:
        return _hdf5_name_parts(file_name)

    def __update_h5_destination(self) -> None:
        if self.dest_is_h5 and self.output_prefix is not None and self.output_dest is not None:
            self.output_dest = os.path.join(os.path.dirname(self.output_dest),
                                            self.output_prefix + "_" + os.path.basename(self.output_dest))

    def _reset(self) -> None:
        """Resets the state of the writer"""
        self.output_dest = None
        self.output_prefix = None
        self.dest_is_h5 = False

    def set_reader(self, reader: NefDataSetReader) -> None:
        """Sets a NefDataSetReader.

        The NefDataSetWriter will overwrite the data in the reader.

        Args:
            reader: A NefDataSetReader that will specify the output for this writer."""
        out_directory = reader.out_directory
        if out_directory:
            self.output_dest = out_directory
            self.dest_is_h5 = False
            return
        h5_file_path = reader.h5_file_path
        if h5_file_path:
            self.output_dest = h5_file_path
            self.dest_is_h5 = True
            self._NefDataSetWriter__update_h5_destination()
            return
        raise AttributeError("NefDatasetReader needs to be initialized")

    def set_output(self, output_dest: str) -> None:
        """Sets the output destination.

        Args:
            output_dest: The output destination. It can be either a directory or an HDF5 file."""
        if os.path.isdir(output_dest):
            self.output_dest = os.path.abspath(output_dest)
            self.dest_is_h5 = False
        elif os.path.splitext(output_dest)[1] == ".h5" and _may_open_as_file(output_dest):
            self.output_dest = os.path.abspath(output_dest)
            self.dest_is_h5 = True
            self._NefDataSetWriter__update_h5_destination()
        else:
            raise AttributeError("Only HDF5 files and directories can be used as output destination")

    def set_output_prefix(self, output_prefix: str | None) -> None:
        """Sets a string to be used as prefix when saving data

        Args:
            output_prefix : The prefix"""
        self.output_prefix = output_prefix
        self._NefDataSetWriter__update_h5_destination()

    def save(self, data: NefDataSet) -> str:
        """Saves a NefDataSet

        Args:
            data: The dataset to save

        Returns:
            The destination the data set was written to."""
        name = data.file_name()
        if name is None:
            raise NameError("A filename is required")
        if self.output_dest is None:
            raise NameError("An output destination should have been set by now")
        prefix = None
        index = None
        hdf5 = self._NefDataSetWriter__is_hdf5(name)
        if hdf5 is not None:
            prefix = os.path.splitext(os.path.basename(hdf5[0]))[0]
            index = hdf5[1]
        else:
            matches = re.findall(_DATASET_NAME_PATTERN, name)
            if len(matches) == 1 and len(matches[0]) == 3:
                prefix = os.path.basename(matches[0][0])
                index = matches[0][1]
        if index is None or prefix is None:
            raise NameError("Could not get index from name")
        if self.dest_is_h5:
            destination = self.output_dest + ":out:" + index
        else:
            if not _is_plain_name_part(index):
                raise NameError("Could not get index from name")
            if self.output_prefix is not None:
                file = self.output_prefix + "_" + prefix + "-" + index + "_0.out"
            else:
                file = prefix + "-" + index + "_0.out"
            destination = os.path.join(self.output_dest, file)
        try:
            data.save(destination)
        except Exception:
            raise OSError("Unable to save file: " + destination)
        return destination
