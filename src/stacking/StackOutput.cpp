// SPDX-License-Identifier: GPL-3.0-or-later
// Saving stacks.
#include "stacking/StackOutput.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "input/FitsFile.h"
#include "input/ImageBuffers.h"
#include "input/ImageFileWriters.h"
#include "base/Messages.h"
#include "platform/Files.h"
#include "stacking/StackFileNames.h"

namespace {

// One channel of the picture: clamp(s × (v − b), 0, 1) on the 0 … 1 plane, stored as 16 bits.
TPlane16 ToPicture(const TImgSingle& plane, const TNormalisation& n) {
  TPlane16 out{plane.Width, plane.Height, std::vector<uint16_t>(plane.Pixels.Size())};
  const float* in = plane.Pixels.Data();
  for (std::size_t i = 0; i < out.Values.size(); ++i) {
    // With Scale 2 and Black 0.25, a value of 0.5 becomes 0.5 and is stored as 32768; clamping
    // first keeps the product within 16 bits.
    const double v = std::clamp(n.Scale * (in[i] - n.Black), 0.0, 1.0);
    out.Values[i] = static_cast<uint16_t>(std::nearbyint(v * 65535.0));
  }
  return out;
}

// Widens the range it is given instead of starting a new one, so calling it once per channel
// yields extremes common to all channels. The caller must seed low and high.
void MinMax(const TImgSingle& plane, float& low, float& high) {
  const float* p = plane.Pixels.Data();
  for (std::size_t i = 0; i < plane.Pixels.Size(); ++i) {
    low = std::min(low, p[i]);
    high = std::max(high, p[i]);
  }
}

// Writes one or three channels (one also as three equal ones with asRgb) as a 16-bit picture,
// interleaving the planes straight into the writer's layout; false with the reason on failure.
bool WritePicture(const std::string& file, const TPlane16* planes, int count, bool asRgb,
                  const TStackProvenance* provenance, const TOutputSettings& o, std::string& error) {
  const int32_t channels = count == 3 || asRgb ? 3 : 1;
  const std::size_t pixels = planes[0].Values.size();
  std::vector<uint16_t> samples(pixels * channels);
  for (std::size_t i = 0; i < pixels; ++i) {
    // A single plane is repeated into all three channels for asRgb. For three planes, pixel 5 of
    // the second one lands at sample 5 × 3 + 1 = 16.
    for (int32_t c = 0; c < channels; ++c) samples[i * channels + c] = planes[count == 3 ? c : 0].Values[i];
  }
  try {
    WriteImage16(file, TImage16View{samples.data(), planes[0].Width, planes[0].Height, channels}, provenance,
                 o.Parts, o.Poll);
    return true;
  } catch (const std::exception& e) {
    // The writer's exceptions end here as text, so a failed picture does not keep the caller from
    // trying its other file.
    error = e.what();
    return false;
  }
}

// Both SaveStack and SaveStackOfSize compose names through this copy of the settings, so the names
// checked for a clash follow the same rules as the names written.
TStackNameParts NamePartsOf(const TOutputSettings& o, const std::string& prefix, const std::string& base,
                            const std::string& sizePart, const std::string& method) {
  TStackNameParts parts;
  parts.OutputFolder = o.OutputFolder;
  parts.Prefix = prefix;
  parts.Base = base;
  parts.SizePart = sizePart;
  parts.Method = method;
  parts.DrizzleTag = o.DrizzleTag;
  parts.Extension = o.Extension;
  parts.SaveInFolders = o.SaveInFolders;
  parts.SimpleFileName = o.SimpleFileName;
  parts.FirstFileIndex = o.FirstFileIndex;
  parts.CurrentFileIndex = o.CurrentFileIndex;
  parts.WithIndex = o.WithIndex;
  return parts;
}

}  // namespace

TSaveResult SaveStack(const TImageStack& stack, const TOutputSettings& o, const std::string& prefix,
                      const std::string& base, const std::string& explicitFile, const std::string& sizePart,
                      const std::string& method, const TStackProvenance* provenance) {
  TSaveResult result;
  const auto poll = [&o] {
    if (o.Poll) o.Poll();
  };
  // With an explicit file the size part is dropped and the composed names are not used for
  // writing.
  const TStackFileNames names =
      ComposeStackFileNames(NamePartsOf(o, prefix, base, explicitFile.empty() ? sizePart : std::string(), method));
  // One level. A folder that cannot be made is the reason the stack is missing: said as such, not as
  // a file that cannot be created in a folder that is not there.
  const bool writes = o.SaveRaw || o.SaveSharpened;
  // EEXIST counts as success, since the folder may have appeared between the check and mkdir.
  if (explicitFile.empty() && writes && !DirectoryExists(names.Folder) &&
      ::mkdir(names.Folder.c_str(), 0777) != 0 && errno != EEXIST) {
    // Kept before the string work below, which may change errno.
    const int error = errno;
    std::string folder = names.Folder;
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    result.Error = WithSystemReason("Cannot create the folder " + folder, error);
    return result;
  }

  // Float planes on 0 … 1, with their extremes taken before anything changes them.
  const int channels = stack.IsColour ? 3 : 1;
  TImgSingle planes[3];
  // Seeds far outside the planes' 0 … 1 range, so the first pixels replace both.
  float low = 1e30f, high = -1e30f;
  const TAAPixelStack* cells[3] = {&stack.R, &stack.G, &stack.B};
  for (int c = 0; c < channels; ++c) {
    StackPlaneToFloat(stack.IsColour ? *cells[c] : stack.Mono, stack.Width, stack.Height, planes[c]);
    MinMax(planes[c], low, high);
    poll();
  }
  // The corrections run after the extremes are taken, so the normalisation below rests on the
  // uncorrected values.
  for (int c = 0; c < channels && (o.RowNoise || o.ColumnNoise); ++c) {
    if (o.RowNoise) CorrectRowNoise(planes[c], o.LineNoise);
    if (o.ColumnNoise) CorrectColumnNoise(planes[c], o.LineNoise);
    poll();
  }
  // One set of parameters serves all channels; separate ones would shift the colour balance.
  const TNormalisation n = NormaliseParameters(low, high, o.Normalize, o.PlanetMode, o.NormalizeTarget);
  // With neither output requested, the result holds no file and no error.
  if (!writes) return result;

  TPlane16 picture[3];
  for (int c = 0; c < channels; ++c) {
    picture[c] = ToPicture(planes[c], n);
    poll();
  }
  // This tag halves the pictures before sharpening and writing, a width of 3001 becoming 1501
  // because lround rounds halves up here. FITS files are taken from the stack itself and keep its
  // full size.
  if (o.DrizzleTag == "_Drizzle15") {
    for (int c = 0; c < channels; ++c) {
      TPlane16 half;
      ResizeBicubic(picture[c], static_cast<int32_t>(std::lround(picture[c].Width * 0.5)),
                    static_cast<int32_t>(std::lround(picture[c].Height * 0.5)), half);
      picture[c] = std::move(half);
      poll();
    }
  }
  const bool asRgb = o.ForceRgb;
  // An explicit file receives the raw stack alone, and FITS output has no sharpened companion.
  if (o.SaveSharpened && explicitFile.empty() && o.Extension != ".fit") {
    TPlane16 sharp[3];
    for (int c = 0; c < channels; ++c) {
      SharpenPlane(picture[c], o.Kernel, o.BlendPercent, sharp[c], o.Poll);
      poll();
    }
    std::string error;
    const bool written = WritePicture(names.Sharpened, sharp, channels, asRgb, provenance, o, error);
    poll();
    if (written) {
      result.SharpenedFile = names.Sharpened;
    } else {
      // Saving goes on after this failure: the raw stack may still be written, so a result can
      // carry both a file and an error.
      result.Error = error;
    }
  }
  if (o.SaveRaw) {
    const std::string file = explicitFile.empty() ? names.Raw : explicitFile;
    bool ok;
    std::string error;
    // The ending of the actual file decides, so an explicit name can select FITS whatever the
    // Extension setting says. FITS bypasses the noise correction, normalisation and resizing done
    // on the pictures.
    if (LowerExtension(file) == ".fit") {
      std::string reason;
      ok = SaveStackAsFits(file, stack, provenance, &reason);
      if (!ok) error = "Failed saving file as FITS: " + file + (reason.empty() ? "" : ": " + reason);
    } else {
      ok = WritePicture(file, picture, channels, asRgb, provenance, o, error);
    }
    poll();
    if (ok) {
      result.RawFile = file;
    } else if (result.Error.empty()) {
      // Reached only when sharpening left no error, so the first failure is the one reported.
      result.Error = error;
    }
  }
  return result;
}

bool SaveStackAsFits(const std::string& fileName, const TImageStack& stack,
                     const TStackProvenance* provenance, std::string* reason) {
  const std::vector<const TAAPixelStack*> cells =
      stack.IsColour ? std::vector<const TAAPixelStack*>{&stack.R, &stack.G, &stack.B}
                     : std::vector<const TAAPixelStack*>{&stack.Mono};
  // Sized once up front: planes keeps pointers to these elements, which growing the vector would
  // invalidate.
  std::vector<TImgSingle> values(cells.size());
  std::vector<const TImgSingle*> planes;
  for (std::size_t p = 0; p < cells.size(); ++p) {
    if (!StackPlaneValues(*cells[p], stack.Width, stack.Height, values[p])) {
      // The reason stays untouched on this path, so SaveStack reports its general message without
      // a cause.
      ShowMessage("Failed saving file as FITS");
      return false;
    }
    planes.push_back(&values[p]);
  }
  return SavePlanesAsFits(fileName, planes, provenance, reason);
}

TSaveResult SaveStackOfSize(const TOutputSettings& settings, const TStackNaming& naming,
                            const std::string& sizeLabel, int32_t pointCount, TRunOutputs& outputs,
                            const TStackProvenance* provenance) {
  const std::string prefix = TrimmedPrefix(naming.Prefix), base = StackBaseName(naming.RecordingName);
  const std::string method = naming.QualityTag + "_ap" + std::to_string(pointCount);
  // A file counts as taken only if another batch position wrote it; a recording may overwrite its
  // own stack.
  const auto takenByAnother = [&](const std::string& file) {
    const auto writer = outputs.StackWriters.find(file);
    return writer != outputs.StackWriters.end() && writer->second != settings.CurrentFileIndex;
  };
  TOutputSettings o = settings;
  const TStackFileNames usual = ComposeStackFileNames(NamePartsOf(o, prefix, base, sizeLabel, method));
  // Two recordings of one name (from two folders, or two image folders into one --out) would
  // otherwise write one file, the later over the earlier. The batch position keeps them apart.
  const bool clash = takenByAnother(usual.Raw) || takenByAnother(usual.Sharpened);
  // Set on the local copy, so the index is forced for this stack alone and the caller's settings
  // stay as they were.
  if (clash) o.WithIndex = true;
  TSaveResult saved = SaveStack(outputs.OutputStack, o, prefix, base, "", sizeLabel, method, provenance);
  if (clash) {
    saved.Renamed = FileOrFolderName(naming.RecordingName) + ": " +
                    (takenByAnother(usual.Raw) ? usual.Raw : usual.Sharpened) +
                    " was written by an earlier recording of this run; this one's stack is named with its "
                    "batch position instead";
  }
  // An empty name means that file was not written. Registering only real files keeps a failed save
  // from causing a clash for later recordings.
  for (const std::string& file : {saved.RawFile, saved.SharpenedFile}) {
    if (file.empty()) continue;
    outputs.WrittenStacks.push_back(file);
    outputs.StackWriters[file] = settings.CurrentFileIndex;
  }
  // One entry per stack, even if just one of its two files exists; the other name is then empty.
  if (!saved.RawFile.empty() || !saved.SharpenedFile.empty())
    outputs.WrittenPairs.push_back({saved.RawFile, saved.SharpenedFile});
  // After a failed raw save the previous stack's name remains.
  if (!saved.RawFile.empty()) outputs.LastStackFile = saved.RawFile;
  // A stack that could not be written is counted, never silently missing.
  if (!saved.Error.empty()) ++outputs.StacksNotWritten;
  return saved;
}
