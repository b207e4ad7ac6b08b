#include "quarn/analysis/OutputVariable.h"

namespace quarn {

int32_t outputVariable(NefData& aoi, int32_t type, const std::string& name,
                       const std::string& description, bool reuse) {
    if (reuse) {
        const int32_t index = aoi.findVariable(type, name);
        if (index >= 0) {
            aoi.setVariable(index, name, description, type);
            aoi.variables()[std::size_t(index)].resize(aoi.matrixSize());
            return index;
        }
    }
    return aoi.addVariable(type, name, description);
}

}  // namespace quarn
