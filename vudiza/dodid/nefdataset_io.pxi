# NefDataSetIO: a reader over a source and a writer bound to that same
# source, so that data sets read, changed and saved go back where they came
# from. Every call goes to the reader or writer held at the time of the call.


class NefDataSetIO:
    """Holds a pair of a NefDataSetReader and a NefDataSetWriter.

    The class provides the functionality of both. By default the writer overwrites the data in the
    source of the reader."""

    dataset_reader: NefDataSetReader
    dataset_writer: NefDataSetWriter

    def __init__(self, source: str | list[str] | tuple[str]) -> None:
        """Initializes the instance from a supported source.

        Args:
            source: A valid source of NefDataSet."""
        self.dataset_reader = NefDataSetReader(source)
        self.dataset_writer = NefDataSetWriter(reader=self.dataset_reader)

    def __getitem__(self, idx: int) -> NefDataSet:
        return self.dataset_reader[idx]

    def _reset(self) -> None:
        """Resets the state of the reader and writer."""
        self.dataset_reader._reset()
        self.dataset_writer._reset()

    def set_reader(self, reader: NefDataSetReader) -> None:
        self.dataset_reader = reader
        self.dataset_writer = NefDataSetWriter(reader=self.dataset_reader)

    def get_data_source(self) -> str | None:
        """Returns the data source."""
        return self.dataset_reader.get_data_source()

    def get_dataset_list(self) -> list[str] | None:
        """Returns the list of all dataset in the source."""
        return self.dataset_reader.get_dataset_list()

    def load_from_hdf5(self, h5_file_name: str) -> None:
        """Loads all available dataset in an HDF5 file.

        Args:
            h5_file_name: The path to the HDF5 file."""
        self.dataset_reader.load_from_hdf5(h5_file_name)

    def load_from_directory(self, directory: str) -> None:
        """Loads all available dataset in a directory.

        Args:
            directory: The path to the directory."""
        self.dataset_reader.load_from_directory(directory)

    def load_from_project(self, project: str) -> None:
        """Loads all available dataset in a project.

        Args:
            project: The path to the Nef-3D project file."""
        self.dataset_reader.load_from_project(project)

    def dataset(self, dataset_id: str) -> NefDataSet:
        """Returns the NefDataSet with the specified name.

        Args:
            dataset_id: The dataset name as in the get_dataset_list().

        Returns:
            A NefDataSet for the data file."""
        return self.dataset_reader.dataset(dataset_id)

    def set_output(self, output_dest: str) -> None:
        """Sets the output destination.

        Args:
            output_dest: The output destination. It can be either a directory or an HDF5 file."""
        self.dataset_writer.set_output(output_dest)

    def set_output_prefix(self, output_prefix: str) -> None:
        """Sets a string to be used as prefix when saving data

        Args:
            output_prefix: The prefix"""
        self.dataset_writer.set_output_prefix(output_prefix)

    def save(self, data: NefDataSet) -> str:
        """Saves a NefDataSet

        Args:
            data: The dataset to save

        Returns:
            The destination the data set was written to."""
        return self.dataset_writer.save(data)
