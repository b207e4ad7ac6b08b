# Core data-set API (quarn/data): the AOI record, the data set and its coding.
from libc.stdint cimport int32_t, int64_t, uint8_t, uint64_t
from libcpp cimport bool
from libcpp.optional cimport optional
from libcpp.string cimport string
from libcpp.utility cimport pair


cdef extern from "quarn/data/DataFileFormat.h" namespace "quarn::datafile":
    const int64_t kMaxFileSize


cdef extern from "quarn/data/NefData.h" namespace "quarn":
    cdef cppclass NefData:
        NefData() except +
        NefData(const NefData& other) except +
        void clear() except +
        int32_t numRows()
        int32_t numColumns()
        int32_t matrixSize()
        int32_t numVariables()
        int32_t dataType()
        const string& name()
        string variableName(int32_t index) except +
        string variableDescription(int32_t index) except +
        int32_t variableType(int32_t index)
        float* variableData(int32_t index)
        int32_t variableIndex(const string& name)
        int32_t descriptionIndex(const string& description)
        int32_t findVariable(int32_t type, const string& text)
        bool setVariable(int32_t index, const string& name, const string& description, int32_t type) except +
        int32_t addVariable(int32_t type, const string& name, const string& description) except +
        void deleteVariable(int32_t index) except +
        int32_t findMaximum(int32_t index, float& value)
        int32_t findMinimum(int32_t index, float& value)


cdef extern from "quarn/data/NefDataSet.h" namespace "quarn":
    cdef cppclass NefDataSet:
        NefDataSet() except +
        NefDataSet(const NefDataSet& other) except +
        void clear() except +
        void swap(NefDataSet& other)
        int32_t numData()
        NefData* data(int32_t index)
        uint64_t generation()
        const string& referenceImage()
        const string& deformedImage()
        void setReferenceImage(const string& name) except +
        void setDeformedImage(const string& name) except +
        int64_t matrixSize()
        optional[pair[float, float]] range(const string& variable) except +
        optional[pair[float, float]] sumRange(const string& first, const string& second) except +
        bool load(const string& path) except +
        bool loadRange(const string& path, int64_t offset, int64_t size) except +
        bool save(const string& path) except +
        optional[int64_t] encodedSize(string& metadataText) except +
        bool encodeInto(uint8_t* buffer, int64_t size, const string& metadataText, bool alternateMagic) except +
        bool decode(const uint8_t* bytes, int64_t count, bool strict) except +


cdef extern from *:
    """
    #include "quarn/data/NefData.h"
    #include "quarn/data/NefDataSet.h"
    static inline int quarn_aoi_data_type(const quarn::NefData& aoi) { return static_cast<int>(aoi.currentDataType()); }
    static inline int quarn_dataset_data_type(const quarn::NefDataSet& ds) { return static_cast<int>(ds.currentDataType()); }
    """
    int quarn_aoi_data_type(const NefData& aoi)
    int quarn_dataset_data_type(const NefDataSet& ds)
