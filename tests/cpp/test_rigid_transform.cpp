/*
 * Tests a rigid transform made of a Rotation and a translation. The tests cover when it counts as
 * unset, composition with operator*, inversion, the row-major 4x4 matrix, the six-float JSON form
 * and the six model parameters with fixed/free flags. Parameters 0 to 2 come from the rotation
 * vector and 3 to 5 are the translation.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quarn/geometry/RigidTransform.h"

using nlohmann::json;
using quarn::Matrix44;
using quarn::RigidTransform;
using quarn::Rotation;
using quarn::Vector3;

// A transform stays unset until both its rotation and its translation are set, so either part
// alone still gives JSON null.
TEST(RigidTransform, DefaultIsUnsetWithNullJson) {
    RigidTransform t;
    EXPECT_TRUE(t.isUnset());
    EXPECT_TRUE(t.toJson().is_null());
    RigidTransform rotationOnly;
    rotationOnly.setRotation(Rotation(1, 2, 3, Rotation::Deg));
    EXPECT_TRUE(rotationOnly.isUnset());
    RigidTransform translationOnly;
    translationOnly.setTranslation(1, 2, 3);
    EXPECT_TRUE(translationOnly.isUnset());
    EXPECT_TRUE(translationOnly.toJson().is_null());
}

// Composing two unset transforms yields a set transform whose matrix is exactly the identity; the
// comparison uses exact equality, not a tolerance.
TEST(RigidTransform, CompositionOfUnsetIsSetIdentity) {
    RigidTransform c = RigidTransform() * RigidTransform();
    EXPECT_FALSE(c.isUnset());
    const Matrix44 m = c.toMatrix44();
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col) EXPECT_EQ(m(r, col), r == col ? 1.0 : 0.0);
}

// The composed point must equal applying b first and then a, so a * b means "b, then a"; the
// inverse must undo a to 1e-14.
TEST(RigidTransform, ComposeApplyInvert) {
    RigidTransform a(Rotation(10, 20, 30, Rotation::Deg), 1, 2, 3);
    RigidTransform b(Rotation(-40, 5, 75, Rotation::Deg), -4, 0.5, 2);
    const Vector3 p(0.3, -1.7, 2.2);
    const Vector3 composed = (a * b).transformPoint(p);
    const Vector3 stepwise = a.transformPoint(b.transformPoint(p));
    EXPECT_NEAR(composed.x, stepwise.x, 1e-14);
    EXPECT_NEAR(composed.y, stepwise.y, 1e-14);
    EXPECT_NEAR(composed.z, stepwise.z, 1e-14);

    RigidTransform inv(a);
    inv.invert();
    const Vector3 back = inv.transformPoint(a.transformPoint(p));
    EXPECT_NEAR(back.x, p.x, 1e-14);
    EXPECT_NEAR(back.y, p.y, 1e-14);
    EXPECT_NEAR(back.z, p.z, 1e-14);
}

// A 90 degree turn about z with translation (1,2,3) gives rows [0,-1,0,1], [1,0,0,2], [0,0,1,3],
// [0,0,0,1], so the translation is the last column of a row-major layout.
TEST(RigidTransform, Matrix44Layout) {
    RigidTransform t(Rotation(0, 0, 90, Rotation::Deg), 1, 2, 3);
    const Matrix44 m = t.toMatrix44();
    const double expected[16] = {0, -1, 0, 1, 1, 0, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], expected[i], 1e-15) << i;
}

// The unset rotation inverts to an identity in matrix form, which sets the transform, and the
// translation is negated: (1,2,3) becomes (-1,-2,-3).
TEST(RigidTransform, InvertWithUnsetRotation) {
    RigidTransform t;
    t.setTranslation(1, 2, 3);
    t.invert();
    EXPECT_EQ(t.rotation().representation(), Rotation::MatrixForm);
    EXPECT_FALSE(t.isUnset());
    EXPECT_EQ(t.translation(), Vector3(-1, -2, -3));
}

TEST(RigidTransform, JsonRoundTrip) {
    // The three rotation angles come first and the translation follows, and a transform read from
    // them keeps its angles form.
    const json in = json::parse("[10.0, 20.0, 30.0, 1.0, 2.0, 3.0]");
    const auto t = RigidTransform::fromJson(in);
    ASSERT_TRUE(t.has_value());
    EXPECT_FALSE(t->isUnset());
    EXPECT_EQ(t->rotation().representation(), Rotation::AnglesForm);
    const json out = t->toJson();
    ASSERT_TRUE(out.is_array());
    ASSERT_EQ(out.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        // Each output entry must be a float, because fromJson refuses integer entries (see
        // JsonRefusals).
        EXPECT_TRUE(out[i].is_number_float());
        EXPECT_NEAR(out[i].get<double>(), in[i].get<double>(), 1e-12);
    }
    // Text round trip of a matrix-form transform keeps the rotation.
    RigidTransform m(Rotation(Rotation(0.3, -1.1, 2.0, Rotation::Rad).getMatrix().data()), 0.5, 0.25, -8.0);
    // The rotation is built from a matrix, so this checks the matrix-form path through dump and
    // parse against the full 4x4 to 1e-14.
    const auto back = RigidTransform::fromJson(json::parse(m.toJson().dump()));
    ASSERT_TRUE(back.has_value());
    const auto a = m.toMatrix44(), b = back->toMatrix44();
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], 1e-14);
}

// fromJson gives an empty optional for anything other than an array of exactly six float entries;
// each failure message prints the refused text.
TEST(RigidTransform, JsonRefusals) {
    const char* refused[] = {
        "[10, 20, 30, 1, 2, 3]",                  // integers
        "[10.0, 20.0, 30.0, 1.0, 2.0]",           // five
        "[10.0, 20.0, 30.0, 1.0, 2.0, 3.0, 4.0]", // seven
        "[10.0, 20.0, 30.0, 1.0, 2.0, \"3.0\"]",  // string
        "[10.0, 20.0, 30.0, 1.0, 2.0, null]",
        "[10.0, 20.0, 30.0, 1.0, 2.0, [3.0]]",
        "{\"a\": 1.0}",
        "null",
        "1.5",
    };
    for (const char* text : refused) EXPECT_FALSE(RigidTransform::fromJson(json::parse(text)).has_value()) << text;
}

// Flag 1 marks a parameter fixed; fixing parameter 1 (rotation vector y) and parameter 4 (ty)
// leaves four free.
TEST(RigidTransform, ModelFlagsAndParameters) {
    RigidTransform t(Rotation(0.1, 0.2, 0.3, Rotation::Rad), 4, 5, 6);
    EXPECT_EQ(t.numParameters(), 6);
    EXPECT_EQ(t.countFree(), 6);
    EXPECT_EQ(t.countFixed(), 0);
    t.setParameterFlag(1, 1);
    t.setParameterFlag(4, 1);
    EXPECT_EQ(t.rotation().parameterFlag(1), 1);
    EXPECT_EQ(t.countFree(), 4);
    EXPECT_EQ(t.countFixed(), 2);

    const auto rv = t.rotation().getRotationVector();
    std::vector<double> free(4), fixed(2);
    // The getters write values in index order from the given offset and return offset plus count:
    // free is rv0, rv2, tx, tz, and fixed is rv1, ty.
    EXPECT_EQ(t.getFreeParameters(free, 0), 4);
    EXPECT_EQ(free, (std::vector<double>{rv[0], rv[2], 4, 6}));
    EXPECT_EQ(t.getFixedParameters(fixed, 0), 2);
    EXPECT_EQ(fixed, (std::vector<double>{rv[1], 5}));

    std::vector<double> in = {-1, 0.05, 0.06, 7, 9};
    // Reading starts at offset 1, so the -1 is skipped and 0.05, 0.06, 7 and 9 fill the four free
    // slots; the call returns 1 + 4 = 5. The fixed rv1 and ty=5 stay unchanged.
    EXPECT_EQ(t.setFreeParameters(in, 1), 5);
    EXPECT_EQ(t.getParameter(0), 0.05);
    EXPECT_EQ(t.getParameter(1), rv[1]);
    EXPECT_EQ(t.getParameter(2), 0.06);
    EXPECT_EQ(t.translation(), Vector3(7, 5, 9));

    // Setting a translation parameter leaves the set flag alone.
    RigidTransform unset;
    unset.setParameter(3, 1.0);
    EXPECT_FALSE(unset.translationSet());

    std::vector<double> all;
    // An empty vector comes back holding all six parameters, and the call returns 0 + 6.
    EXPECT_EQ(t.getParameters(all, 0), 6);
    EXPECT_EQ(all.size(), 6u);
}
