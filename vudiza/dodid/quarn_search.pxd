# Point look-ups of an AOI (quarn/search, reached through quarn::NefData).
#
# The look-up members of quarn::NefData are declared on a second view of the
# same C++ class, so that this file does not have to repeat the AOI record's
# declarations: cast a NefData* to AOILookup* to call them.
from libc.stdint cimport int32_t
from libcpp cimport bool
from libcpp.string cimport string
from libcpp.vector cimport vector


cdef extern from "quarn/data/NefData.h" namespace "quarn":
    cdef cppclass AOILookup "quarn::NefData":
        # Grid index found (-1: not found); `values` gets one value per
        # variable of the AOI, reusing its capacity.
        int32_t extractGlobalPoint(double x, double y, bool deformed, bool useTree,
                                   vector[float]& values) except +
        bool lookupVariables(float x, float y, const vector[string]& names,
                             vector[float]& values) except +
        void clearSearchTrees()
