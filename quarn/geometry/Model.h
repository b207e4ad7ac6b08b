#pragma once
// Abstract parameter model: an indexed list of double parameters, each with
// an integer flag (0 free, 1 fixed), exchanged with flat vectors of doubles
// as fitting code uses them.
#include <vector>

namespace quarn {

class Model {
public:
    static constexpr int kFree = 0;
    static constexpr int kFixed = 1;

    virtual ~Model() = default;

    // Number of parameters whose flag is 0 (respectively 1).
    virtual int countFree() const;
    virtual int countFixed() const;

    // The vector operations start at index `start` and return the index after
    // the last value written or read. The getters grow `v` when it is too
    // short; the setters stop at the end of `v`.
    virtual int getFreeParameters(std::vector<double>& v, int start) const;
    virtual int setFreeParameters(const std::vector<double>& v, int start);
    virtual int getFixedParameters(std::vector<double>& v, int start) const;
    virtual int setFixedParameters(const std::vector<double>& v, int start);
    virtual int getParameters(std::vector<double>& v, int start) const;
    virtual int setParameters(const std::vector<double>& v, int start);

    virtual int numParameters() const = 0;
    // Indexes are not range-tested: 0 <= i < numParameters().
    virtual int parameterFlag(int i) const = 0;
    virtual void setParameterFlag(int i, int flag) = 0;
    virtual double getParameter(int i) const = 0;
    virtual void setParameter(int i, double value) = 0;

private:
    int countFlag(int flag) const;
    int getFlagged(std::vector<double>& v, int start, int flag) const;
    int setFlagged(const std::vector<double>& v, int start, int flag);
};

}  // namespace quarn
