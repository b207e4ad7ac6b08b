# Core analysis API used by the data-set and rigid-transformation classes:
# grid triangulation, rigid transforms and fits of data sets, curvature.
from libc.stdint cimport int32_t
from libcpp cimport bool
from libcpp.vector cimport vector

from vudiza.dodid.quarn_data cimport NefDataSet
from vudiza.dodid.quarn_geometry cimport RigidTransform


cdef extern from "quarn/analysis/DataSetFits.h" namespace "quarn":
    bool planeFit(RigidTransform& transform, const NefDataSet& dataSet, bool ignoreDisplacement) except +
    bool transformFromDisplacement(RigidTransform& transform, double& rms, const NefDataSet& dataSet) except +


# Members of the core data set, reached through small inline functions so
# that the data-set declaration stays in one place.
cdef extern from *:
    """
    #include "quarn/data/NefDataSet.h"
    static inline std::vector<int32_t> quarn_dataset_triangulation(const quarn::NefDataSet& ds, int32_t subSample) {
        return ds.triangulation(subSample);
    }
    static inline void quarn_dataset_transform(quarn::NefDataSet& ds, const quarn::RigidTransform& transform,
                                               bool displacementOnly, int mode, bool record) {
        ds.transform(transform, displacementOnly, mode, record);
    }
    static inline bool quarn_dataset_compute_curvature(quarn::NefDataSet& ds, int32_t windowSize, bool principal,
                                                       bool reuse, bool weighted) {
        return ds.computeCurvature(windowSize, principal, reuse, weighted, nullptr);
    }
    """
    vector[int32_t] quarn_dataset_triangulation(const NefDataSet& ds, int32_t subSample) except +
    void quarn_dataset_transform(NefDataSet& ds, const RigidTransform& transform, bool displacementOnly,
                                 int mode, bool record) except +
    bool quarn_dataset_compute_curvature(NefDataSet& ds, int32_t windowSize, bool principal, bool reuse,
                                         bool weighted) except +
