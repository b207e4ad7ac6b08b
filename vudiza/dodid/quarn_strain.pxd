# Core strain, local-rotation and smoothing API used by the data-set class.
from libc.stdint cimport int32_t
from libcpp cimport bool
from libcpp.string cimport string
from libcpp.vector cimport vector

from vudiza.dodid.quarn_data cimport NefDataSet


cdef extern from "quarn/data/TensorType.h" namespace "quarn":
    cdef enum class TensorType(int32_t):
        pass


cdef extern from "quarn/analysis/StrainOptions.h" namespace "quarn":
    cdef cppclass StrainOptions:
        StrainOptions() except +
        int32_t windowSize
        bool computePrincipalStrain
        bool reuseVariables
        TensorType tensorType
        bool computeTresca
        bool computeVonMises
        bool outputGradient
        bool addSizeToDescription
        string suffix
        vector[string] displacementVariables

    cdef cppclass StrainResult:
        int32_t index[12]

    cdef int32_t StrainSlotCount


cdef extern from "quarn/analysis/LocalRotation.h" namespace "quarn":
    cdef cppclass LocalRotationOptions:
        LocalRotationOptions() except +
        int32_t filterSize
        bool reuseVariables
        bool weightedFilter
        string suffix


# Members of the core data set, reached through small inline functions so
# that the data-set declaration stays in one place.
cdef extern from *:
    """
    #include "quarn/analysis/LocalRotation.h"
    #include "quarn/analysis/StrainOptions.h"
    #include "quarn/data/NefDataSet.h"
    static inline bool quarn_dataset_compute_strain(quarn::NefDataSet& ds, const quarn::StrainOptions& options,
                                                    std::vector<quarn::StrainResult>& results) {
        return ds.computeStrain(options, &results);
    }
    static inline bool quarn_dataset_compute_local_rotation(quarn::NefDataSet& ds,
                                                            const quarn::LocalRotationOptions& options,
                                                            std::vector<int32_t>& indices) {
        return ds.computeLocalRotation(options, indices);
    }
    static inline bool quarn_dataset_smooth(quarn::NefDataSet& ds, const std::string& variable, int32_t windowSize,
                                            bool weighted) {
        return ds.smooth(variable, windowSize, weighted, nullptr);
    }
    """
    bool quarn_dataset_compute_strain(NefDataSet& ds, const StrainOptions& options,
                                      vector[StrainResult]& results) except +
    bool quarn_dataset_compute_local_rotation(NefDataSet& ds, const LocalRotationOptions& options,
                                              vector[int32_t]& indices) except +
    bool quarn_dataset_smooth(NefDataSet& ds, const string& variable, int32_t windowSize, bool weighted) except +
