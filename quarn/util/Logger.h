#pragma once
// Process-wide message-only logger writing to standard error.
//
// Records carry a severity (1 fatal ... 6 verbose); a record is written when
// the logger has been set up and its severity is at most the maximum
// severity. Use QUARN_LOG so that a record above the threshold is not even
// formed (its message expression is not evaluated).
#include <string>
#include <string_view>

namespace quarn {

enum Severity : int {
    none = 0,
    fatal = 1,
    error = 2,
    warning = 3,
    info = 4,
    debug = 5,
    verbose = 6,
};

// Creates the console appender and the logger (first call only keeps its
// maximum severity; every call adds one more appender), then logs "Init plog"
// at info severity.
void init_plog_all_statically_message_only_console_cerr(int maxSeverity);

// True when the logger exists and a record of this severity would be written.
bool logEnabled(int severity) noexcept;

// Writes one record (message plus line break) through every appender.
void logMessage(int severity, std::string_view message);

// Current maximum severity (0 when the logger does not exist) and a way to
// change it, as the logging library's own logger object allows.
int logMaxSeverity() noexcept;
void setLogMaxSeverity(int maxSeverity) noexcept;

}  // namespace quarn

#define QUARN_LOG(severity, message)                               \
    do {                                                           \
        if (::quarn::logEnabled(severity))                         \
            ::quarn::logMessage((severity), (message));            \
    } while (0)
