// Timing of calibration geometry (run by hand):
//   g++ -std=c++20 -O2 -I. -I<nlohmann include> benchmarks/bench_calibration.cpp \
//       -Lbuild/<dir>/quarn -lquarn_calibration -lquarn_geometry -lquarn_util \
//       -o /tmp/bench_calibration && /tmp/bench_calibration
#include <chrono>
#include <cstdio>
#include <vector>

#include "quarn/calibration/Calibration3D.h"

using namespace quarn;

// Times n calls of f(i), with i running from 0 to n - 1, on the steady clock and returns the mean
// time per call in microseconds; the loop's own overhead is included.
template <typename F>
static double perCallMicroseconds(int n, F f) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) f(i);
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(t1 - t0).count() / n;
}

int main() {
    Camera c0;
    c0.cx = 1024, c0.cy = 1024, c0.fx = 4000, c0.fy = 4000, c0.r = 3, c0.radial[0] = -0.1, c0.radial[1] = 0.05;
    Camera c1 = c0;
    Calibration3D cal;
    // The two cameras share one model and the same translation (0, 0, 600), and have mirrored
    // rotation angles of +12 and -12 degrees about the second axis.
    cal.setCamera(0, c0, RigidTransform(Rotation(0, 12, 0, Rotation::Deg), 0, 0, 600));
    cal.setCamera(1, c1, RigidTransform(Rotation(0, -12, 0, Rotation::Deg), 0, 0, 600));
    const int n = 20000;
    std::vector<ImagePoint> q0(n), q1(n);
    const double tp = perCallMicroseconds(n, [&](int i) {
        // The points lie in the plane z = 0 on a 100 x 100 grid from -50 to 49: for example, i =
        // 250 gives (0, -49, 0); each call fills q0[i] and q1[i].
        cal.project({double(i % 100) - 50.0, double(i / 200) - 50.0, 0.0}, q0[i], q1[i]);
    });
    Vector3 X;
    // Triangulation reuses the image pairs from the projection run above, so it must come after
    // it; X is overwritten on every call.
    const double tt = perCallMicroseconds(n, [&](int i) { cal.triangulate(X, q0[i], q1[i]); });

    Camera v(CameraVRO);
    v.cx = 1000, v.cy = 800, v.fx = 3000, v.fy = 2990;
    v.model.secondary[0] = -0.05;
    v.model.primary[0] = 0.01;
    ImagePoint q;
    // Only 2000 calls, with x stepping through -20 to 19 at y = 3 and z = 500.
    const double tv = perCallMicroseconds(2000, [&](int i) { v.project({double(i % 40) - 20.0, 3.0, 500.0}, q); });
    std::printf("pinhole stereo project: %.2f us, triangulate: %.2f us, VRO project: %.2f us\n", tp, tt, tv);
}
