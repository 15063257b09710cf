// SPDX-License-Identifier: GPL-3.0-or-later
// A stage file whose includes all point down: the layer check must let it pass.
#include "analysis/FrameInformation.h"
#include "base/CorvaneError.h"
