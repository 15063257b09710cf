// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's title-bar toggle.
#include "app/WindowToggle.h"

TWindowPlace TWindowToggle::Toggle(TWindowPlace current, TWindowPlace workTopLeft) {
  if (Active) {
    Active = false;
    return Saved;
  }
  Active = true;
  Saved = current;
  return workTopLeft;
}
