// Thread efficiency of the grid analyses (run by hand): strain with every
// output, local rotation, smoothing of one variable and curvature on a
// 1000 x 1000 curved grid with 5 % invalid points and a hole, window 15, for
// 1 to 8 workers (the process-wide workerThreadCount). Prints the best time
// of each worker count, the efficiency t1 / (T tT) against the first count
// (normally 1), and checks that every worker count gives the same bits.
//
//   g++ -std=c++20 -O2 -I. -I<nlohmann include> benchmarks/bench_threads.cpp \
//       -Lbuild/<dir>/quarn -lquarn_analysis -lquarn_data -lquarn_search \
//       -lquarn_calibration -lquarn_geometry -lquarn_util -lpthread -o /tmp/bench_threads
//   /tmp/bench_threads [side=1000] [repeats=3] [worker counts=1,2,3,4,5,6,7,8]
//                      [methods=strain,rotation,smooth,curvature]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quarn/analysis/Curvature.h"
#include "quarn/analysis/LocalRotation.h"
#include "quarn/analysis/Smoothing.h"
#include "quarn/analysis/StrainComputation.h"
#include "quarn/data/NefData.h"
#include "quarn/data/NefDataTypes.h"
#include "quarn/util/WorkerThreads.h"

using namespace quarn;

namespace {

std::unique_ptr<NefData> makeGrid(int side) {
    auto aoi = std::make_unique<NefData>();
    aoi->setGridSize(side, side);
    const char* names[7] = {"X", "Y", "Z", "U", "V", "W", "sigma"};
    const int32_t types[7] = {GlobalCoordinate, GlobalCoordinate, GlobalCoordinate, GlobalDisplacement,
                              GlobalDisplacement, GlobalDisplacement, Correlation};
    for (int v = 0; v < 7; ++v) aoi->addVariable(types[v], names[v], names[v]);
    std::mt19937 gen(1);
    std::normal_distribution<double> noise(0.0, 1e-4);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const double centre = side / 2.0, radius = side / 25.0;
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            const int k = r * side + c;
            const double x = 0.1 * c, y = 0.1 * r;
            aoi->variableData(0)[k] = float(x);
            aoi->variableData(1)[k] = float(y);
            aoi->variableData(2)[k] = float(0.001 * (x - 50) * (x - 50));
            aoi->variableData(3)[k] = float(0.01 * x + 0.002 * y + noise(gen));
            aoi->variableData(4)[k] = float(-0.003 * x + 0.005 * y + noise(gen));
            aoi->variableData(5)[k] = float(0.001 * x * y / 100);
            const bool hole = std::hypot(r - centre, c - centre) < radius;
            aoi->variableData(6)[k] = hole || uniform(gen) < 0.05 ? -1.f : 0.01f;
        }
    return aoi;
}

// Every value of every variable, for bit comparisons.
std::vector<float> allValues(const NefData& aoi) {
    std::vector<float> out;
    for (int32_t v = 0; v < aoi.numVariables(); ++v)
        out.insert(out.end(), aoi.variableData(v), aoi.variableData(v) + aoi.matrixSize());
    return out;
}

struct Method {
    const char* name;
    std::function<bool(NefData&)> run;
};

}  // namespace

int main(int argc, char** argv) {
    const int side = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<int> counts;
    for (const char* s = argc > 3 ? argv[3] : "1,2,3,4,5,6,7,8"; *s;) {
        char* end;
        counts.push_back(int(std::strtol(s, &end, 10)));
        s = *end ? end + 1 : end;
    }
    const std::string only = argc > 4 ? argv[4] : "strain,rotation,smooth,curvature";
    const auto grid = makeGrid(side);

    StrainOptions strain;
    strain.windowSize = 15;
    strain.computePrincipalStrain = strain.computeTresca = strain.computeVonMises = strain.outputGradient = true;
    strain.reuseVariables = true;
    const Method methods[] = {
        {"strain",  [&](NefData& a) { return computeAoiStrain(a, strain, nullptr); }},
        {"rotation", [](NefData& a) {
             int32_t index;
             return computeLocalRotation(a, LocalRotationOptions{}, index);
         }},
        {"smooth", [](NefData& a) { return a.smooth("U", 15, true, nullptr); }},
        {"curvature", [](NefData& a) { return computeCurvature(a, 15, true, true, true, nullptr); }},
    };

    std::printf("grid %d x %d, window 15, %u hardware threads, best of %d\n", side, side,
                std::thread::hardware_concurrency(), repeats);
    for (const Method& m : methods) {
        if (only.find(m.name) == std::string::npos) continue;
        std::printf("%s\n", m.name);
        double t1 = 0;
        std::vector<float> reference;
        for (const int workers : counts) {
            workerThreadCount = workers;
            double best = 1e30;
            std::vector<float> result;
            for (int i = 0; i < repeats; ++i) {
                // A first call creates the output variables; the timed one
                // reuses them, as on the frames of a series.
                NefData aoi(*grid);
                if (!m.run(aoi)) return 1;
                const auto start = std::chrono::steady_clock::now();
                const bool ok = m.run(aoi);
                const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (!ok) return 1;
                best = std::min(best, t);
                if (i == 0) result = allValues(aoi);
            }
            if (reference.empty()) {
                t1 = best * workers;  // the work of the first count
                reference = result;
            }
            const bool same = result.size() == reference.size() &&
                              std::memcmp(result.data(), reference.data(), result.size() * sizeof(float)) == 0;
            std::printf("  %d worker%s %8.1f ms  efficiency %.2f%s\n", workers, workers == 1 ? " " : "s",
                        best * 1e3, t1 / (workers * best), same ? "" : "  RESULTS DIFFER FROM THE FIRST COUNT");
        }
    }
    return 0;
}
