/*
 * Keeps process-wide logger state created on first use: a maximum severity, a count of active
 * appenders and up to eight console appenders, all writing to standard error. The first setup call
 * stores the threshold and marks the logger created. Each setup call raises the appender count,
 * capped at eight, so a record is written once per counted appender. logEnabled gates every record
 * before it reaches an appender.
 */
#include "quarn/util/Logger.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace quarn {
namespace {

// The console appender: serialises writes so that each message stays whole.
struct ConsoleAppender {
    std::mutex lock;

    // The line is built before the lock is taken, so only the write and the flush are serialised.
    void write(std::string_view message) {
        std::string line;
        line.reserve(message.size() + 1);
        line.append(message);
        line.push_back('\n');
        std::lock_guard<std::mutex> guard(lock);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
};

struct LoggerState {
    std::atomic<int> maxSeverity{0};
    std::atomic<int> appenderCount{0};
    ConsoleAppender appenders[8];
};

std::atomic<bool> loggerCreated{false};

LoggerState& state() {
    // Lives until the process ends, like the appender it holds.
    static LoggerState* s = new LoggerState();
    return *s;
}

}  // namespace

void init_plog_all_statically_message_only_console_cerr(int maxSeverity) {
    LoggerState& s = state();
    static std::once_flag created;
    std::call_once(created, [&] {
        s.maxSeverity.store(maxSeverity);
        loggerCreated.store(true);
    });
    // Raised after the logger is marked created, so the Init record below already goes through the
    // new appender, provided info is within the threshold.
    const int n = s.appenderCount.load();
    if (n < 8)
        s.appenderCount.store(n + 1);
    QUARN_LOG(info, "Init plog");
}

bool logEnabled(int severity) noexcept {
    return loggerCreated.load(std::memory_order_acquire) && severity <= state().maxSeverity.load();
}

void logMessage(int severity, std::string_view message) {
    if (!logEnabled(severity))
        return;
    LoggerState& s = state();
    const int n = s.appenderCount.load();
    for (int i = 0; i < n; ++i)
        s.appenders[i].write(message);
}

int logMaxSeverity() noexcept {
    return loggerCreated.load() ? state().maxSeverity.load() : 0;
}

void setLogMaxSeverity(int maxSeverity) noexcept {
    state().maxSeverity.store(maxSeverity);
}

}  // namespace quarn
