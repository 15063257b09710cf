// SPDX-License-Identifier: GPL-3.0-or-later
// "Place AP grid" on the current recording: the grid laid over the picture the frame view shows.
#pragma once

struct TProcessingState;
struct TStageContext;

// Places the automatic grid on the best frame's crop; returns the number of points added.
int PlaceAPGridOnBestFrame(TProcessingState& state);
void PlaceAPGridStage(TStageContext& context);
