#pragma once
// A data set: the AOIs of one image pair in order, the reference and
// deformed image names, and the metadata carried by the data file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarn/data/NefData.h"
#include "quarn/data/NefDataSetMetadata.h"
#include "quarn/data/NefDataTypes.h"

namespace quarn {

namespace datafile {
class ByteReader;
class ByteSource;
}  // namespace datafile

struct NefDataSetImpl;
struct StrainOptions;
struct StrainResult;
struct LocalRotationOptions;

class NefDataSet {
public:
    NefDataSet();
    NefDataSet(const NefDataSet& other);  // deep copy
    NefDataSet& operator=(const NefDataSet& other);
    virtual ~NefDataSet();

    // Destroys every AOI, empties both image names and the metadata.
    void clear();
    // Exchanges the whole content with another data set.
    void swap(NefDataSet& other) noexcept;

    int32_t numData() const;
    // The AOI at that index, owned by the data set; null when out of range.
    // Valid until the data set is cleared, loaded, decoded, assigned or
    // destroyed; generation() changes whenever that happens.
    NefData* data(int32_t index);
    const NefData* data(int32_t index) const;
    // Appends an AOI (taking ownership); returns its index.
    int32_t addData(std::unique_ptr<NefData> aoi);

    // A process-wide unique number naming the current set of AOI objects:
    // it changes every time those objects are replaced or destroyed, so a
    // holder of a pointer from data() can tell that it went stale.
    uint64_t generation() const;

    const std::string& referenceImage() const;
    const std::string& deformedImage() const;
    void setReferenceImage(const std::string& name);
    void setDeformedImage(const std::string& name);

    KyDataSystemType currentDataType() const;
    int64_t matrixSize() const;
    // (minimum, maximum) of a variable over the valid points of all AOIs.
    std::optional<std::pair<float, float>> range(const std::string& variable) const;
    std::optional<std::pair<float, float>> sumRange(const std::string& first,
                                                    const std::string& second) const;

    // Triangles of all AOIs (quarn/search/GridTriangulation), three indices
    // each into the points of all AOIs laid end to end in AOI order.
    std::vector<int32_t> triangulation(int32_t subSample) const;

    // Applies a rigid transform to the coordinates, displacements and
    // coordinate uncertainties of the valid points of every AOI
    // (quarn/analysis/DataSetTransform): mode 1 the 3-D variables X..W,
    // any other mode the calibrated 2-D ones x_c..v_c. With displacementOnly
    // the reference positions stay and the displaced ones move. With record
    // the transform is first appended to the metadata.
    void transform(const RigidTransform& transform, bool displacementOnly, int mode, bool record);

    // Curvature variables of every grid AOI (quarn/analysis/Curvature);
    // false at the first AOI that cannot be evaluated.
    bool computeCurvature(int32_t windowSize, bool computePrincipalCurvature, bool reuseVariables,
                          bool weightedFilter, uint32_t* progress);

    // Strain variables of every grid AOI (quarn/analysis/StrainComputation):
    // one result record per AOI (cleared first; may be null). False at the
    // first grid AOI that cannot be evaluated; earlier AOIs keep their new
    // variables. On success the strain settings go into the metadata.
    bool computeStrain(const StrainOptions& options, std::vector<StrainResult>* results);
    // Local rotation "phi" of every grid AOI (quarn/analysis/LocalRotation):
    // the variable index per AOI, -1 for AOIs that are not grids.
    bool computeLocalRotation(const LocalRotationOptions& options, std::vector<int32_t>& indices);
    // NefData::smooth on every grid AOI; false at the first that fails.
    bool smooth(const std::string& variable, int32_t windowSize, bool weighted, uint32_t* progress);

    NefDataSetMetadata& metadata();
    const NefDataSetMetadata& metadata() const;
    // Appends a copy to the list of applied transforms.
    void appendTransformation(const RigidTransform& transform);

    // Reads and decodes the whole file; on any failure the data set is left
    // exactly as it was and false is returned.
    bool load(const std::string& path);
    // The same for the bytes of a data file stored at offset within another
    // file (the contiguous raw storage of an HDF5 dataset).
    bool loadRange(const std::string& path, int64_t offset, int64_t size);
    // Encodes and writes the whole file (temporary file, then rename); false
    // when the data set cannot be encoded or the file cannot be written.
    bool save(const std::string& path) const;

    // Encoding in two steps so that callers can provide the buffer: the
    // exact size (nothing when the data set cannot be written: too large
    // for the format, or variables that do not match their grid) together
    // with the metadata text, then the bytes.
    std::optional<int64_t> encodedSize(std::string& metadataText) const;
    bool encodeInto(uint8_t* buffer, int64_t size, const std::string& metadataText,
                    bool alternateMagic) const;
    // One new buffer holding the whole file; null when it cannot be encoded.
    std::unique_ptr<uint8_t[]> encode(bool alternateMagic, int64_t& size) const;

    // Replaces the content from the bytes of a data file. With strict only
    // the alternate magic is accepted. On failure the data set is unchanged.
    bool decode(const uint8_t* bytes, int64_t count, bool strict);
    bool decodeBytes(const std::string& bytes, bool strict);
    bool decodeSource(datafile::ByteSource& source, bool strict);

private:
    bool decodeFrom(datafile::ByteReader& in, bool strict);

    std::unique_ptr<NefDataSetImpl> d;
};

}  // namespace quarn
