/*
 * Loads the numpy-generated matrix fixture file once per process and converts between its nested
 * JSON row arrays and Matrix, with an element-wise tolerance check.
 */
#pragma once
// Reading of tests/fixtures/matrix_fixtures.json (numpy reference values,
// written by tests/fixtures/gen_matrix_fixtures.py).
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quarn/geometry/Matrix.h"

namespace quarn::testing_support {

inline const nlohmann::json& matrixFixtures() {
    // A function-local static, initialised once even under concurrent first calls; an unreadable
    // or empty file makes parse throw.
    static const nlohmann::json data = [] {
        std::ifstream in(std::string(DODID_FIXTURE_DIR) + "/matrix_fixtures.json");
        return nlohmann::json::parse(in);
    }();
    return data;
}

inline Matrix toMatrix(const nlohmann::json& rows) {
    // The column count is taken from the first row; an empty array makes at(0) throw.
    Matrix m(int32_t(rows.size()), int32_t(rows.at(0).size()));
    for (int32_t r = 0; r < m.rows(); ++r)
        for (int32_t c = 0; c < m.cols(); ++c) m(r, c) = rows.at(r).at(c).get<double>();
    return m;
}

inline void expectNear(const Matrix& actual, const nlohmann::json& expected, double tol) {
    // A failing ASSERT returns only from this helper, not from the calling test.
    ASSERT_EQ(actual.rows(), int32_t(expected.size()));
    ASSERT_EQ(actual.cols(), int32_t(expected.at(0).size()));
    for (int32_t r = 0; r < actual.rows(); ++r)
        for (int32_t c = 0; c < actual.cols(); ++c)
            EXPECT_NEAR(actual(r, c), expected.at(r).at(c).get<double>(), tol) << "at (" << r << ", " << c << ")";
}

}  // namespace quarn::testing_support
