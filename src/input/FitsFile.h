// SPDX-License-Identifier: GPL-3.0-or-later
// FITS files: the header cards, the first image plane as a 16-bit frame, and stacks written as float FITS.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "input/ImageBuffers.h"
#include "input/ImageFileWriters.h"
#include "input/PixelFormats.h"
#include "platform/Files.h"


inline constexpr int kFitsBlockSize = 2880;
inline constexpr int kFitsCardSize = 80;
inline constexpr int kFitsHeaderScanLimit = 28800;  // ten blocks: where the header summary stops looking
// The widest and tallest image read: stacks keep their size in 16 bits, as still images do.
inline constexpr int32_t kFitsMaxSide = 65535;

// Raised when the first five cards are not SIMPLE, BITPIX (8/16/32/-32), NAXIS (2/3), NAXIS1, NAXIS2.
extern const char* const kFitsUnsupportedMessage;

// The cards of a FITS header this program uses.
struct TFitsHeader {
  float Exposure = 0;                                         // EXPTIME or EXPOSURE, the later card wins
  float Temperature = std::numeric_limits<float>::quiet_NaN();  // CCD-TEMP
  bool Simple = false;
  int32_t Bitpix = -1;
  int32_t Naxis = -1;
  int32_t Naxis1 = -1;
  int32_t Naxis2 = -1;
  std::optional<int32_t> Naxis3;
  double Bzero = 0;    // as written, NaN and infinity included: the layout check refuses those
  double Bscale = 1.0;
  // The first BZERO or BSCALE card whose value is no number, as written: the layout check refuses
  // it, since taking the card as absent would scale the data wrongly without a word.
  std::string UnreadableScaling;
  bool Valid() const { return Simple && Naxis > 1 && Naxis1 > 0 && Naxis2 > 0; }
};

// An image file that passed the checks: its header and where its first plane starts.
struct TFitsLayout {
  TFitsHeader Header;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Bitpix = 0;
  int32_t Planes = 1;  // NAXIS3 of a three-axis file: 1 or 3
  int64_t DataOffset = 0;
};

// The BITPIX of a file that passes the checks of ReadFitsLayout (8, 16, 32 or -32); 0 when it does
// not or cannot be read. Reads only the header.
int32_t FitsSampleBits(const std::string& fileName);
// "32-bit floats", "16-bit integers", … for a BITPIX.
std::string FitsSampleKind(int32_t bitpix);

// Parses the summary from the cards at the start of header (at most kFitsHeaderScanLimit bytes).
TFitsHeader ParseFitsHeader(const char* header, std::size_t size);
TFitsHeader ReadFitsHeader(const TSharedFile& file);

// Checks the first five cards (raising kFitsUnsupportedMessage), parses the header and finds the
// data. Raises TCorvaneError naming the file and the card for a header that is not valid (an axis
// of 0 or below, or above kFitsMaxSide; NAXIS3 other than 1 or 3; SIMPLE not T; NAXIS cards
// repeated with other values; a BZERO or BSCALE that is NaN or infinite, or a BSCALE of 0, unless
// the data are 8-bit and do not use them), when the END card is missing, and when the file is
// shorter than the data its axes promise. Nothing is allocated from the header before these checks.
TFitsLayout ReadFitsLayout(const TSharedFile& file);

// Reads the first plane into img (sized to the layout), bottom stored row first. With the automatic
// scale pending and noAutoScale clear, the plane's peak decides the scaling first. buffer is reused.
// Float data: NaN (missing data) and -Inf read as 0, +Inf as 65535, the clipping that finite values
// out of range get; the peak comes from the finite values alone. A float plane without a single
// finite value is refused with a TCorvaneError, as is a peak that BSCALE and BZERO push beyond the
// range of numbers.
void DecodeFitsImage(const TSharedFile& file, const TFitsLayout& layout, TImgWord& img, TScalingState& scaling,
                     bool noAutoScale, std::vector<uint8_t>& buffer);

// The samples of the first plane that are NaN or infinite: what DecodeFitsImage reads as 0 or full
// scale. 0 for integer data. Raises TCorvaneError when the data cannot be read.
std::size_t NonFiniteFitsSamples(const TSharedFile& file, const TFitsLayout& layout);

// The power-of-two shift that brings a peak into 16 bits by steps of four (peak below 256 → 8, below
// 65536 → 0, below 2^32 → -16, and on by -2 for every further factor of four). Never below -126,
// whatever the peak (infinity included), so that 2^shift stays a normal float.
inline constexpr int32_t kFitsSmallestShift = -126;
int32_t FitsShiftForPeak(double peak);

// The shift for float data: normalised data (peak above 0 and at most 1) get 16, so that 1 is
// white (65536, kept as 65535); any other peak gets FitsShiftForPeak's.
int32_t FitsFloatShiftForPeak(double peak);

// One 80-character header card: key (8, left), "=", value (21, right-aligned), " / ", comment (47).
std::string FitsCard(const std::string& key, const std::string& value, const std::string& comment);

// A text as FITS allows it: printable ASCII, every other byte (control characters, UTF-8) as '?'.
std::string FitsText(const std::string& text);

// One 80-character card with a text value: key (8, left), "= ", the value in quotes from column 11
// with embedded quotes doubled, padded to at least 8 characters and cut to the 68 the card holds,
// then " / " and the comment as far as they fit.
std::string FitsTextCard(const std::string& key, const std::string& value, const std::string& comment);

// Writes one gray plane, or the R, G and B planes, as a 32-bit float FITS with the bottom row
// first, through a temporary file. On failure shows "Failed saving file as FITS" and returns false,
// with the reason (the system's, as "write failed: No space left on device") in reason when given.
// The header's cards are SIMPLE, BITPIX, NAXIS, NAXIS1, NAXIS2, NAXIS3 (colour), BZERO, BSCALE and
// EXTEND; a provenance adds DATE (the time of writing, UTC), DATE-OBS, EXPTIME, INSTRUME, OBJECT and
// NCOMBINE where known, CREATOR and PROGRAM, and the stack's description as HISTORY, before END.
// The header fills whole 2880-byte blocks, so the data start on a block boundary.
bool SavePlanesAsFits(const std::string& fileName, const std::vector<const TImgSingle*>& planes,
                      const TStackProvenance* provenance = nullptr, std::string* reason = nullptr);
