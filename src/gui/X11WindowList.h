// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's top-level windows read from the X server through the connection the windows use.
#pragma once

#include <optional>
#include <vector>

#include "app/AfterStack.h"

// The top-level windows, topmost first, with title, class and process id: the window manager's
// stacking list (else its client list); without a window manager, the root window's children that
// have a title. nullopt when the program does not run on X11 (offscreen, Wayland) or the server
// cannot be asked: the after-stack actions then look at the processes only.
std::optional<std::vector<TDesktopWindow>> ReadX11Windows();
