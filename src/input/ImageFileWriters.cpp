// SPDX-License-Identifier: GPL-3.0-or-later
// Writes 16-bit gray and RGB pictures with libtiff and libpng.
#include "input/ImageFileWriters.h"

#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include "base/CorvaneError.h"
#include "platform/Files.h"

namespace {

void WriteTiff(const std::string& path, const TImage16View& image) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) throw TCorvaneError("Cannot create " + path);
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.Width)) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.Height)) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(image.Channels)) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(16)) &&
            TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, static_cast<uint16_t>(SAMPLEFORMAT_UINT)) &&
            TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(ORIENTATION_TOPLEFT)) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG)) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                         static_cast<uint16_t>(image.Channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK)) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<uint16_t>(COMPRESSION_LZW)) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  const std::size_t rowSamples = static_cast<std::size_t>(image.Width) * image.Channels;
  std::vector<uint16_t> row(rowSamples);  // libtiff may scribble on the buffer it is given
  for (int32_t y = 0; ok && y < image.Height; ++y) {
    std::copy_n(image.Samples + y * rowSamples, rowSamples, row.data());
    ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) == 1;
  }
  ok = TIFFFlush(tif) == 1 && ok;
  TIFFClose(tif);
  if (!ok) throw TCorvaneError("Error writing " + path);
}

struct TPngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~TPngWrite() { png_destroy_write_struct(&png, &info); }
};

bool WritePngStream(std::FILE* file, const TImage16View& image) {
  TPngWrite w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!w.png) return false;
  w.info = png_create_info_struct(w.png);
  if (!w.info) return false;
  std::vector<uint8_t> row(static_cast<std::size_t>(image.Width) * image.Channels * 2);
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_init_io(w.png, file);
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(image.Width), static_cast<png_uint_32>(image.Height), 16,
               image.Channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w.png, w.info);
  const std::size_t rowSamples = static_cast<std::size_t>(image.Width) * image.Channels;
  for (int32_t y = 0; y < image.Height; ++y) {
    const uint16_t* src = image.Samples + y * rowSamples;
    for (std::size_t i = 0; i < rowSamples; ++i) {  // PNG stores 16-bit samples big-endian
      row[2 * i] = static_cast<uint8_t>(src[i] >> 8);
      row[2 * i + 1] = static_cast<uint8_t>(src[i] & 0xFF);
    }
    png_write_row(w.png, row.data());
  }
  png_write_end(w.png, nullptr);
  return true;
}

void WritePng(const std::string& path, const TImage16View& image) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw TCorvaneError("Cannot create " + path);
  bool ok = WritePngStream(file, image);
  ok = std::fflush(file) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  if (!ok) throw TCorvaneError("Error writing " + path);
}

}  // namespace

void WriteImage16(const std::string& fileName, const TImage16View& image) {
  const std::string ext = LowerExtension(fileName);
  void (*writer)(const std::string&, const TImage16View&) = nullptr;
  if (ext == ".tif" || ext == ".tiff") {
    writer = WriteTiff;
  } else if (ext == ".png") {
    writer = WritePng;
  } else {
    throw TCorvaneError("Unsupported image file type \"" + ext + "\" for " + fileName);
  }
  WriteThroughTemporary(fileName, [&](const std::string& temporary) { writer(temporary, image); });
}
