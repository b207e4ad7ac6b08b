#pragma once
// Every set-up call of the logger adds one more console appender, so tests
// set it up once per process and only move the threshold afterwards.
#include "quarn/util/Logger.h"

namespace quarn_test {

inline void useLogThreshold(int maxSeverity) {
    static const bool created =
        (quarn::init_plog_all_statically_message_only_console_cerr(maxSeverity), true);
    (void)created;
    quarn::setLogMaxSeverity(maxSeverity);
}

}  // namespace quarn_test
