/*
 * Tests for ImageMap, which pairs two Spline2 surfaces, u and v, that replace an image point with
 * new coordinates, and which reads and writes the pair as JSON. mapJson builds a JSON map whose
 * coefficient count can be set, and identityMap builds splines that reproduce their input point.
 * The default map is invalid and writes null, and two splines that differ in degree, region or
 * counts also form an invalid map. The JSON reader must refuse wrong counts, wrong types and huge
 * grid sizes, normalise nx 0 to ny and truncate float counts.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "quarn/calibration/ImageMap.h"

using nlohmann::json;
using quarn::ImageMap;
using quarn::ImagePoint;
using quarn::Spline2;
using quarn::SplineRegion;

namespace {

// For degree 3 the reader expects (nx + 3) * (ny + 3) coefficients, so nx = ny = 2 needs 25, and
// the tests feed 24 and 26 as bad input. The region corners are written as integers, and the
// coefficients as doubles.
json mapJson(int nx, int ny, int count) {
    json j = {{"nx", nx}, {"ny", ny}, {"tlx", 0}, {"tly", 0}, {"brx", 10}, {"bry", 10}};
    std::vector<double> u(count), v(count);
    for (int k = 0; k < count; ++k) {
        u[k] = 0.5 + k;
        v[k] = -0.25 * k;
    }
    j["u_coeff"] = u;
    j["v_coeff"] = v;
    return j;
}

// A map that is the identity on [0, 10]^2: a degree-3 B-spline reproduces
// linear functions when the coefficient of basis a is the Greville abscissa
// tlx + h * (a - 1).
ImageMap identityMap() {
    // With 5 intervals over [0, 10], h = 2 and there are 5 + 3 = 8 basis functions per axis, which
    // gives 64 coefficients.
    const SplineRegion region(0, 0, 10, 10);
    Spline2 u(3, region, 5, 5), v(3, region, 5, 5);
    std::vector<double> cu(64), cv(64);
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b) {
            // Coefficient 2(a - 1) runs from -2 to 12, and u depends only on a while v depends
            // only on b, so the map becomes (x, y) -> (x, y).
            cu[a * 8 + b] = 2.0 * (a - 1);
            cv[a * 8 + b] = 2.0 * (b - 1);
        }
    u.setCoefficients(cu);
    v.setCoefficients(cv);
    return ImageMap(u, v);
}

}  // namespace

TEST(ImageMap, DefaultIsInvalidAndWritesNull) {
    ImageMap m;
    EXPECT_TRUE(m.isInvalid());
    // Even an invalid map keeps degree-3 splines.
    EXPECT_EQ(m.u().degree(), 3);
    EXPECT_TRUE(m.toJson().is_null());
}

TEST(ImageMap, EvaluateReplacesThePoint) {
    const ImageMap m = identityMap();
    ASSERT_FALSE(m.isInvalid());
    bool ok = false;
    // evaluate reports through ok whether the point lay inside the region; a point outside gives
    // (0, 0) and false.
    const ImagePoint p = m.evaluate({3.7, 8.2}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_NEAR(p.x, 3.7, 1e-12);
    EXPECT_NEAR(p.y, 8.2, 1e-12);
    const ImagePoint out = m.evaluate({-1.0, 5.0}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out.x, 0.0);
    EXPECT_EQ(out.y, 0.0);
}

TEST(ImageMap, SplinesDifferingInShapeAreInvalid) {
    const SplineRegion region(0, 0, 10, 10);
    // The pairs differ in ny, in degree and in region height in turn; only identical shapes give a
    // valid map.
    EXPECT_TRUE(ImageMap(Spline2(3, region, 2, 2), Spline2(3, region, 2, 3)).isInvalid());
    EXPECT_TRUE(ImageMap(Spline2(3, region, 2, 2), Spline2(2, region, 2, 2)).isInvalid());
    EXPECT_TRUE(ImageMap(Spline2(3, region, 2, 2), Spline2(3, SplineRegion(0, 0, 10, 11), 2, 2)).isInvalid());
    EXPECT_TRUE(ImageMap(Spline2(3, region, 2, 2), Spline2(3, region, 2, 3)).toJson().is_null());
    EXPECT_FALSE(ImageMap(Spline2(3, region, 2, 2), Spline2(3, region, 2, 2)).isInvalid());
}

TEST(ImageMap, JsonRoundTrip) {
    const json in = mapJson(2, 2, 25);
    const auto m = ImageMap::fromJson(in);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->u().degree(), 3);
    const json out = m->toJson();
    // The corners were written as integers but come back as floats, and the two still compare
    // equal because JSON numbers compare by value.
    EXPECT_TRUE(out["tlx"].is_number_float());
    EXPECT_EQ(out, in);  // numbers compare by value
    // Equal dumps after a second read and write show that the text stays the same from one round
    // trip to the next.
    EXPECT_EQ(ImageMap::fromJson(out)->toJson().dump(), out.dump());
}

TEST(ImageMap, JsonReaderRefusesBadInput) {
    std::vector<json> bad;
    bad.push_back(mapJson(2, 2, 24));
    bad.push_back(mapJson(2, 2, 26));
    {
        json j = mapJson(2, 2, 25);
        // An integer coefficient is refused, even though its value is a valid number.
        j["u_coeff"][3] = 0;  // an integer coefficient
        bad.push_back(j);
    }
    for (const char* key : {"nx", "ny", "tlx", "tly", "brx", "bry", "u_coeff", "v_coeff"}) {
        json j = mapJson(2, 2, 25);
        j.erase(key);
        bad.push_back(j);
        j[key] = "7";
        bad.push_back(j);
    }
    bad.push_back(json::array());
    bad.push_back(json());
    bad.push_back(json(3.0));
    // Hostile counts: refused by the size check before any grid exists.
    {
        json j = mapJson(2, 2, 25);
        // Counts like these call for far more than the 25 coefficients supplied. 4294967298 is
        // 2^32 + 2, and 1e300 cannot be a count at all.
        j["nx"] = 2000000000;
        j["ny"] = 2000000000;
        bad.push_back(j);
        j["nx"] = 4294967298LL;  // wraps to 2 as a 32-bit count
        j["ny"] = 2;
        bad.push_back(j);
        j["nx"] = 1e300;
        bad.push_back(j);
    }
    for (const auto& j : bad) EXPECT_FALSE(ImageMap::fromJson(j).has_value()) << j.dump().substr(0, 80);
}

TEST(ImageMap, JsonCountsAreNormalisedAndFloatCountsTruncated) {
    // nx 0 takes the value of ny, 2, so 25 coefficients fit.
    json j = mapJson(0, 2, 25);  // nx 0 takes ny
    ASSERT_TRUE(ImageMap::fromJson(j).has_value());
    EXPECT_EQ(ImageMap::fromJson(j)->u().nx(), 2);
    j = mapJson(2, 2, 25);
    // A count of 2.9 is truncated to 2.
    j["nx"] = 2.9;
    ASSERT_TRUE(ImageMap::fromJson(j).has_value());
    EXPECT_EQ(ImageMap::fromJson(j)->u().nx(), 2);
}

TEST(ImageMap, CopyAndAssignment) {
    const ImageMap a = identityMap();
    ImageMap b;
    // Copy assignment, copy construction and self-assignment must all leave a map that writes the
    // same JSON as the source.
    b = a;
    ImageMap c(b);
    EXPECT_EQ(c.toJson(), a.toJson());
    const ImageMap& self = c;
    c = self;
    EXPECT_EQ(c.toJson(), a.toJson());
}
