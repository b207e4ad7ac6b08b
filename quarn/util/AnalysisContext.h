#pragma once
// Cancel flag and progress counter shared between a long computation and
// whoever watches or stops it. All accesses are sequentially consistent.
#include <cstdint>
#include <memory>

namespace quarn {

class AnalysisContext {
public:
    AnalysisContext();
    AnalysisContext(const AnalysisContext&) = delete;
    AnalysisContext& operator=(const AnalysisContext&) = delete;
    virtual ~AnalysisContext();

    virtual bool isCancelled() const;
    // Sticky until reset().
    virtual void cancel();
    virtual uint32_t progress() const;
    virtual void incrementProgress();
    virtual void resetProgress();
    // Clears the cancel flag, then the progress counter.
    virtual void reset();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The context of every inversion whose caller passes none. Lives from library
// load to unload.
extern AnalysisContext defaultAnalysisContext;

}  // namespace quarn
