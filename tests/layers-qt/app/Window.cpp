// SPDX-License-Identifier: GPL-3.0-or-later
// An engine file that draws with Qt: the layer check must reject it.
#include <QtWidgets/QWidget>
#include "app/Controls.h"
