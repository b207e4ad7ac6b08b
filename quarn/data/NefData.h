#pragma once
// One AOI: a regular grid of numRows x numColumns points carrying named
// float variables. Point index k = row * numColumns + column; value k of
// every variable belongs to point k.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/data/NefDataTypes.h"
#include "quarn/data/NefDataVariable.h"
#include "quarn/search/GlobalPointResult.h"

namespace quarn {

struct NefDataImpl;

class NefData {
public:
    NefData();
    // Deep copy of every variable, the grid size, name and data type; the
    // search structures are not copied (the copy builds its own).
    NefData(const NefData& other);
    NefData& operator=(const NefData& other);
    ~NefData();

    std::unique_ptr<NefData> clone() const;

    // Rows and columns 0, no variables, empty name, data type 2.
    void clear();

    int32_t numRows() const;
    int32_t numColumns() const;
    int32_t matrixSize() const;
    int32_t numVariables() const;
    int32_t dataType() const;
    const std::string& name() const;

    void setName(const std::string& name);
    void setDataType(int32_t dataType);
    // Sets the grid size only; the variables' arrays are left alone. Refused
    // (false, nothing changed) for negative sizes or a point count beyond
    // the 32-bit signed range.
    bool setGridSize(int32_t rows, int32_t columns);

    // Direct access to the variable records, in index order.
    std::vector<NefDataVariable>& variables();
    const std::vector<NefDataVariable>& variables() const;

    std::string variableName(int32_t index) const;
    std::string variableDescription(int32_t index) const;
    int32_t variableType(int32_t index) const;
    float* variableData(int32_t index);
    const float* variableData(int32_t index) const;

    int32_t variableIndex(const std::string& name) const;
    int32_t descriptionIndex(const std::string& description) const;
    // The record of the first variable whose name or description equals
    // text (of that type when one is given), and of the first Correlation
    // variable (the validity variable); null when none. Every lookup below
    // that picks a variable by text or the validity goes through these.
    const NefDataVariable* findRecord(std::optional<int32_t> type, std::string_view text) const;
    NefDataVariable* findRecord(std::optional<int32_t> type, std::string_view text) {
        return const_cast<NefDataVariable*>(std::as_const(*this).findRecord(type, text));
    }
    const NefDataVariable* correlationRecord() const;
    // First variable of that type whose name or description equals text.
    int32_t findVariable(int32_t type, const std::string& text) const;
    // First variable whose name or description equals text (optionally of
    // the given type); false when none.
    bool findVariableData(const std::string& text, float*& data);
    bool findVariableData(int32_t type, const std::string& text, float*& data);
    bool findVariableData(const std::string& text, const float*& data) const;
    bool findVariableData(int32_t type, const std::string& text, const float*& data) const;
    // Array of the first Correlation variable (the validity variable).
    bool findCorrelationData(float*& data);
    bool findCorrelationData(const float*& data) const;

    bool setVariable(int32_t index, const std::string& name, const std::string& description,
                     int32_t type);
    int32_t addVariable(int32_t type, const std::string& name, const std::string& description);
    std::pair<std::string, std::string> makeUniqueVariableName(const std::string& name,
                                                               const std::string& description) const;
    void deleteVariable(int32_t index);

    // Coordinate and displacement variables: calibrated 3-D (X..W), then
    // calibrated 2-D (x_c, y_c, u_c, v_c), then pixel (x, y, u, v).
    bool findCoordinateVariables(int32_t& X, int32_t& Y, int32_t& Z, int32_t& U, int32_t& V,
                                 int32_t& W) const;
    KyDataSystemType currentDataType() const;

    // Extremes over the valid points; point index or -1.
    int32_t findMaximum(int32_t index, float& value) const;
    int32_t findMinimum(int32_t index, float& value) const;

    // Data-file coding of one AOI block (see NefDataCoding.cpp).
    int64_t encodedSize() const;
    bool encode(uint8_t* buffer, int64_t capacity) const;
    // Fills the AOI from the bytes; returns the consumed byte count, or a
    // value below 1 on failure (the AOI is then left cleared).
    int64_t decode(const uint8_t* bytes, int64_t count);
    void sortVariables();
    void shuffle(const std::vector<std::string>& names, const std::vector<int32_t>& types);

    // Point lookup (quarn/search). Values of every variable at the global
    // position point = (x, y), reference positions or displaced ones when
    // `deformed`; through a KD tree built on first use and kept when
    // `useTree`, else by a scan of all cells.
    GlobalPointResult extractGlobalPoint(const std::array<double, 2>& point, bool deformed,
                                         bool useTree);
    // The same without allocating: fills `values` (reusing its capacity) and
    // returns the grid index, -1 when not found.
    int32_t extractGlobalPoint(double x, double y, bool deformed, bool useTree,
                               std::vector<float>& values);
    // Values of the named variables at a pixel position of a grid AOI.
    bool lookupVariables(float x, float y, const std::vector<std::string>& names,
                         std::vector<float>& values) const;
    // Drops both search trees; call after changing positions or validity.
    void clearSearchTrees();

    // Triangle mesh over the valid points (quarn/search/GridTriangulation):
    // 3 * count grid indices, or null (count 0) when the AOI is not a grid
    // with pixel coordinates "x", "y" and a correlation variable, or gives
    // no triangle. subSample >= 1 keeps every subSample-th row and column.
    std::unique_ptr<int32_t[]> triangulation(int32_t& count, int32_t subSample) const;

    // Least-squares plane smoothing of one variable (name or description) in
    // place, on worker threads (quarn/analysis/Smoothing). Invalid points and
    // points without a fit keep their value. False, nothing changed, when
    // the AOI is not a grid, lacks a correlation variable or the variable,
    // or the window is below 1; an even window is used as the next odd one.
    // False also when a worker fails; the values are then unchanged. The
    // search trees are cleared.
    bool smooth(const std::string& variable, int32_t windowSize, bool weighted, uint32_t* progress);

private:
    std::unique_ptr<NefDataImpl> d;
};

}  // namespace quarn
