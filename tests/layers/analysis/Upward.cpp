// SPDX-License-Identifier: GPL-3.0-or-later
// A stage file that reaches up into the driver: the layer check must reject it.
#include "analysis/FrameInformation.h"
#include "app/ProcessingDriver.h"
