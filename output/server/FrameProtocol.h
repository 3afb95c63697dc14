#pragma once

// Moved to output/protocol/FrameProtocol.h; kept while other branches still include it here.
#include "output/protocol/FrameProtocol.h"
