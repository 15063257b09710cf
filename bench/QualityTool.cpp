// SPDX-License-Identifier: GPL-3.0-or-later
// corvane_quality: scores a stack (gray, colour, drizzled) of the planet or lunar surface demo recording,
// measures the star shapes on a stack of the star field, builds the baseline stack, times the generators.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "StackScore.h"
#include "StarShapes.h"
#include "base/CorvaneError.h"
#include "demo/DemoStarField.h"
#include "input/TinyAvi.h"

namespace {

// The caller picks the stream: stdout when help was asked for, stderr when the arguments were
// wrong, so that a script reading the scores from stdout never gets this text mixed in.
void PrintUsage(std::FILE* out) {
  // The text is itself the format string, so a literal percent sign added here must be doubled.
  // The defaults it quotes are plain copies of numbers set in main (30 stars, 50 calibration
  // frames, a search range of 40) and have to be changed together with them.
  std::fprintf(out,
               "usage:\n"
               "  corvane_quality [demo options] [--scale S | --enlarge S] [--channels] STACK.tif|STACK.png\n"
               "      prints sigma=<residual blur> psnr=<dB> shift=(x,y) against the demo's truth; for a colour\n"
               "      recording (or with --channels) the channels' mean against the truth's, then a line per\n"
               "      channel against its own truth and the dispersion left: R-G=(dx,dy) B-G=(dx,dy)\n"
               "      --scale S: the stack is S times the sensor's resolution (drizzled or resampled), scored\n"
               "      against the truth at S, sigma in its pixels; --enlarge S: enlarges the stack by S\n"
               "      (Catmull-Rom) first, the plain enlargement a drizzled stack must beat\n"
               "  corvane_quality --baseline REC.ser (--frames N | --percent P) --out BASE.tif [demo options]\n"
               "      averages the N least blurred frames moved back by their known shift, writes and scores it;\n"
               "      with --ideal also by their known local warps (a flawless multi-point alignment) and\n"
               "      dispersion; a Bayer recording is demosaiced bilinearly first\n"
               "  corvane_quality --demo REC.ser [--frames N] [demo options]\n"
               "      writes a demo recording and prints the time it took\n"
               "  corvane_quality --stars STACK.tif|STACK.png [--brightest N (30)]\n"
               "      the shapes of the N brightest lone stars of a star field stack: stars=<measured>\n"
               "      ellipticity=<median 1 - b/a> worst=<largest> sigma=<median size in pixels>\n"
               "  corvane_quality --dark|--flat REC.ser [--frames N (50)] [demo options]: calibration frames\n"
               "      of the demo options' sensor pattern (the covered telescope, an even field)\n"
               "demo options (as the recording was made): --width W --height H --seed S --depth BITS\n"
               "  --noise LEVELS --black LEVELS (the sky's level, default 8; 0 or below clips it to black)\n"
               "  --local-seeing --warp PIXELS --blur-spread FRACTION --fine-detail\n"
               "  --colour mono|rgb|rggb|grbg|gbrg|bggr --dispersion PIXELS --undersample N\n"
               "  --hot-pixels N --row-offsets LEVELS --vignetting SHARE --dust SHARE: a fixed sensor pattern;\n"
               "  --field-rotation DEGREES: the field turns by this much over the recording;\n"
               "  --cosmic-rays N (hits per frame) --satellite-trails N (frames with a trail)\n"
               "  --surface: the lunar surface demo instead of the planet (800 x 600, 600 frames, local seeing\n"
               "  unless --warp 0); with it --drift X,Y (pixels over the recording) --jitter SIGMA --range PIXELS\n"
               "  (the stack's shift search, default the drift + 40); a surface score adds black=<share of\n"
               "  black pixels> and the black pixels, rows and columns inside the field every frame shows\n"
               "  (give the recording's --frames when not 600); a surface baseline is cropped to the area\n"
               "  all its frames cover and its size and shift are printed first\n"
               "  --deep-sky: the star field demo (1280 x 960, 16 bits, 50 frames) with --width --height --seed\n"
               "  --depth, --field-rotation DEGREES (2) and --drift X,Y (20,-12)\n"
               "  corvane_quality STACK --against PICTURE [--range PIXELS]\n"
               "      where the stack's content lies on a picture of the same scene (a frame of a real\n"
               "      recording), searched within ±PIXELS (default 40)\n");
}

// Looks the name up in a fixed table. The match is exact and case-sensitive, so "rggb" is found
// and "RGGB" is not; on failure colour keeps its value and the caller reports the error.
bool ParseColour(const std::string& text, TDemoColour& colour) {
  static const std::pair<const char*, TDemoColour> kNames[] = {
      {"mono", TDemoColour::Mono},       {"rgb", TDemoColour::RGB},         {"rggb", TDemoColour::BayerRGGB},
      {"grbg", TDemoColour::BayerGRBG}, {"gbrg", TDemoColour::BayerGBRG}, {"bggr", TDemoColour::BayerBGGR}};
  for (const auto& [name, value] : kNames) {
    if (text == name) {
      colour = value;
      return true;
    }
  }
  return false;
}

// Splits at the first comma and needs a complete number on both sides: "20,-12" gives 20 and -12,
// while "1,2,3" fails because the second half "2,3" is not read to its end. x and y may already be
// overwritten when it returns false, so the caller must not go on with them.
bool ParsePair(const std::string& text, double& x, double& y) {
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  char* end = nullptr;
  const std::string first = text.substr(0, comma), second = text.substr(comma + 1);
  x = std::strtod(first.c_str(), &end);
  // The test for an empty half is needed as well: strtod on "" reads nothing and leaves end on the
  // terminator, which looks just like a number read to its end.
  if (first.empty() || *end != '\0') return false;
  y = std::strtod(second.c_str(), &end);
  // The limits also refuse infinity and NaN, since a comparison with NaN is false.
  return !second.empty() && *end == '\0' && std::fabs(x) <= 1000 && std::fabs(y) <= 1000;
}

// Prints the overall score, then what is black inside the common field. The field is worked out
// from the stack together with its score and the demo's options, so options must already hold the
// recording's real frame count and drift.
void PrintSurfaceScore(const TGrayImage& stack, const TSurfaceScore& s, const TDemoSurfaceOptions& options) {
  std::printf("sigma=%.3f psnr=%.2f shift=(%.2f,%.2f) black=%.1f%%\n", s.Sigma, s.Psnr, s.ShiftX, s.ShiftY,
              100.0 * s.BlackFraction);
  const TCommonField f = SurfaceCommonField(stack, s, options);
  std::printf("common field (%d,%d)-(%d,%d): black pixels=%ld rows=%d columns=%d\n", f.Left, f.Top, f.Right, f.Bottom,
              f.BlackPixels, f.BlackRows, f.BlackColumns);
}

// The label is printed directly before "sigma=", so it carries its own trailing space ("R ") or is
// empty for a line without a label.
void PrintScore(const char* label, const TStackScore& s) {
  std::printf("%ssigma=%.3f psnr=%.2f shift=(%.2f,%.2f)\n", label, s.Sigma, s.Psnr, s.ShiftX, s.ShiftY);
}

// Each channel is enlarged on its own by the same scale, so the three stay equal in size and their
// shifts relative to each other grow by that scale.
TColourImage Enlarged(const TColourImage& image, double scale) {
  return {EnlargeCatmullRom(image.R, scale), EnlargeCatmullRom(image.G, scale), EnlargeCatmullRom(image.B, scale)};
}

// Accepts text that is a number to its last character and lies within low to high, both included.
// The range test is written as a negated "inside", so that NaN, for which both comparisons are
// false, is refused too. value is changed on success alone.
bool ParseNumber(const std::string& text, double low, double high, double& value) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(v >= low && v <= high)) return false;
  value = v;
  return true;
}

// Opens the recording just to ask for its length. A file that cannot be opened throws
// TCorvaneError, which main turns into a message and exit code 1.
int RecordingFrames(const std::string& path) {
  TTinyAvi rec;
  if (!rec.Open(path, 0, kWholeRecording, true, false, true)) throw TCorvaneError(path + ": cannot open");
  return rec.GetFrameCount();
}

// Writes a demo recording and says how long it took.
template <typename TWrite>
void TimeWriting(int frames, int width, int height, const TWrite& write) {
  // The steady clock is used because it does not jump when the system time is set. The line is
  // printed after write returns, so a write that throws reports no time.
  const auto start = std::chrono::steady_clock::now();
  write();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("wrote %d frames of %d x %d in %.2f s\n", frames, width, height, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  // The program's own name is left out, so index 0 is the first real argument.
  const std::vector<std::string> args(argv + 1, argv + argc);
  TDemoOptions demo;
  TDemoSurfaceOptions surface;
  TDemoStarFieldOptions starField;
  // These flags record what was given on the command line. The planet, surface and star field
  // demos have their own defaults, and a value parsed into demo or surface may replace another
  // demo's default only if the user really set it.
  bool isSurface = false, isStarField = false, sized = false, depthGiven = false, rotated = false, drifted = false;
  int brightest = 30;
  double range = 0;
  std::string mode = "score", recording, out, input, against;
  // Zero stands for "not given" in all four, which works because the smallest value each option
  // accepts is above zero. The checks after the loop rely on it; range above follows the same
  // rule.
  double frames = 0, percent = 0, scale = 0, enlarge = 0;
  bool undoLocalWarp = false, channels = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    double v = 0;
    // Consumes the next argument as the value of option a and returns it. With no argument left,
    // the short circuit keeps ++i from reading past the end. a stays bound to the option's name
    // after i has moved on, so the message names the option and not its value. A bad value ends
    // the program with code 2.
    auto number = [&](double low, double high) {
      if (!hasValue || !ParseNumber(args[++i], low, high, v)) {
        std::fprintf(stderr, "corvane_quality: %s needs a number from %g to %g\n", a.c_str(), low, high);
        std::exit(2);
      }
      return v;
    };
    if (a == "--help" || a == "-h") {
      PrintUsage(stdout);
      return 0;
    } else if ((a == "--baseline" || a == "--demo") && hasValue) {
      // Dropping the two dashes turns the option into the mode's name, "--baseline" into
      // "baseline". If several mode options are given, the last one wins. Without a value the
      // condition fails and the argument ends in the final else as an incomplete option.
      mode = a.substr(2);
      recording = args[++i];
    } else if (a == "--out" && hasValue) {
      out = args[++i];
    } else if (a == "--frames") {
      frames = number(1, 1e6);
    } else if (a == "--percent") {
      percent = number(0.01, 100);
    } else if (a == "--width") {
      // The cast drops a fraction, so 640.9 becomes 640. Width and height are parsed into demo
      // whichever demo is meant, and are copied to the others after the loop.
      demo.Width = static_cast<int>(number(16, 16384));
      sized = true;
    } else if (a == "--height") {
      demo.Height = static_cast<int>(number(16, 16384));
      sized = true;
    } else if (a == "--seed") {
      // The upper limit is the largest 32-bit unsigned value, so the cast cannot overflow.
      demo.Seed = static_cast<uint32_t>(number(0, 4294967295.0));
    } else if (a == "--depth") {
      demo.PixelDepth = static_cast<int>(number(8, 16));
      depthGiven = true;
    } else if (a == "--noise") {
      demo.NoiseSigma = number(0, 255);
    } else if (a == "--black") {
      demo.BlackLevel = number(-255, 255);
    } else if (a == "--warp") {
      demo.LocalWarp = number(0, 50);
    } else if (a == "--blur-spread") {
      demo.LocalBlurSpread = number(0, 2);
    } else if (a == "--local-seeing") {
      demo.LocalSeeing = true;
    } else if (a == "--ideal") {
      undoLocalWarp = true;
    } else if (a == "--fine-detail") {
      demo.FineDetail = true;
    } else if (a == "--colour" && hasValue) {
      if (!ParseColour(args[++i], demo.Colour)) {
        std::fprintf(stderr, "corvane_quality: --colour is one of mono, rgb, rggb, grbg, gbrg, bggr\n");
        return 2;
      }
    } else if (a == "--dispersion") {
      demo.Dispersion = number(-50, 50);
    } else if (a == "--undersample") {
      const double times = number(1, 4);
      // A fraction is refused here instead of being cut off: 2.5 is an error, not 2.
      if (times != std::floor(times)) {
        std::fprintf(stderr, "corvane_quality: --undersample needs a whole number\n");
        return 2;
      }
      demo.Undersample = static_cast<int>(times);
    } else if (a == "--hot-pixels") {
      demo.Pattern.HotPixels = static_cast<int32_t>(number(0, 100000));
    } else if (a == "--row-offsets") {
      demo.Pattern.RowOffsets = number(0, 255);
    } else if (a == "--vignetting") {
      demo.Pattern.Vignetting = number(0, 0.9);
    } else if (a == "--dust") {
      demo.Pattern.DustShadow = number(0, 0.9);
    } else if (a == "--cosmic-rays") {
      demo.CosmicRays = static_cast<int32_t>(number(0, 100000));
    } else if (a == "--satellite-trails") {
      demo.SatelliteTrails = static_cast<int32_t>(number(0, 100000));
    } else if (a == "--field-rotation") {
      demo.FieldRotation = number(-360, 360);
      rotated = true;
    } else if (a == "--deep-sky") {
      isStarField = true;
    } else if (a == "--stars") {
      mode = "stars";
    } else if (a == "--brightest") {
      brightest = static_cast<int>(number(1, 100000));
    } else if ((a == "--dark" || a == "--flat") && hasValue) {
      mode = a.substr(2);
      recording = args[++i];
    } else if (a == "--surface") {
      isSurface = true;
    } else if (a == "--drift" && hasValue) {
      // The drift is kept in surface even for the star field, which takes it from there later if
      // drifted is set. A value such as "-5,3" is not mistaken for an option, because it is
      // consumed here.
      if (!ParsePair(args[++i], surface.DriftX, surface.DriftY)) {
        std::fprintf(stderr, "corvane_quality: --drift needs X,Y in pixels\n");
        return 2;
      }
      drifted = true;
    } else if (a == "--jitter") {
      surface.Jitter = number(0, 20);
    } else if (a == "--against" && hasValue) {
      against = args[++i];
    } else if (a == "--range") {
      range = number(1, 2000);
    } else if (a == "--scale") {
      scale = number(1, 4);
    } else if (a == "--enlarge") {
      enlarge = number(1, 4);
    } else if (a == "--channels") {
      channels = true;
    } else if (!a.empty() && a[0] != '-' && input.empty()) {
      // The first argument without a dash is the stack to score. A second one finds input filled
      // and falls through to the error below.
      input = a;
    } else {
      std::fprintf(stderr, "corvane_quality: unknown or incomplete option %s\n", a.c_str());
      PrintUsage(stderr);
      return 2;
    }
  }
  try {
    // Done after the whole command line is read, so that --surface may stand before or after the
    // options it shares with the planet demo.
    if (isSurface) {
      // The surface demo keeps its own size unless one was given. Giving just the width also
      // brings in the planet demo's height, as both are copied together.
      if (sized) surface.Width = demo.Width, surface.Height = demo.Height;
      surface.Seed = demo.Seed;
      surface.PixelDepth = demo.PixelDepth;
      surface.NoiseSigma = demo.NoiseSigma;
      surface.LocalWarp = demo.LocalWarp;
      surface.LocalBlurSpread = demo.LocalBlurSpread;
      // Local seeing follows the warp here: --warp 0 turns it off and a positive warp turns it on,
      // whether or not --local-seeing was given.
      surface.LocalSeeing = demo.LocalWarp > 0;
    }
    if (mode == "stars") {
      if (input.empty()) {
        PrintUsage(stderr);
        return 2;
      }
      const TStarShapes shapes = MeasureStarShapes(ReadGrayImage(input), brightest);
      // Starting from zero makes the line print worst=0.000 when no star was measured.
      double worst = 0;
      for (const TStarShape& star : shapes.Stars) worst = std::max(worst, star.Ellipticity);
      std::printf("stars=%zu ellipticity=%.3f worst=%.3f sigma=%.2f\n", shapes.Stars.size(),
                  shapes.MedianEllipticity, worst, shapes.MedianSigma);
      return 0;
    }
    // This must come before the general demo branch below, which would otherwise write a planet or
    // surface recording. With both --deep-sky and --surface given, the star field is written.
    if (mode == "demo" && isStarField) {
      if (sized) starField.Width = demo.Width, starField.Height = demo.Height;
      starField.Seed = demo.Seed;
      if (depthGiven) starField.PixelDepth = demo.PixelDepth;
      if (rotated) starField.Rotation = demo.FieldRotation;
      if (drifted) starField.DriftX = surface.DriftX, starField.DriftY = surface.DriftY;
      if (frames > 0) starField.Frames = static_cast<int>(frames);
      TimeWriting(starField.Frames, starField.Width, starField.Height,
                  [&] { WriteDemoStarFieldRecording(recording, starField); });
      return 0;
    }
    if (mode == "dark" || mode == "flat") {
      // Calibration recordings have their own default length of 50 frames; demo.Frames is not
      // consulted.
      const int count = frames > 0 ? static_cast<int>(frames) : 50;
      TimeWriting(count, demo.Width, demo.Height, [&] {
        WriteDemoCalibrationRecording(recording, demo, mode == "dark" ? TDemoCalibration::Dark : TDemoCalibration::Flat,
                                      count);
      });
      return 0;
    }
    if (mode == "demo") {
      if (isSurface) {
        if (frames > 0) surface.Frames = static_cast<int>(frames);
        TimeWriting(surface.Frames, surface.Width, surface.Height,
                    [&] { WriteDemoSurfaceRecording(recording, surface); });
      } else {
        if (frames > 0) demo.Frames = static_cast<int>(frames);
        TimeWriting(demo.Frames, demo.Width, demo.Height, [&] { WriteDemoRecording(recording, demo); });
      }
      return 0;
    }
    // The two tests are equal when both options were given or neither was, and both cases are
    // refused. With --frames 100 alone they are false and true, so the run goes on.
    if (mode == "baseline" && (out.empty() || (frames <= 0) == (percent <= 0))) {
      std::fprintf(stderr, "corvane_quality: --baseline needs --out and one of --frames or --percent\n");
      return 2;
    }
    // The demo, dark, flat and stars modes have returned by now, so this asks for a stack in score
    // mode.
    if (mode != "baseline" && input.empty()) {
      PrintUsage(stderr);
      return 2;
    }
    if (!against.empty()) {
      // A real recording has no truth: where does the stack's content lie on one of its frames?
      const TGrayImage stack = ReadGrayImage(input), frame = ReadGrayImage(against);
      // No margin is left out (0), and the search reaches 40 pixels unless --range says otherwise.
      const TSurfaceScore s = ScoreSurfaceStack(stack, frame, 0, range > 0 ? static_cast<int>(range) : 40);
      // The score holds where the stack's content is displaced to against the picture; the negated
      // shift says which picture pixel the stack's corner shows. A shift of (-12,5) prints as
      // (12,-5).
      std::printf("%d x %d stack, black=%.2f%%: its pixel (0,0) shows picture pixel (%.2f,%.2f)\n", stack.Width,
                  stack.Height, 100.0 * s.BlackFraction, -s.ShiftX, -s.ShiftY);
      return 0;
    }
    if (isSurface) {
      TGrayImage stack;
      if (mode == "baseline") {
        int shiftX = 0, shiftY = 0;
        // One of frames and percent is zero here, as checked above, which tells the function which
        // of them selects the frames.
        stack = SurfaceBaselineStack(recording, surface, static_cast<int>(frames), percent, shiftX, shiftY);
        // For a baseline, --frames is the number of frames to average, so the recording's length
        // is read from the file instead. The margin, the search range and the common field below
        // are worked out from these options, so it has to be set before them.
        surface.Frames = RecordingFrames(recording);
        WriteGrayImage16(out, stack);
        std::printf("baseline %d x %d, shift=(%d,%d)\n", stack.Width, stack.Height, shiftX, shiftY);
      } else {
        stack = ReadGrayImage(input);
      }
      // When scoring a finished stack, --frames means the length of the recording it came from.
      if (mode != "baseline" && frames > 0) surface.Frames = static_cast<int>(frames);
      const int searchRange = range > 0 ? static_cast<int>(range) : SurfaceSearchRange(surface);
      PrintSurfaceScore(stack,
                        ScoreSurfaceStack(stack, DemoSurfaceTruthImage(surface), DemoSurfaceMargin(surface), searchRange),
                        surface);
      return 0;
    }
    // Both may be given if they agree, as --enlarge 1.5 --scale 1.5; otherwise the truth would be
    // rendered at a scale other than the stack's.
    if (enlarge > 0 && scale > 0 && enlarge != scale) {
      std::fprintf(stderr, "corvane_quality: --enlarge sets the scale; give --scale the same or leave it out\n");
      return 2;
    }
    if (mode == "baseline" && scale > 1 && enlarge == 0) {
      std::fprintf(stderr, "corvane_quality: the baseline is made at the sensor's scale; --enlarge it instead\n");
      return 2;
    }
    // From here on scale is the size of the image that is scored. The checks above have to run
    // first, as they need to see zero for an option that was not given.
    if (enlarge > 0) scale = enlarge;
    if (scale == 0) scale = 1;
    // A mono recording takes the colour path when --channels asks for a line per channel.
    const bool colour = demo.Colour != TDemoColour::Mono || channels;
    if (!colour) {
      TGrayImage stack;
      if (mode == "baseline") {
        stack = BaselineStack(recording, demo, static_cast<int>(frames), percent, undoLocalWarp);
        // Written before any enlargement, so the file stays at the sensor's scale and --enlarge
        // affects the score alone.
        WriteGrayImage16(out, stack);
      } else {
        stack = ReadGrayImage(input);
      }
      if (enlarge > 0) stack = EnlargeCatmullRom(stack, enlarge);
      PrintScore("", ScoreStack(stack, DemoTruthImage(demo, scale), scale));
      return 0;
    }
    TColourImage stack;
    if (mode == "baseline") {
      if (demo.Colour == TDemoColour::Mono) {  // --channels on a mono recording: three equal channels
        const TGrayImage gray = BaselineStack(recording, demo, static_cast<int>(frames), percent, undoLocalWarp);
        WriteGrayImage16(out, gray);
        stack = {gray, gray, gray};
      } else {
        stack = ColourBaselineStack(recording, demo, static_cast<int>(frames), percent, undoLocalWarp);
        WriteColourImage16(out, stack);
      }
    } else {
      stack = ReadColourImage(input);
    }
    if (enlarge > 0) stack = Enlarged(stack, enlarge);
    // Each channel is compared with its own truth at the same scale, so the shifts are in the
    // scored stack's pixels.
    const TColourScore s = ScoreColourStack(stack, DemoColourTruthImage(demo, scale), scale);
    PrintScore("", s.Luminance);
    PrintScore("R ", s.Red);
    PrintScore("G ", s.Green);
    PrintScore("B ", s.Blue);
    // Subtracting green's shift cancels a displacement common to all channels and leaves the
    // offset between colours. If red lies at 0.30 and green at 0.10 in x, R-G shows 0.20; well
    // aligned channels come out near zero.
    std::printf("dispersion R-G=(%.2f,%.2f) B-G=(%.2f,%.2f)\n", s.Red.ShiftX - s.Green.ShiftX,
                s.Red.ShiftY - s.Green.ShiftY, s.Blue.ShiftX - s.Green.ShiftX, s.Blue.ShiftY - s.Green.ShiftY);
    return 0;
  } catch (const TCorvaneError& e) {
    // A failure while working, such as a recording that cannot be opened, exits with 1, which a
    // script can tell from the 2 of a wrong command line.
    std::fprintf(stderr, "corvane_quality: %s\n", e.what());
    return 1;
  }
}
