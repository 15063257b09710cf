// SPDX-License-Identifier: GPL-3.0-or-later
// Loads TIFF, PNG and JPEG still images with libtiff, libpng and libjpeg and converts them to 16 bits.
#include "input/ImageFileReaders.h"

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "input/ImageSequence.h"
#include "platform/Files.h"

namespace {

// The sides are tested before the product, and the arguments are 64-bit, so the multiplication
// cannot overflow. A picture of 16384 x 8192 has exactly 2^27 pixels and passes; 16384 x 8193 does
// not. ReadTiffSamples puts tile sizes through the same test.
bool SizeWithinLimits(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kMaxStillImageSide && height <= kMaxStillImageSide &&
         width * height <= kMaxStillImagePixels;
}

// Into a fixed buffer: the decoders that call this may be left by longjmp, so they hold no strings.
void SizeMessage(int64_t width, int64_t height, char* text, std::size_t size) {
  std::snprintf(text, size, "image size %lld x %lld is not supported", static_cast<long long>(width),
                static_cast<long long>(height));
}

// How many times its file's size a compressed picture may decode to. Deflate (PNG, TIFF) cannot
// pass about 1032:1, LZW and PackBits stay lower, and a baseline JPEG spends at least a bit on
// every 8 x 8 block of every component; the margin keeps every genuine frame, while a header in a
// small file can no longer make the reader allocate gigabytes before the data show it is false.
constexpr uint64_t kMaxExpansion = 4096;

// Whether a file of fileSize bytes can hold the bytes its header promises: stored as they are
// (uncompressed), or compressed at most kMaxExpansion to 1.
bool BackedByFile(uint64_t bytes, int64_t fileSize, bool compressed) {
  // A size of zero or below counts as an empty file, which can back no picture that needs at least
  // one byte.
  const uint64_t size = fileSize > 0 ? static_cast<uint64_t>(fileSize) : 0;
  // The division rounds up: 4096 decoded bytes need one byte of file and 4097 need two. An
  // uncompressed picture gets no such allowance and must fit byte for byte.
  return compressed ? (bytes + kMaxExpansion - 1) / kMaxExpansion <= size : bytes <= size;
}

void UnbackedSizeMessage(int64_t width, int64_t height, int64_t fileSize, char* text, std::size_t size) {
  std::snprintf(text, size, "the header promises %lld x %lld pixels, more than a file of %lld bytes can hold",
                static_cast<long long>(width), static_cast<long long>(height), static_cast<long long>(fileSize));
}

struct TFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

// On success fdopen takes the descriptor over, and closing the stream closes both. When fdopen
// fails the descriptor still belongs to this function, so it has to be closed by hand.
bool OpenForReading(const std::string& path, TFilePtr& file, std::string& reason) {
  const int fd = OpenFileForReading(path, reason);
  if (fd < 0) return false;
  file.reset(::fdopen(fd, "rb"));
  if (!file) {
    ::close(fd);
    reason = "cannot open the file";
  }
  return file != nullptr;
}

// ---- PNG ----
// libpng reports errors by longjmp; the state it jumps over lives on the heap, so no local
// object of the jumping frames needs a destructor or changes between setjmp and longjmp.

struct TPngState {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  TFilePtr File;
  int64_t FileSize = 0;
  char Message[256] = "damaged PNG file";
  // Runs on every way out of LoadPng, also before Png or Info exist, since libpng accepts null
  // pointers here. The body of a destructor runs before the members go, so libpng lets go of the
  // stream before File closes it.
  ~TPngState() { png_destroy_read_struct(&Png, &Info, nullptr); }
};

// Called by libpng and by the png_error calls in this file. It has to leave by the jump, because
// libpng does not expect an error handler to return.
void PngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<TPngState*>(png_get_error_ptr(png));
  // Copied before the jump, because the text may lie in a frame that is about to be left, as the
  // local messages of ReadPngRows do. Longer texts are cut to 255 characters.
  std::snprintf(state->Message, sizeof state->Message, "%s", message);
  png_longjmp(png, 1);
}

// An empty handler keeps libpng from printing warnings to stderr, which it does when none is
// given.
void PngWarning(png_structp, png_const_charp) {}

// libpng's own reader says only "Read Error" when the file ends early.
void ReadPngData(png_structp png, png_bytep data, std::size_t length) {
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  // A short read leaves through PngError, so libpng does not go on with a buffer that is only
  // partly filled.
  if (std::fread(data, 1, length, file) != length) png_error(png, "the file ends before the picture does");
}

// May only be called once LoadPng has set the jump buffer, since failures in here end in png_error
// instead of a return value. Header checks come first, then the conversions, then the buffers,
// then the pixels.
void ReadPngRows(TPngState& s, TStillImage& image) {
  // With these limits png_read_info itself refuses a header whose sides are too long;
  // SizeWithinLimits below adds the limit on the number of pixels.
  png_set_user_limits(s.Png, kMaxStillImageSide, kMaxStillImageSide);
  png_set_read_fn(s.Png, s.File.get(), ReadPngData);
  png_read_info(s.Png, s.Info);
  const png_uint_32 width = png_get_image_width(s.Png, s.Info);
  const png_uint_32 height = png_get_image_height(s.Png, s.Info);
  const int depth = png_get_bit_depth(s.Png, s.Info);
  const int type = png_get_color_type(s.Png, s.Info);
  if (!SizeWithinLimits(width, height)) {
    char message[96];
    SizeMessage(width, height, message, sizeof message);
    png_error(s.Png, message);
  }
  // The rows as stored (a filter byte each), before any expansion: all deflate-compressed.
  const uint64_t storedBytes =
      (uint64_t{width} * png_get_channels(s.Png, s.Info) * depth + 7) / 8 * height + height;
  // An 8-bit RGB picture of 100 x 50 stores 300 bytes a row, so 15000 plus 50 filter bytes, and
  // the file must have at least 4 bytes.
  if (!BackedByFile(storedBytes, s.FileSize, true)) {
    char message[160];
    UnbackedSizeMessage(width, height, s.FileSize, message, sizeof message);
    png_error(s.Png, message);
  }
  // The conversions must be requested before png_read_update_info, which works out the row size
  // and channel count they lead to. The buffers below are sized from those results.
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.Png);
  // The values are spread over the full range as well as widened: a 1-bit 1 becomes 255 and a
  // 2-bit 2 becomes 170.
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s.Png);
  // PNG stores 16-bit samples with the high byte first, while Samples16 is read as native
  // integers, so a little-endian machine needs the bytes swapped.
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(s.Png);
  png_set_interlace_handling(s.Png);
  png_read_update_info(s.Png, s.Info);
  image.Width = static_cast<int32_t>(width);
  image.Height = static_cast<int32_t>(height);
  // Palette is tested first because its type value also contains the colour bit; the other way
  // round such pictures would count as Colour.
  image.Format = type == PNG_COLOR_TYPE_PALETTE            ? TStillFormat::Palette
                 : (type & PNG_COLOR_MASK_COLOR) != 0 ? TStillFormat::Colour
                                                      : TStillFormat::Gray;
  // Asked again after the update, so that it counts the channels after expansion: a palette
  // picture stores one index per pixel but arrives here as R, G and B.
  image.Channels = png_get_channels(s.Png, s.Info);
  // Depths of 1, 2 and 4 bits have been expanded by now, so 8 and 16 are what remains.
  image.Bits = depth == 16 ? 16 : 8;
  image.HasAlpha = (type & PNG_COLOR_MASK_ALPHA) != 0;
  const std::size_t rowBytes = png_get_rowbytes(s.Png, s.Info);
  const std::size_t sampleBytes = image.Bits / 8;
  // The converters step through the samples by Channels alone and know no padding, so a row must
  // be exactly width x channels x sample size.
  if (rowBytes != static_cast<std::size_t>(width) * image.Channels * sampleBytes) png_error(s.Png, "bad row size");
  uint8_t* base;
  if (image.Bits == 8) {
    image.Samples8.resize(rowBytes * height);
    base = image.Samples8.data();
  } else {
    image.Samples16.resize(rowBytes / 2 * height);
    base = reinterpret_cast<uint8_t*>(image.Samples16.data());
  }
  // libpng wants one pointer per row. They point into the sample vector chosen above and hold only
  // until that vector is next resized.
  image.Rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) image.Rows[y] = base + y * rowBytes;
  png_read_image(s.Png, image.Rows.data());
}

// The state is made before setjmp and the pointer to it does not change afterwards, so it is still
// valid after a jump. When a libpng struct cannot be created the reason stays empty, and
// LoadStillImage supplies a general one.
bool LoadPng(const std::string& path, TStillImage& image, std::string& reason) {
  const auto state = std::make_unique<TPngState>();
  if (!OpenForReading(path, state->File, reason)) return false;
  state->FileSize = FileSizeOf(path);
  state->Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state.get(), PngError, PngWarning);
  if (!state->Png) return false;
  state->Info = png_create_info_struct(state->Png);
  if (!state->Info) return false;
  // Returns 0 at first and 1 when PngError jumps back. The buffer is valid only while this
  // function is running, which is why the reading is called from here.
  if (setjmp(png_jmpbuf(state->Png))) {
    reason = state->Message;
    return false;
  }
  ReadPngRows(*state, image);
  return true;
}

// ---- JPEG ----

struct TJpegState {
  jpeg_decompress_struct Info{};
  jpeg_error_mgr Errors{};
  // libjpeg has no jump buffer of its own, so the state carries one for JpegErrorExit and for the
  // size checks of ReadJpegRows.
  std::jmp_buf Jump;
  // Set once jpeg_create_decompress has returned, so the destructor leaves a decompressor that was
  // not fully created alone.
  bool Created = false;
  TFilePtr File;
  int64_t FileSize = 0;
  // libjpeg's formatter may write up to JMSG_LENGTH_MAX characters, and the size messages are
  // given the same buffer, hence at least 160.
  char Message[JMSG_LENGTH_MAX > 160 ? JMSG_LENGTH_MAX : 160] = "damaged JPEG file";
  bool Truncated = false;  // the data ended before the picture did
  ~TJpegState() {
    if (Created) jpeg_destroy_decompress(&Info);
  }
};

// Replaces libjpeg's default, which ends the program. The text is formatted before the jump, while
// the error's parameters are still in place.
void JpegErrorExit(j_common_ptr info) {
  auto* state = static_cast<TJpegState*>(info->client_data);
  (*info->err->format_message)(info, state->Message);
  std::longjmp(state->Jump, 1);
}

// libjpeg only warns when the data run out (it pads the picture with gray and goes on): a file cut
// off, or a scan cut short, is damaged, and would be stacked as a whole picture.
void JpegMessage(j_common_ptr info, int level) {
  const int code = info->err->msg_code;
  // Level -1 is a warning, 0 and above are trace messages. Warnings other than the two about
  // missing data are dropped and decoding goes on.
  if (level >= 0 || (code != JWRN_JPEG_EOF && code != JWRN_HIT_MARKER)) return;
  auto* state = static_cast<TJpegState*>(info->client_data);
  if (state->Truncated) return;  // the first warning says what happened
  // Only a flag is set here, without a jump: libjpeg pads the picture to its end, and LoadJpeg
  // rejects it afterwards.
  state->Truncated = true;
  (*info->err->format_message)(info, state->Message);
}

// Needs the error handlers and the jump buffer that LoadJpeg sets up. The size checks sit between
// reading the header and jpeg_start_decompress, so a false header is refused before libjpeg
// allocates its working buffers for the decoding.
void ReadJpegRows(TJpegState& s, TStillImage& image) {
  jpeg_create_decompress(&s.Info);
  s.Info.client_data = &s;
  s.Created = true;
  jpeg_stdio_src(&s.Info, s.File.get());
  // TRUE demands a picture: a file that holds only tables is an error.
  jpeg_read_header(&s.Info, TRUE);
  if (!SizeWithinLimits(s.Info.image_width, s.Info.image_height)) {
    SizeMessage(s.Info.image_width, s.Info.image_height, s.Message, sizeof s.Message);
    // Jumps directly, since the message has already been written to the state and libjpeg's
    // formatter would replace it.
    std::longjmp(s.Jump, 1);
  }
  // A colour picture of 4000 x 3000 decodes to 36000000 bytes, so its file must have at least
  // 8790.
  const uint64_t decodedBytes = uint64_t{s.Info.image_width} * s.Info.image_height * s.Info.num_components;
  if (!BackedByFile(decodedBytes, s.FileSize, true)) {
    UnbackedSizeMessage(s.Info.image_width, s.Info.image_height, s.FileSize, s.Message, sizeof s.Message);
    std::longjmp(s.Jump, 1);
  }
  const bool gray = s.Info.jpeg_color_space == JCS_GRAYSCALE;
  // Must be set after the header is read, which fills in a default, and before decompression
  // starts. A stored colour space that libjpeg cannot turn into RGB, such as CMYK, ends in
  // JpegErrorExit.
  s.Info.out_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&s.Info);
  // The output fields are final only after jpeg_start_decompress, so the buffer is sized from them
  // and not from the header fields.
  image.Width = static_cast<int32_t>(s.Info.output_width);
  image.Height = static_cast<int32_t>(s.Info.output_height);
  image.Format = gray ? TStillFormat::Gray : TStillFormat::Colour;
  image.Channels = s.Info.output_components;
  image.Bits = 8;
  image.HasAlpha = false;
  const std::size_t rowBytes = static_cast<std::size_t>(image.Width) * image.Channels;
  image.Samples8.resize(rowBytes * image.Height);
  while (s.Info.output_scanline < s.Info.output_height) {
    JSAMPROW row = image.Samples8.data() + s.Info.output_scanline * rowBytes;
    // The stdio source does not suspend, so one row per call is the normal result. Leaving the
    // loop early does not pass as success: jpeg_finish_decompress raises an error when rows are
    // missing.
    if (jpeg_read_scanlines(&s.Info, &row, 1) != 1) break;
  }
  jpeg_finish_decompress(&s.Info);
}

bool LoadJpeg(const std::string& path, TStillImage& image, std::string& reason) {
  const auto state = std::make_unique<TJpegState>();
  if (!OpenForReading(path, state->File, reason)) return false;
  state->FileSize = FileSizeOf(path);
  // jpeg_std_error fills in the whole table, so the two handlers must be replaced after it.
  state->Info.err = jpeg_std_error(&state->Errors);
  state->Errors.error_exit = JpegErrorExit;
  state->Errors.emit_message = JpegMessage;
  // Set before the decompressor is created, because an error during creation already needs the
  // state; jpeg_create_decompress keeps this pointer.
  state->Info.client_data = state.get();
  if (setjmp(state->Jump)) {
    reason = state->Message;
    return false;
  }
  ReadJpegRows(*state, image);
  // Tested only after the whole picture has been read, since the warning can come at any row and
  // also while jpeg_finish_decompress looks for the end marker.
  if (state->Truncated) {
    reason = std::string(state->Message) + " (the file is cut off)";
    image.Width = image.Height = 0;
    return false;
  }
  return true;
}

// ---- TIFF ----

int TiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  // The string is the reason of LoadTiff's caller. It has to be empty when loading starts, because
  // the first error is the one kept; later ones tend to follow from it. Returning 1 tells libtiff
  // that the message has been dealt with, so its global handler stays quiet.
  auto* reason = static_cast<std::string*>(user);
  if (!reason->empty()) return 1;
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  *reason = std::string(module ? module : "TIFF") + ": " + text;
  return 1;
}

// Returning 1 marks the warning as handled, so nothing is printed.
int TiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TTiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct TTiffOptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Holds the tags that decide how LoadTiff reads the picture. The byte sizes describe the
// interleaved result, also when the file stores its planes apart: 16-bit RGB gives 2 bytes per
// sample and 6 per pixel. They are used only for samples of 8, 16 or 32 bits; fewer than 8 would
// give 0.
struct TTiffLayout {
  uint32_t Width = 0, Height = 0;
  uint16_t SamplesPerPixel = 1, BitsPerSample = 1, Photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t Planar = PLANARCONFIG_CONTIG, SampleFormat = SAMPLEFORMAT_UINT, ExtraSamples = 0;
  bool Gray() const { return Photometric == PHOTOMETRIC_MINISBLACK || Photometric == PHOTOMETRIC_MINISWHITE; }
  std::size_t SampleBytes() const { return BitsPerSample / 8; }
  std::size_t PixelBytes() const { return SampleBytes() * SamplesPerPixel; }
};

// Reads the samples of an 8/16-bit integer or 32-bit float gray or RGB image, interleaved, into stage.
bool ReadTiffSamples(TIFF* tif, const TTiffLayout& t, std::vector<uint8_t>& stage) {
  // There are three ways through: tiles, interleaved rows, and one plane after another. Each
  // leaves the same packed layout in stage, rows top to bottom without padding, which
  // TakeTiffSamples relies on.
  const std::size_t pixelBytes = t.PixelBytes();
  const std::size_t rowBytes = t.Width * pixelBytes;
  stage.resize(rowBytes * t.Height);
  if (TIFFIsTiled(tif)) {
    uint32_t tileWidth = 0, tileHeight = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight) ||
        tileWidth == 0 || tileHeight == 0 || !SizeWithinLimits(tileWidth, tileHeight)) {
      return false;
    }
    // libtiff fills TIFFTileSize bytes; for these layouts that is exactly the tile's pixels.
    const std::size_t tileRowBytes = tileWidth * pixelBytes;
    // TIFFReadTile writes as many bytes as libtiff reckons for a tile, so a different figure would
    // run past the buffer allocated next.
    if (static_cast<uint64_t>(TIFFTileSize64(tif)) != tileRowBytes * tileHeight) return false;
    std::vector<uint8_t> tile(tileRowBytes * tileHeight);
    for (uint32_t ty = 0; ty < t.Height; ty += tileHeight) {
      for (uint32_t tx = 0; tx < t.Width; tx += tileWidth) {
        // The last argument selects the plane and is 0 because tiles arrive interleaved; LoadTiff
        // sends tiled files with separate planes to the RGBA reader.
        if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0) return false;
        // Tiles at the right and bottom edges reach beyond the picture and only their inner part
        // is copied. At width 1000 with tiles of 256, the fourth starts at 768 and gives 232
        // pixels.
        const std::size_t copyBytes = std::min(tileWidth, t.Width - tx) * pixelBytes;
        for (uint32_t r = 0; r < tileHeight && ty + r < t.Height; ++r) {
          std::memcpy(stage.data() + (ty + r) * rowBytes + tx * pixelBytes, tile.data() + r * tileRowBytes,
                      copyBytes);
        }
      }
    }
    return true;
  }
  const std::size_t lineBytes = static_cast<std::size_t>(TIFFScanlineSize64(tif));
  if (t.Planar == PLANARCONFIG_CONTIG) {
    // libtiff's row may be longer than the pixels need but not shorter, or the copy below would
    // read past the end of line.
    if (lineBytes < rowBytes) return false;
    std::vector<uint8_t> line(lineBytes);
    for (uint32_t y = 0; y < t.Height; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return false;
      std::memcpy(stage.data() + y * rowBytes, line.data(), rowBytes);
    }
    return true;
  }
  const std::size_t sampleBytes = t.SampleBytes();
  if (lineBytes < t.Width * sampleBytes) return false;
  std::vector<uint8_t> line(lineBytes);
  for (uint16_t s = 0; s < t.SamplesPerPixel; ++s) {
    // Rows are read from top to bottom within a plane, because compressed strips can only be
    // decoded in sequence.
    for (uint32_t y = 0; y < t.Height; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, s) < 0) return false;
      // Each plane fills every SamplesPerPixel-th place: in 8-bit RGB, the green value of x = 2
      // goes to byte 1 + 2 x 3 = 7 of the row.
      uint8_t* out = stage.data() + y * rowBytes + s * sampleBytes;
      for (uint32_t x = 0; x < t.Width; ++x) std::memcpy(out + x * pixelBytes, line.data() + x * sampleBytes, sampleBytes);
    }
  }
  return true;
}

// Moves the staged samples into the image: 8-bit as they are, 16-bit and float as 16-bit values.
void TakeTiffSamples(const TTiffLayout& t, TStillImage& image) {
  // Expects image.Scratch to hold the picture that ReadTiffSamples has just read, with samples in
  // native byte order, as libtiff delivers them.
  const std::size_t count = static_cast<std::size_t>(t.Width) * t.Height * t.SamplesPerPixel;
  const bool invert = t.Photometric == PHOTOMETRIC_MINISWHITE;
  const std::vector<uint8_t>& stage = image.Scratch;
  if (t.BitsPerSample == 8) {
    image.Bits = 8;
    image.Samples8.assign(stage.begin(), stage.begin() + count);
    if (invert) {
      // The step skips the second sample of a gray pixel with alpha: white-is-zero applies to the
      // gray value, not to the alpha.
      for (std::size_t i = 0; i < count; i += t.SamplesPerPixel) image.Samples8[i] = 255 - image.Samples8[i];
    }
    return;
  }
  image.Bits = 16;
  image.Samples16.resize(count);
  if (t.BitsPerSample == 16) {
    std::memcpy(image.Samples16.data(), stage.data(), count * 2);
    if (invert) {
      for (std::size_t i = 0; i < count; i += t.SamplesPerPixel) image.Samples16[i] = 65535 - image.Samples16[i];
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {  // floating point: 0..1 is the full range
    float v;
    // Copied byte by byte, since the scratch buffer is an array of bytes and not of floats.
    std::memcpy(&v, stage.data() + 4 * i, 4);
    if (invert && i % t.SamplesPerPixel == 0) v = 1.0f - v;
    // Counted before the clamping, which hides such values: NaN fails v > 0 and becomes 0, as does
    // minus infinity, while plus infinity becomes 1.
    image.NonFiniteSamples += !std::isfinite(v);
    v = v > 0 ? v : 0;
    v = v < 1 ? v : 1;
    // Rounds to the nearest integer, ties to even in the default rounding mode: 0.5 gives 32767.5
    // and is stored as 32768.
    image.Samples16[i] = static_cast<uint16_t>(std::nearbyint(v * 65535.0f));
  }
}

// Every other layout (palette, 1-bit, YCbCr, CMYK, ...) through libtiff's 8-bit RGBA reader.
bool ReadTiffAsRgba(TIFF* tif, const TTiffLayout& t, TStillImage& image) {
  std::vector<uint32_t> raster(static_cast<std::size_t>(t.Width) * t.Height);
  // The oriented variant is used to get the top row first; the plain TIFFReadRGBAImage starts at
  // the bottom.
  if (!TIFFReadRGBAImageOriented(tif, t.Width, t.Height, raster.data(), ORIENTATION_TOPLEFT, 0)) return false;
  image.Format = t.Photometric == PHOTOMETRIC_PALETTE ? TStillFormat::Palette
                 : t.Gray()                            ? TStillFormat::Gray
                                                       : TStillFormat::Colour;
  // For gray pictures R, G and B are equal in the raster, so red alone is kept.
  image.Channels = image.Format == TStillFormat::Gray ? 1 : 3;
  image.Bits = 8;
  // The alpha itself is not stored here and Channels stays 3. The flag still matters, because
  // StillImageToRGB picks its 8-bit scaling by it.
  image.HasAlpha = image.Format == TStillFormat::Colour && t.ExtraSamples > 0;
  image.Samples8.resize(raster.size() * image.Channels);
  uint8_t* out = image.Samples8.data();
  for (const uint32_t p : raster) {
    *out++ = static_cast<uint8_t>(TIFFGetR(p));
    if (image.Channels == 3) {
      *out++ = static_cast<uint8_t>(TIFFGetG(p));
      *out++ = static_cast<uint8_t>(TIFFGetB(p));
    }
  }
  return true;
}

// Opens the file, gathers the layout, checks the promised size against the file, and only then
// fills the image, through ReadTiffSamples and TakeTiffSamples or through ReadTiffAsRgba.
// TiffError writes straight to reason, which must therefore outlive the open TIFF.
bool LoadTiff(const std::string& path, TStillImage& image, std::string& reason) {
  const std::unique_ptr<TIFFOpenOptions, TTiffOptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffError, &reason);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffWarning, nullptr);
  // Limits any single allocation inside libtiff to 1 GiB, whatever the tags ask for.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t{1} << 30);
  const int fd = OpenFileForReading(path, reason);
  if (fd < 0) return false;
  const std::unique_ptr<TIFF, TTiffCloser> tif(TIFFFdOpenExt(fd, path.c_str(), "r", options.get()));
  if (!tif) {
    ::close(fd);  // left open by a failed TIFFFdOpenExt, closed by TIFFClose otherwise
    return false;
  }
  TTiffLayout t;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &t.Width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &t.Height)) {
    reason = "no image size";
    return false;
  }
  if (!SizeWithinLimits(t.Width, t.Height)) {
    char message[96];
    SizeMessage(t.Width, t.Height, message, sizeof message);
    reason = message;
    return false;
  }
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &t.SamplesPerPixel);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &t.BitsPerSample);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &t.Planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &t.SampleFormat);
  // This tag returns a count and an array, so both pointers must be passed. The array belongs to
  // libtiff and is not freed here.
  uint16_t* extraTypes = nullptr;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &t.ExtraSamples, &extraTypes);
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &t.Photometric)) {
    // Without a photometric tag the number of samples decides: three or more are taken as RGB,
    // fewer as gray with 0 as black.
    t.Photometric = t.SamplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  const bool integer = (t.SampleFormat == SAMPLEFORMAT_UINT || t.SampleFormat == SAMPLEFORMAT_VOID) &&
                       (t.BitsPerSample == 8 || t.BitsPerSample == 16);
  const bool floating = t.SampleFormat == SAMPLEFORMAT_IEEEFP && t.BitsPerSample == 32;
  const bool layoutOk = (t.Gray() && t.SamplesPerPixel <= 2) ||
                        (t.Photometric == PHOTOMETRIC_RGB && t.SamplesPerPixel >= 3 && t.SamplesPerPixel <= 4);
  // The lower bound on SamplesPerPixel matters because a gray layout with 0 samples satisfies
  // layoutOk. Tiles with separate planes are left out because ReadTiffSamples fetches tiles of
  // plane 0 only.
  const bool direct = (integer || floating) && layoutOk && t.SamplesPerPixel >= 1 &&
                      !(TIFFIsTiled(tif.get()) && t.Planar != PLANARCONFIG_CONTIG);
  // Uncompressed strips must lie in the file; compressed ones can only expand so far. Checked
  // before the buffers are sized from the header.
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
  const uint64_t storedBytes =
      (uint64_t{t.Width} * t.SamplesPerPixel * t.BitsPerSample + 7) / 8 * t.Height;
  const bool compressed = compression != COMPRESSION_NONE;
  // The RGBA reader needs 4 bytes per pixel however little is stored, so the larger figure counts.
  // A compressed 1-bit page of 2000 x 3000 stores 750000 bytes but decodes to 24000000, and its
  // file must have at least 5860.
  const uint64_t neededBytes = compressed && !direct ? std::max<uint64_t>(storedBytes, uint64_t{t.Width} * t.Height * 4)
                                                     : storedBytes;
  const int64_t fileSize = FileSizeOf(path);
  if (!BackedByFile(neededBytes, fileSize, compressed)) {
    char message[160];
    UnbackedSizeMessage(t.Width, t.Height, fileSize, message, sizeof message);
    reason = message;
    return false;
  }
  image.Width = static_cast<int32_t>(t.Width);
  image.Height = static_cast<int32_t>(t.Height);
  bool ok;
  if (direct) {
    image.Format = t.Gray() ? TStillFormat::Gray : TStillFormat::Colour;
    image.Channels = t.SamplesPerPixel;
    // Judged by the number of samples alone: a second one in gray or a fourth in RGB counts as
    // alpha, whatever type the tag gives it.
    image.HasAlpha = t.SamplesPerPixel > (t.Gray() ? 1 : 3);
    ok = ReadTiffSamples(tif.get(), t, image.Scratch);
    if (ok) TakeTiffSamples(t, image);
  } else {
    ok = ReadTiffAsRgba(tif.get(), t, image);
  }
  // A message from TiffError is more exact, so the general one is used only when none came.
  if (!ok && reason.empty()) reason = "damaged TIFF file";
  return ok;
}

// Takes the first sample of each pixel and steps over any alpha. With a shift of 8 a value of 200
// becomes 51200 and 255 becomes 65280, so 8-bit white stays just below full scale.
template <typename T, int kShift>
void GrayFromSamples(const T* in, int32_t channels, std::size_t count, uint16_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<uint16_t>(in[i * channels] << kShift);
}

// Reads three samples per pixel, so channels must be at least 3; a fourth is skipped. The shift
// comes before the weighting: pure 8-bit red is 65280, weighs 19518.72 and is stored as 19519.
template <typename T, int kShift>
void LuminanceFromSamples(const T* in, int32_t channels, std::size_t count, uint16_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    const T* p = in + i * channels;
    out[i] = Luminance16(static_cast<uint32_t>(p[0]) << kShift, static_cast<uint32_t>(p[1]) << kShift,
                         static_cast<uint32_t>(p[2]) << kShift);
  }
}

// The planes must already have room for count pixels. With scale 256 and offset 255 the 8-bit
// values 0 and 255 become 255 and 65535; with offset 0 they become 0 and 65280.
template <typename T>
void PlanesFromSamples(const T* in, int32_t channels, std::size_t count, uint32_t scale, uint32_t offset,
                       TImgWordRGB& img) {
  uint16_t* r = img.R.Pixels.Data();
  uint16_t* g = img.G.Pixels.Data();
  uint16_t* b = img.B.Pixels.Data();
  for (std::size_t i = 0; i < count; ++i) {
    const T* p = in + i * channels;
    r[i] = static_cast<uint16_t>(p[0] * scale + offset);
    g[i] = static_cast<uint16_t>(p[1] * scale + offset);
    b[i] = static_cast<uint16_t>(p[2] * scale + offset);
  }
}

}  // namespace

bool LoadStillImage(const std::string& fileName, TStillImage& image, std::string& reason) {
  // The decoders depend on an empty reason: TiffError keeps only the first text, and LoadTiff adds
  // its own only when there is none.
  reason.clear();
  // The size is cleared before any check, so a failure at any point leaves an image of 0 x 0
  // instead of the previous file's size.
  image.Width = image.Height = 0;
  image.NonFiniteSamples = 0;
  if (std::string problem = NotAFileReason(fileName); !problem.empty()) {
    reason = problem == "no such file" ? "file not found" : problem;
    return false;
  }
  if (FileSizeOf(fileName) == 0) {
    reason = "the file is empty";
    return false;
  }
  // The kind the file joins an image list as, so that every name that joins one is read.
  const std::string kind = ImageKindFor(FileNamePart(fileName), "");
  bool ok = false;
  if (kind == "png") {
    ok = LoadPng(fileName, image, reason);
  } else if (kind == "jpg" || kind == "jpeg") {
    ok = LoadJpeg(fileName, image, reason);
  } else if (kind == "tif" || kind == "tiff") {
    ok = LoadTiff(fileName, image, reason);
  } else {
    reason = "not a TIFF, PNG or JPEG file";
  }
  if (!ok) {
    // A decoder may have set the size before it failed. The sample buffers may hold part of a
    // picture and are left as they are for the next file to reuse.
    image.Width = image.Height = 0;
    if (reason.empty()) reason = "cannot read the file";
  }
  return ok;
}

bool IsColourStillImage(const TStillImage& image) { return image.Format == TStillFormat::Colour; }

// Bits alone tells which sample vector belongs to this picture, since the other may still hold an
// earlier file's samples. Palette pictures take the luminance way, as the loaders have already
// expanded them to R, G and B.
void StillImageToGray(const TStillImage& image, TImgWord& img) {
  SetImgWordSize(img, image.Width, image.Height, false);
  const std::size_t count = static_cast<std::size_t>(image.Width) * image.Height;
  uint16_t* out = img.Pixels.Data();
  const bool wide = image.Bits == 16;
  if (image.Format == TStillFormat::Gray) {
    if (wide) {
      GrayFromSamples<uint16_t, 0>(image.Samples16.data(), image.Channels, count, out);
    } else {
      GrayFromSamples<uint8_t, 8>(image.Samples8.data(), image.Channels, count, out);
    }
  } else if (wide) {
    LuminanceFromSamples<uint16_t, 0>(image.Samples16.data(), image.Channels, count, out);
  } else {
    LuminanceFromSamples<uint8_t, 8>(image.Samples8.data(), image.Channels, count, out);
  }
}

// A refusal comes before the planes are resized, so img is then left untouched. The scaling
// follows HasAlpha only for 8-bit samples.
bool StillImageToRGB(const TStillImage& image, TImgWordRGB& img) {
  if (image.Format != TStillFormat::Colour || image.Width <= 0 || image.Height <= 0) return false;
  SetImgWordRGBSize(img, image.Width, image.Height);
  const std::size_t count = static_cast<std::size_t>(image.Width) * image.Height;
  if (image.Bits == 16) {
    PlanesFromSamples(image.Samples16.data(), image.Channels, count, 1, 0, img);
  } else if (image.HasAlpha) {  // the library's 16-bit conversion of 8-bit RGBA shifts by 8
    PlanesFromSamples(image.Samples8.data(), image.Channels, count, 256, 0, img);
  } else {
    PlanesFromSamples(image.Samples8.data(), image.Channels, count, 256, 255, img);
  }
  return true;
}
