/*
 * The public count, get and set wrappers all route through countFlag, getFlagged and setFlagged.
 * These walk parameters 0 to numParameters() - 1 in index order through the subclass's virtual
 * accessors, and flag -1 selects every parameter.
 */
#include "quarn/geometry/Model.h"

#include <cstddef>

namespace quarn {

int Model::countFlag(int flag) const {
    int count = 0;
    for (int i = 0; i < numParameters(); ++i)
        if (parameterFlag(i) == flag) ++count;
    return count;
}

int Model::getFlagged(std::vector<double>& v, int start, int flag) const {
    int at = start;
    for (int i = 0; i < numParameters(); ++i) {
        if (flag >= 0 && parameterFlag(i) != flag) continue;
        // A negative start is returned unchanged at the first selected parameter, with v
        // untouched. Example: with flags (0, 1, 0), free parameters and start 2, v[2] and v[3] are
        // written and 4 is returned.
        if (at < 0) return at;
        if (std::size_t(at) >= v.size()) v.resize(std::size_t(at) + 1);
        v[std::size_t(at++)] = getParameter(i);
    }
    return at;
}

int Model::setFlagged(const std::vector<double>& v, int start, int flag) {
    int at = start;
    for (int i = 0; i < numParameters(); ++i) {
        if (flag >= 0 && parameterFlag(i) != flag) continue;
        // Stops once v is used up and returns v.size(); the later selected parameters keep their
        // values.
        if (at < 0 || std::size_t(at) >= v.size()) return at;
        setParameter(i, v[std::size_t(at++)]);
    }
    return at;
}

int Model::countFree() const { return countFlag(kFree); }
int Model::countFixed() const { return countFlag(kFixed); }

int Model::getFreeParameters(std::vector<double>& v, int start) const { return getFlagged(v, start, kFree); }
int Model::setFreeParameters(const std::vector<double>& v, int start) { return setFlagged(v, start, kFree); }
int Model::getFixedParameters(std::vector<double>& v, int start) const { return getFlagged(v, start, kFixed); }
int Model::setFixedParameters(const std::vector<double>& v, int start) { return setFlagged(v, start, kFixed); }
int Model::getParameters(std::vector<double>& v, int start) const { return getFlagged(v, start, -1); }
int Model::setParameters(const std::vector<double>& v, int start) { return setFlagged(v, start, -1); }

}  // namespace quarn
