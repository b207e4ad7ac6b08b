/*
 * Keeps the cancel flag and progress counter as atomics in a heap-held State, so any thread may
 * read or change them through the virtual methods while the header shows no atomic types.
 */
#include "quarn/util/AnalysisContext.h"

#include <atomic>

namespace quarn {

struct AnalysisContext::State {
    std::atomic<uint32_t> progress{0};
    std::atomic<bool> cancelled{false};
};

AnalysisContext::AnalysisContext() : state_(std::make_unique<State>()) {}

AnalysisContext::~AnalysisContext() = default;

bool AnalysisContext::isCancelled() const { return state_->cancelled.load(); }

void AnalysisContext::cancel() { state_->cancelled.store(true); }

uint32_t AnalysisContext::progress() const { return state_->progress.load(); }

void AnalysisContext::incrementProgress() { state_->progress.fetch_add(1); }

void AnalysisContext::resetProgress() { state_->progress.store(0); }

void AnalysisContext::reset() {
    state_->cancelled.store(false);
    state_->progress.store(0);
}

// Built during static initialisation, so it starts uncancelled with progress 0.
AnalysisContext defaultAnalysisContext;

}  // namespace quarn
