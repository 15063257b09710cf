// SPDX-License-Identifier: GPL-3.0-or-later
// Measures a stack of the demo recording against the sharp truth, and builds the baseline stack to beat.
#pragma once

#include <string>
#include <vector>

#include "demo/DemoRecording.h"
#include "demo/DemoSurface.h"

// A gray picture of any brightness scale, row-major.
struct TGrayImage {
  int Width = 0;
  int Height = 0;
  std::vector<float> Pixels;
};

// A colour picture as three gray channels of one size.
struct TColourImage {
  TGrayImage R, G, B;
};

// How a stack compares with the truth: the Gaussian blur left in it, the PSNR of what the blur
// does not explain (peak = the brightness-matched truth's maximum), and where its content lies:
// the stack's pixel (x, y) shows the truth's point (x + (Wt − Ws)/2 − ShiftX, y + (Ht − Hs)/2 − ShiftY),
// i.e. the shift of its content from a placement with both centres together.
struct TStackScore {
  double Sigma = 0;
  double Psnr = 0;
  double ShiftX = 0;
  double ShiftY = 0;
};

// A colour stack's scores: the luminance (the mean of the stack's channels against the mean of the
// truth's, which for the demo is DemoTruthChannel's Luminance) as ScoreStack gives it, and every
// channel against its own truth with the shift refined as by ScoreStackPrecisely. The channels'
// shifts differ by the dispersion left in the stack: Red.ShiftY − Green.ShiftY.
struct TColourScore {
  TStackScore Luminance;
  TStackScore Red, Green, Blue;
};

// 8- or 16-bit gray or RGB(A) TIFF or PNG; colour is averaged to gray. Raises TCorvaneError.
TGrayImage ReadGrayImage(const std::string& path);
// The same files with their channels kept; a gray picture gives three equal channels.
TColourImage ReadColourImage(const std::string& path);

// Every frame of a mono recording (SER, AVI) as its samples read (a 16-bit SER's raw values).
// Raises TCorvaneError when it cannot be read.
std::vector<TGrayImage> ReadRecordingFrames(const std::string& path);

// 16-bit gray TIFF or PNG by extension, values rounded and clamped to 0 … 65535. Raises TCorvaneError.
void WriteGrayImage16(const std::string& path, const TGrayImage& image);
// The same as an RGB picture.
void WriteColourImage16(const std::string& path, const TColourImage& image);

// Registers the stack to the truth (integer shifts ±20 px, then ±1 px in 0.1 px steps), then finds
// the Gaussian sigma (0 … 5, step 0.05, refined by a parabola) for which the blurred truth, matched in
// brightness (a · truth + b), fits the stack best inside the slightly eroded disc.
// With scale S the stack and the truth are both S times finer than the sensor (a drizzled stack
// against DemoTruthImage(options, S)): the search range, the erosion and the sigma range grow S
// times, and sigma is in the finer pixels. To keep the larger pictures affordable the shift search
// then samples about one point per sensor pixel and the sigma scan takes every fourth step first,
// then the steps around the best of them.
// Raises TCorvaneError when the stack does not overlap the disc.
TStackScore ScoreStack(const TGrayImage& stack, const TGrayImage& truth, double scale = 1.0);

// ScoreStack with the shift refined to about 0.01 px: the truth, blurred by the sigma found but by no
// less than 0.7 px (narrower sampled Gaussians move a picture by less than asked) and moved in
// fractions of a pixel, is fitted to the stack as the shift changes, and a parabola through the fit's
// residuals finds the best one along each axis in turn. For comparing where colour channels lie.
TStackScore ScoreStackPrecisely(const TGrayImage& stack, const TGrayImage& truth, double scale = 1.0);

// Scores a colour stack against the three channels of the truth (see TColourScore).
TColourScore ScoreColourStack(const TColourImage& stack, const TColourImage& truth, double scale = 1.0);

// The picture enlarged by Catmull-Rom interpolation (edges clamped) to lround(Width · scale) ×
// lround(Height · scale) pixels, pixel x of the result lying at (x + 0.5) / scale − 0.5 of the original:
// the plain enlargement a drizzled stack must beat.
TGrayImage EnlargeCatmullRom(const TGrayImage& image, double scale);

// The truth the demo recording with these options was made from (its luminance), at `scale` times
// the sensor's resolution.
TGrayImage DemoTruthImage(const TDemoOptions& options, double scale = 1.0);
// Its three channels (equal for a mono recording).
TColourImage DemoColourTruthImage(const TDemoOptions& options, double scale = 1.0);

// The best whole-frame-aligned average: the `frames` (or, when percent > 0, that share of the)
// least blurred frames of the demo recording, each moved back by its known global shift
// (bilinear) and averaged. The options must be those the recording was written with (their
// Frames is taken from the file). With undoLocalWarp every frame is also moved back by its local
// displacement field: the stack a flawless multi-point alignment would make of the same frames,
// the best that can be hoped for. Raises TCorvaneError.
TGrayImage BaselineStack(const std::string& recording, TDemoOptions options, int frames, double percent = 0,
                         bool undoLocalWarp = false);

// The same for a colour recording, channel by channel. A Bayer frame is demosaiced first, bilinearly:
// a colour the pixel lacks is the mean of its nearest neighbours that have it. The dispersion stays in
// (whole-frame alignment does not remove it), unless undoLocalWarp asks for the flawless alignment,
// which moves red and blue back onto green too. Raises TCorvaneError, also for a mono recording.
TColourImage ColourBaselineStack(const std::string& recording, TDemoOptions options, int frames, double percent = 0,
                                 bool undoLocalWarp = false);

// How a stack of the lunar surface demo compares with its truth: the blur and PSNR as ScoreStack
// measures them, where its content lies — its pixel (x, y) shows the scene point
// (x − ShiftX, y − ShiftY) in the frames' coordinates (see DemoSurface.h), so a stack aligned on
// frame k has frame k's shift — and the share of its pixels that are black (exactly 0), which a
// stack of a field that fills the frame should not have.
struct TSurfaceScore {
  double Sigma = 0;
  double Psnr = 0;
  double ShiftX = 0;
  double ShiftY = 0;
  double BlackFraction = 0;
};

// The surface truth as a picture (DemoSurfaceTruth at scale 1): frame pixel (x, y) at zero shift is
// its pixel (x + DemoSurfaceMargin(options), y + the same).
TGrayImage DemoSurfaceTruthImage(const TDemoSurfaceOptions& options);

// The shift search range that covers a recording's drift and jitter with room to spare.
int SurfaceSearchRange(const TDemoSurfaceOptions& options);

// Registers a stack of any size against the surface truth, whose frame-origin lies at (margin, margin),
// over shifts of ±range pixels (first on pictures reduced 4 times, then whole pixels around the best),
// then fits the blur as ScoreStack does and the shift's fraction as ScoreStackPrecisely does, skipping
// black pixels and the stack's edge. Raises TCorvaneError when too little of the stack overlaps the truth.
TSurfaceScore ScoreSurfaceStack(const TGrayImage& stack, const TGrayImage& truth, int margin, int range);

// The whole-frame-aligned average of a surface recording: the `frames` (or that `percent`) least
// blurred frames, each moved back by its known global shift (bilinear) and averaged, cropped to the
// area every one of them covers. `shiftX`, `shiftY` get the result's shift as ScoreSurfaceStack
// defines it (minus the scene point its pixel (0, 0) shows). Raises TCorvaneError.
TGrayImage SurfaceBaselineStack(const std::string& recording, TDemoSurfaceOptions options, int frames, double percent,
                                int& shiftX, int& shiftY);

// The part of a surface stack (scored as `score`) that shows scene points every frame of the
// recording shows, by the frames' global shifts less the local warp's reach, and what is black in
// it: a stack has no business leaving a gap there. Right < Left when the stack misses that part.
struct TCommonField {
  int Left = 0, Top = 0, Right = -1, Bottom = -1;  // stack pixels, inclusive
  long BlackPixels = 0;
  int BlackRows = 0, BlackColumns = 0;  // rows and columns of the field that are black all along
};
TCommonField SurfaceCommonField(const TGrayImage& stack, const TSurfaceScore& score,
                                const TDemoSurfaceOptions& options);
