#pragma once
// adviseLargeBuffer lives in quarn/util/LargeBuffer.h; this name is kept
// only for the analysis sources that still include it here.
#include "quarn/util/LargeBuffer.h"
