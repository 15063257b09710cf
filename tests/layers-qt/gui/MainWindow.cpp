// SPDX-License-Identifier: GPL-3.0-or-later
// A window over the control model: Qt and the app layer are both allowed here.
#include <QWidget>
#include "app/Controls.h"
