/*
 * Implements NefData, an AOI grid whose state sits in a NefDataImpl behind a pointer: the variable
 * records, the grid size, name, data type and a cache of search trees. Every text lookup goes
 * through findRecord or correlationRecord, which scan the records in order and return the first
 * match; the index, data and coordinate finders are built on them. The point lookups first gather
 * arrays that cover the grid (through gridArray and coordinateTier) and then pass them to the
 * search functions, which may build trees in the cached structure. That cache is never copied and
 * is dropped by clear and clearSearchTrees.
 */
#include "quarn/data/NefData.h"

#include <algorithm>
#include <climits>
#include <string>

#include "quarn/data/GridVariables.h"
#include "quarn/search/GlobalPointLookup.h"
#include "quarn/search/PixelLookup.h"
#include "quarn/search/PointValidity.h"
#include "quarn/search/SearchTreeCache.h"

namespace quarn {

// The state shared by every NefData method; copies rebuild it field by field so that the search
// trees stay with their owner.
struct NefDataImpl {
    std::vector<NefDataVariable> variables;
    int32_t numRows = 0;
    int32_t numColumns = 0;
    std::string name;
    // Grid AOIs use data type 2; lookupVariables accepts only this type, and clear restores it.
    int32_t dataType = 2;
    // Built lazily by the point lookup; never copied.
    SearchTreeCache searchTrees;
};

NefData::NefData() : d(std::make_unique<NefDataImpl>()) {}

// Copies each field except searchTrees, so the copy starts with an empty cache and builds its own
// trees on first lookup.
NefData::NefData(const NefData& other) : d(std::make_unique<NefDataImpl>()) {
    d->variables = other.d->variables;
    d->numRows = other.d->numRows;
    d->numColumns = other.d->numColumns;
    d->name = other.d->name;
    d->dataType = other.d->dataType;
}

// Copy-and-swap: the copy is built completely before anything changes, so a failed allocation
// leaves *this intact. The old state, including its search trees, is destroyed along with the
// temporary. Self-assignment is skipped.
NefData& NefData::operator=(const NefData& other) {
    if (this != &other) {
        NefData copy(other);
        std::swap(d, copy.d);
    }
    return *this;
}

NefData::~NefData() = default;

std::unique_ptr<NefData> NefData::clone() const { return std::make_unique<NefData>(*this); }

void NefData::clear() {
    d->numRows = 0;
    d->numColumns = 0;
    d->variables.clear();
    d->name.clear();
    d->dataType = 2;
    // The trees describe positions that no longer exist.
    d->searchTrees.clear();
}

int32_t NefData::numRows() const { return d->numRows; }
int32_t NefData::numColumns() const { return d->numColumns; }
// Cannot overflow, because setGridSize refuses any size whose product exceeds INT32_MAX.
int32_t NefData::matrixSize() const { return d->numRows * d->numColumns; }
int32_t NefData::numVariables() const { return static_cast<int32_t>(d->variables.size()); }
int32_t NefData::dataType() const { return d->dataType; }
const std::string& NefData::name() const { return d->name; }

void NefData::setName(const std::string& name) { d->name = name; }
void NefData::setDataType(int32_t dataType) { d->dataType = dataType; }
bool NefData::setGridSize(int32_t rows, int32_t columns) {
    // The product is taken in 64 bits. For example, 50000 x 50000 = 2.5e9 exceeds INT32_MAX and is
    // refused, while 40000 x 50000 = 2e9 is accepted.
    if (rows < 0 || columns < 0 || static_cast<int64_t>(rows) * columns > INT32_MAX)
        return false;
    d->numRows = rows;
    d->numColumns = columns;
    return true;
}

std::vector<NefDataVariable>& NefData::variables() { return d->variables; }
const std::vector<NefDataVariable>& NefData::variables() const { return d->variables; }

namespace {
// A negative index is rejected before the cast, so it cannot wrap to a huge unsigned value.
bool inRange(int32_t index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }
}  // namespace

std::string NefData::variableName(int32_t index) const {
    return inRange(index, d->variables.size()) ? d->variables[index].name : std::string();
}

std::string NefData::variableDescription(int32_t index) const {
    return inRange(index, d->variables.size()) ? d->variables[index].description : std::string();
}

int32_t NefData::variableType(int32_t index) const {
    return inRange(index, d->variables.size()) ? d->variables[index].type : Unknown;
}

float* NefData::variableData(int32_t index) {
    return inRange(index, d->variables.size()) ? d->variables[index].values() : nullptr;
}

const float* NefData::variableData(int32_t index) const {
    return inRange(index, d->variables.size()) ? d->variables[index].values() : nullptr;
}

// Exact match on the name only, first in record order; -1 when none. makeUniqueVariableName relies
// on this.
int32_t NefData::variableIndex(const std::string& name) const {
    for (size_t i = 0; i < d->variables.size(); ++i)
        if (d->variables[i].name == name)
            return static_cast<int32_t>(i);
    return -1;
}

int32_t NefData::descriptionIndex(const std::string& description) const {
    for (size_t i = 0; i < d->variables.size(); ++i)
        if (d->variables[i].description == description)
            return static_cast<int32_t>(i);
    return -1;
}

// Without a type, any type matches. A record matches on its name or its description. The pointer
// points into the records vector, so adding, deleting or reordering variables invalidates it.
const NefDataVariable* NefData::findRecord(std::optional<int32_t> type, std::string_view text) const {
    for (const NefDataVariable& v : d->variables)
        if ((!type || v.type == *type) && (v.name == text || v.description == text))
            return &v;
    return nullptr;
}

const NefDataVariable* NefData::correlationRecord() const {
    for (const NefDataVariable& v : d->variables)
        if (v.type == Correlation)
            return &v;
    return nullptr;
}

// The index is recovered from the record's distance from the start of the vector.
int32_t NefData::findVariable(int32_t type, const std::string& text) const {
    const NefDataVariable* v = findRecord(type, text);
    return v != nullptr ? static_cast<int32_t>(v - d->variables.data()) : -1;
}

namespace {

// The array of a record found, for the find...Data lookups.
bool recordData(const NefDataVariable* record, const float*& data) {
    // On failure, data is left as the caller passed it.
    if (record == nullptr)
        return false;
    data = record->values();
    return true;
}

// The writable form reuses the const search and removes the const from the result.
bool recordData(const NefDataVariable* record, float*& data) {
    const float* found = nullptr;
    if (!recordData(record, found))
        return false;
    data = const_cast<float*>(found);
    return true;
}

}  // namespace

// Unlike gridArray, no check is made that the array covers the grid, so its length may differ from
// matrixSize.
bool NefData::findVariableData(const std::string& text, const float*& data) const {
    return recordData(findRecord(std::nullopt, text), data);
}

bool NefData::findVariableData(int32_t type, const std::string& text, const float*& data) const {
    return recordData(findRecord(type, text), data);
}

bool NefData::findVariableData(const std::string& text, float*& data) {
    return recordData(findRecord(std::nullopt, text), data);
}

bool NefData::findVariableData(int32_t type, const std::string& text, float*& data) {
    return recordData(findRecord(type, text), data);
}

bool NefData::findCorrelationData(const float*& data) const { return recordData(correlationRecord(), data); }

bool NefData::findCorrelationData(float*& data) { return recordData(correlationRecord(), data); }

// Changes only the metadata, leaving the values alone, and does not make the name or description
// unique.
bool NefData::setVariable(int32_t index, const std::string& name, const std::string& description,
                          int32_t type) {
    if (!inRange(index, d->variables.size()))
        return false;
    NefDataVariable& v = d->variables[index];
    v.name = name;
    v.description = description;
    v.type = type;
    return true;
}

// The name and description are made unique first. The values are sized to the current grid, so
// setGridSize must come before addVariable. Returns the index of the new last record.
int32_t NefData::addVariable(int32_t type, const std::string& name, const std::string& description) {
    auto unique = makeUniqueVariableName(name, description);
    NefDataVariable v;
    v.name = std::move(unique.first);
    v.description = std::move(unique.second);
    v.type = type;
    v.resize(matrixSize());
    d->variables.push_back(std::move(v));
    return static_cast<int32_t>(d->variables.size()) - 1;
}

std::pair<std::string, std::string> NefData::makeUniqueVariableName(const std::string& name,
                                                                    const std::string& description) const {
    // Suffixes are tried in order until one is free. If "exx" and "exx_1" exist, "exx" becomes
    // "exx_2".
    std::string uniqueName = name;
    for (int counter = 1; variableIndex(uniqueName) >= 0; ++counter)
        uniqueName = name + "_" + std::to_string(counter);
    // Descriptions get their own counter, so "Strain" becomes "Strain (1)" even when the name
    // needed no suffix.
    std::string uniqueDescription = description;
    for (int counter = 1; descriptionIndex(uniqueDescription) >= 0; ++counter)
        uniqueDescription = description + " (" + std::to_string(counter) + ")";
    return {uniqueName, uniqueDescription};
}

// An out-of-range index is ignored. Records after the erased one move down one index.
void NefData::deleteVariable(int32_t index) {
    if (inRange(index, d->variables.size()))
        d->variables.erase(d->variables.begin() + index);
}

bool NefData::findCoordinateVariables(int32_t& X, int32_t& Y, int32_t& Z, int32_t& U, int32_t& V,
                                      int32_t& W) const {
    // Tier 0 wins only when all six variables exist. Whether the arrays cover the grid is not
    // checked here.
    X = findVariable(GlobalCoordinate, "X");
    Y = findVariable(GlobalCoordinate, "Y");
    Z = findVariable(GlobalCoordinate, "Z");
    U = findVariable(GlobalDisplacement, "U");
    V = findVariable(GlobalDisplacement, "V");
    W = findVariable(GlobalDisplacement, "W");
    if (X >= 0 && Y >= 0 && Z >= 0 && U >= 0 && V >= 0 && W >= 0)
        return true;

    struct Tier {
        const char *x, *y, *u, *v;
        int32_t coordinateType, displacementType;
    };
    static const Tier tiers[] = {
        {"x_c", "y_c", "u_c", "v_c", GlobalCoordinate, GlobalDisplacement},
        {"x", "y", "u", "v", PixelCoordinate, PixelDisplacement},
    };
    // The 2-D tiers have no height, so Z and W stay -1 whenever one of them is chosen.
    Z = W = -1;
    for (const Tier& t : tiers) {
        X = findVariable(t.coordinateType, t.x);
        Y = findVariable(t.coordinateType, t.y);
        U = findVariable(t.displacementType, t.u);
        V = findVariable(t.displacementType, t.v);
        if (X >= 0 && Y >= 0 && U >= 0 && V >= 0)
            return true;
    }
    // Every output is -1 on failure, so callers never see a partial set.
    X = Y = Z = U = V = W = -1;
    return false;
}

// Type3d requires the full X..W tier, because the 2-D tiers always leave Z and W at -1.
KyDataSystemType NefData::currentDataType() const {
    int32_t X, Y, Z, U, V, W;
    if (findCoordinateVariables(X, Y, Z, U, V, W) && Z >= 0 && W >= 0)
        return Type3d;
    return Type2d;
}

namespace {

template <typename Better>
int32_t findExtreme(const NefData& aoi, int32_t index, float seed, float& value, Better better) {
    if (index < 0 || index >= aoi.numVariables())
        return -1;
    const NefDataVariable* validity = aoi.correlationRecord();
    if (validity == nullptr)
        return -1;
    const int32_t points = aoi.matrixSize();
    // An empty grid reports the seed as its value.
    if (points < 1) {
        value = seed;
        return -1;
    }
    const NefDataVariable& v = aoi.variables()[std::size_t(index)];
    // Never read past either array, even for records sized by hand.
    const int32_t n = std::min({points, v.count(), validity->count()});
    const float* data = v.values();
    const float* valid = validity->values();
    float best = seed;
    int32_t bestIndex = -1;
    for (int32_t k = 0; k < n; ++k) {
        // validPoint decides from the correlation value whether point k takes part.
        if (validPoint(valid[k]) && better(data[k], best)) {
            best = data[k];
            bestIndex = k;
        }
    }
    value = best;
    return bestIndex;
}

}  // namespace

int32_t NefData::findMaximum(int32_t index, float& value) const {
    // The seeds ±1e32 act as infinities for the scan.
    return findExtreme(*this, index, -1e32f, value, [](float a, float b) { return a > b; });
}

int32_t NefData::findMinimum(int32_t index, float& value) const {
    return findExtreme(*this, index, 1e32f, value, [](float a, float b) { return a < b; });
}

namespace {

// The arrays the global lookup reads: the coordinates and displacements of
// the AOI's coordinate system (tiers 0 to 2 of coordinateTier; plain pixel
// coordinates are not used), its validity and every variable (which the
// lookup interpolates, in record order). False when one is missing or an
// array is shorter than the grid: interpolation reads every variable at the
// cell corners.
bool globalLookupGrid(const NefData& aoi, PointGrid& grid, std::vector<const float*>& variables) {
    CellInputs& in = grid.arrays;
    // AtLeast lets longer arrays through, because the lookup reads only matrixSize values.
    in.correlation = gridArray(aoi, aoi.correlationRecord(), GridCover::AtLeast);
    SpatialArrays positions;
    // kLastCalibratedTier excludes the plain pixel tier 3, so an AOI with only "x", "y" fails
    // here.
    if (in.correlation == nullptr || coordinateTier(aoi, kLastCalibratedTier, GridCover::AtLeast, positions) < 0)
        return false;
    in.X = positions.X;
    in.Y = positions.Y;
    in.U = positions.U;
    in.V = positions.V;
    const int32_t points = aoi.matrixSize();
    if (points < 1)
        return false;
    variables.clear();
    // A single short or empty variable fails the whole lookup, since every variable is
    // interpolated at the cell corners.
    for (const NefDataVariable& v : aoi.variables()) {
        if (v.count() < points || v.values() == nullptr)
            return false;
        variables.push_back(v.values());
    }
    grid.rows = aoi.numRows();
    grid.columns = aoi.numColumns();
    // Only the list is stored in the grid; the caller's vector must stay alive while the grid is
    // in use.
    in.variables = variables;
    return true;
}

}  // namespace

GlobalPointResult NefData::extractGlobalPoint(const std::array<double, 2>& point, bool deformed,
                                              bool useTree) {
    GlobalPointResult result;
    // Forwards to the allocating-free form, so both forms return the same index and values.
    result.index = extractGlobalPoint(point[0], point[1], deformed, useTree, result.values);
    return result;
}

int32_t NefData::extractGlobalPoint(double x, double y, bool deformed, bool useTree,
                                    std::vector<float>& values) {
    // Cleared first, so a failed lookup leaves values empty.
    values.clear();
    // The grid borrows the variables' array list: it must outlive the lookup.
    std::vector<const float*> arrays;
    PointGrid grid;
    if (!globalLookupGrid(*this, grid, arrays))
        return -1;
    // The tree cache lives in d and may be filled here, which is why this method is not const.
    return quarn::extractGlobalPoint(grid, d->searchTrees, x, y, deformed, useTree, values);
}

bool NefData::lookupVariables(float x, float y, const std::vector<std::string>& names,
                              std::vector<float>& values) const {
    // Pixel coordinates "x", "y" of a grid, and the named variables (by
    // name or description; null for a missing one).
    const auto covering = [this](const NefDataVariable* record) {
        return gridArray(*this, record, GridCover::AtLeast);
    };
    const float* X = covering(findRecord(PixelCoordinate, "x"));
    const float* Y = covering(findRecord(PixelCoordinate, "y"));
    const float* correlation = covering(correlationRecord());
    // Only grid AOIs (data type 2) with pixel coordinates and validity covering the grid can be
    // searched.
    if (dataType() != 2 || X == nullptr || Y == nullptr || correlation == nullptr)
        return false;
    std::vector<const float*> variables;
    variables.reserve(names.size());
    for (const std::string& name : names)
        variables.push_back(covering(findRecord(std::nullopt, name)));
    return quarn::lookupVariables(numRows(), numColumns(), X, Y, correlation, x, y, variables, values);
}

// Must follow any change to positions or validity, or later tree lookups search stale trees.
void NefData::clearSearchTrees() { d->searchTrees.clear(); }

}  // namespace quarn
