/*
 * Tests AnalysisContext's cancel flag and progress counter from one thread and from several, and
 * the process-wide default context.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quarn/util/AnalysisContext.h"

using quarn::AnalysisContext;

TEST(AnalysisContext, StartsClearAndCancelIsStickyUntilReset) {
    AnalysisContext c;
    EXPECT_FALSE(c.isCancelled());
    EXPECT_EQ(c.progress(), 0u);
    c.cancel();
    c.incrementProgress();
    c.incrementProgress();
    EXPECT_TRUE(c.isCancelled());
    EXPECT_EQ(c.progress(), 2u);
    c.resetProgress();
    EXPECT_EQ(c.progress(), 0u);
    // resetProgress zeroes only the counter; the cancel flag survives it and only reset clears
    // both.
    EXPECT_TRUE(c.isCancelled());
    c.incrementProgress();
    c.reset();
    EXPECT_FALSE(c.isCancelled());
    EXPECT_EQ(c.progress(), 0u);
}

TEST(AnalysisContext, CountsFromSeveralThreads) {
    AnalysisContext c;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&c] {
            for (int i = 0; i < 10000; ++i) c.incrementProgress();
        });
    for (auto& t : threads) t.join();
    // 4 threads times 10000 increments; any lost increment would give less than 40000.
    EXPECT_EQ(c.progress(), 40000u);
}

TEST(AnalysisContext, DefaultContextExists) {
    EXPECT_FALSE(quarn::defaultAnalysisContext.isCancelled());
}
