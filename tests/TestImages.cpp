// SPDX-License-Identifier: GPL-3.0-or-later
// Small still-image and FITS fixtures written by the tests themselves.
#include "TestImages.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "TestFiles.h"
#include "input/ImageFileReaders.h"

// Makes image fixtures in two ways: PNG, JPEG and TIFF files are written through their libraries,
// while BMP, FITS and a PNG with a freely chosen size are put together byte by byte and returned
// as strings. The picture writers take their samples row by row with the channels interleaved. For
// FITS, FitsData encodes the samples, Card forms the header lines and FitsBytes joins both into
// whole blocks. ReadStackAsGray goes the other way and loads a file through LoadStillImage.
void WritePng(const std::string& path, int width, int height, int colorType, int depth,
              const std::vector<uint16_t>& samples, const std::vector<uint8_t>& palette) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this point, where the writer and the file are
  // released before the exception leaves.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    throw std::runtime_error("libpng failed writing " + path);
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, depth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    // The palette is a flat list of R, G, B bytes, so 6 bytes make 2 entries.
    std::vector<png_color> entries(palette.size() / 3);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      entries[i] = png_color{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
    }
    png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
  }
  png_write_info(png, info);
  // The channel count follows from the color type set above, for example 1 for a palette and 4 for
  // RGB with alpha. It fixes how many samples each row takes from the input.
  const int channels = png_get_channels(png, info);
  const std::size_t rowSamples = static_cast<std::size_t>(width) * channels;
  std::vector<uint8_t> row(rowSamples * (depth == 16 ? 2 : 1));
  for (int y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < rowSamples; ++i) {
      const uint16_t v = samples[y * rowSamples + i];
      if (depth == 16) {
        // PNG stores 16-bit samples with the high byte first, whatever the machine's order: 0x1234
        // becomes 0x12, 0x34.
        row[2 * i] = static_cast<uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<uint8_t>(v);
      } else {
        row[i] = static_cast<uint8_t>(v);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

void WriteJpeg(const std::string& path, int width, int height, int components, const std::vector<uint8_t>& samples) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot create " + path);
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // jpeg_write_scanlines advances next_scanline, which both selects the row and ends the loop.
    // The cast is needed because libjpeg's row type is not const.
    JSAMPROW row = const_cast<uint8_t*>(samples.data()) + info.next_scanline * width * components;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // libjpeg flushes its output in jpeg_finish_compress but leaves the file open, so it is closed
  // here, after that call.
  std::fclose(file);
}

namespace {

// Appends one sample in the machine's byte order, which libtiff expects in the buffers it is
// given. Any width other than 8 or 16 is written as a 32-bit float, and for the integer widths the
// fraction is dropped.
void PutSample(std::vector<uint8_t>& out, int bits, double v) {
  if (bits == 8) {
    out.push_back(static_cast<uint8_t>(v));
  } else if (bits == 16) {
    const uint16_t s = static_cast<uint16_t>(v);
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(&s), reinterpret_cast<const uint8_t*>(&s) + 2);
  } else {
    const float f = static_cast<float>(v);
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(&f), reinterpret_cast<const uint8_t*>(&f) + 4);
  }
}

}  // namespace

void WriteTiff(const std::string& path, const TTiffLayout& layout, const std::vector<double>& samples) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) throw std::runtime_error("cannot create " + path);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(layout.Width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(layout.Height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(layout.SamplesPerPixel));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(layout.BitsPerSample));
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT,
               static_cast<uint16_t>(layout.BitsPerSample == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<uint16_t>(layout.Photometric));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
               static_cast<uint16_t>(layout.Separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<uint16_t>(COMPRESSION_LZW));
  // RGB with 4 samples, or another photometric with 2, has one sample more than its colors need.
  // The tag declares that sample as alpha not multiplied into the colors.
  if ((layout.Photometric == PHOTOMETRIC_RGB && layout.SamplesPerPixel == 4) ||
      (layout.Photometric != PHOTOMETRIC_RGB && layout.SamplesPerPixel == 2)) {
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(1), extra);
  }
  const int spp = layout.SamplesPerPixel;
  bool ok = true;
  if (layout.Tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
    for (int ty = 0; ty < layout.Height; ty += 16) {
      for (int tx = 0; tx < layout.Width; tx += 16) {
        std::vector<uint8_t> tile;
        for (int y = ty; y < ty + 16; ++y) {
          for (int x = tx; x < tx + 16; ++x) {
            for (int s = 0; s < spp; ++s) {
              // A tile is always stored whole, so the part beyond the picture is filled with
              // zeros. A picture 20 wide takes two tiles per row, and columns 20 to 31 of the
              // second are filling. The test also keeps the index within samples.
              const bool inside = x < layout.Width && y < layout.Height;
              PutSample(tile, layout.BitsPerSample, inside ? samples[(static_cast<std::size_t>(y) * layout.Width + x) * spp + s] : 0);
            }
          }
        }
        // The write stands before "&& ok" so that it still runs after an earlier failure. The
        // failure is remembered and raised once the file is closed.
        ok = TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) >= 0 && ok;
      }
    }
  } else {
    // Three rows per strip, so a picture of 7 rows spans three strips.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3u);
    const int planes = layout.Separate ? spp : 1;
    // Planes form the outer loop because libtiff needs the rows of a compressed strip in sequence.
    // Interleaved samples count as one plane.
    for (int p = 0; p < planes; ++p) {
      for (int y = 0; y < layout.Height; ++y) {
        std::vector<uint8_t> line;
        for (int x = 0; x < layout.Width; ++x) {
          // For separate planes this visits only sample p, so with three samples plane 1 holds
          // just the second one of each pixel. Otherwise it visits all samples of the pixel.
          for (int s = layout.Separate ? p : 0; s < (layout.Separate ? p + 1 : spp); ++s) {
            PutSample(line, layout.BitsPerSample, samples[(static_cast<std::size_t>(y) * layout.Width + x) * spp + s]);
          }
        }
        ok = TIFFWriteScanline(tif, line.data(), y, static_cast<uint16_t>(p)) == 1 && ok;
      }
    }
  }
  TIFFClose(tif);
  if (!ok) throw std::runtime_error("libtiff failed writing " + path);
}

void WritePaletteTiff(const std::string& path, int width, int height, const std::vector<uint8_t>& indices,
                      const std::vector<uint8_t>& palette) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) throw std::runtime_error("cannot create " + path);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(1));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(8));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<uint16_t>(PHOTOMETRIC_PALETTE));
  // An 8-bit palette needs 256 entries in each table, whatever the number given. Those beyond the
  // palette stay 0, which is black.
  std::vector<uint16_t> r(256), g(256), b(256);
  for (std::size_t i = 0; i < palette.size() / 3 && i < 256; ++i) {
    // The color map has 16 bits per value, and 257 maps the full range exactly: 255 becomes 65535
    // and 128 becomes 32896.
    r[i] = static_cast<uint16_t>(palette[3 * i] * 257);
    g[i] = static_cast<uint16_t>(palette[3 * i + 1] * 257);
    b[i] = static_cast<uint16_t>(palette[3 * i + 2] * 257);
  }
  TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  for (int y = 0; y < height; ++y) {
    std::vector<uint8_t> line(indices.begin() + y * width, indices.begin() + (y + 1) * width);
    TIFFWriteScanline(tif, line.data(), y, 0);
  }
  TIFFClose(tif);
}

namespace {

// Writes the lowest bytes of v, low byte first; bytes may be at most 4.
void PutLE(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace

std::string BmpBytes(int width, int height, int bitsPerPixel, bool topDown, const std::vector<uint8_t>& pixels) {
  const int bytesPerPixel = bitsPerPixel / 8;
  // BMP rows are padded to a multiple of 4 bytes. Width 5 at 24 bits gives (120 + 31) / 32 * 4 =
  // 16, that is 15 bytes of pixels and 1 of padding.
  const int stride = (width * bitsPerPixel + 31) / 32 * 4;
  const int paletteBytes = bitsPerPixel == 8 ? 1024 : 0;
  // The pixels follow the 14-byte file header, the 40-byte info header and the palette, so they
  // start at 1078 with 8 bits and at 54 without a palette.
  const uint32_t offset = 14 + 40 + paletteBytes;
  std::string s = "BM";
  PutLE(s, offset + stride * height, 4);
  PutLE(s, 0, 4);
  PutLE(s, offset, 4);
  PutLE(s, 40, 4);
  PutLE(s, static_cast<uint32_t>(width), 4);
  // A negative height marks rows stored from the top. The conversion keeps its bit pattern, so -2
  // is written as 0xFFFFFFFE.
  PutLE(s, static_cast<uint32_t>(topDown ? -height : height), 4);
  PutLE(s, 1, 2);
  PutLE(s, static_cast<uint32_t>(bitsPerPixel), 2);
  PutLE(s, 0, 4);  // uncompressed
  PutLE(s, static_cast<uint32_t>(stride * height), 4);
  PutLE(s, 2835, 4);
  PutLE(s, 2835, 4);
  PutLE(s, bitsPerPixel == 8 ? 256 : 0, 4);
  PutLE(s, 0, 4);
  for (int i = 0; i < paletteBytes / 4; ++i) {  // gray palette: B, G, R, 0
    for (int c = 0; c < 3; ++c) s.push_back(static_cast<char>(i));
    s.push_back(0);
  }
  for (int stored = 0; stored < height; ++stored) {
    // Without topDown the bottom row is stored first: for height 3 the rows go out as 2, 1, 0. The
    // pixel bytes are copied as they are, so color pixels must already be in the file's B, G, R
    // order.
    const int y = topDown ? stored : height - 1 - stored;
    const uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * width * bytesPerPixel;
    s.append(reinterpret_cast<const char*>(row), static_cast<std::size_t>(width) * bytesPerPixel);
    s.append(static_cast<std::size_t>(stride - width * bytesPerPixel), '\0');
  }
  return s;
}

// A FITS header line has exactly 80 characters. Longer text is cut, and text that is already a
// full card comes back unchanged, so applying Card twice does no harm.
std::string Card(const std::string& text) {
  std::string card = text.substr(0, 80);
  card.resize(80, ' ');
  return card;
}

std::string FitsBytes(const std::vector<std::string>& cards, const std::string& data) {
  std::string s;
  for (const std::string& c : cards) s += Card(c);
  s += Card("END");
  // FITS files consist of 2880-byte blocks, each holding 36 cards. With END counted, 36 cards fill
  // one block and a 37th opens a second. The header is filled up with spaces and the data with
  // zeros.
  s.resize((s.size() + 2879) / 2880 * 2880, ' ');
  s += data;
  // The header already ends on a block boundary, so rounding the total length pads just the data.
  // Empty data adds no block.
  s.resize((s.size() + 2879) / 2880 * 2880, '\0');
  return s;
}

std::string FitsData(int bitpix, const std::vector<double>& samples) {
  std::string s;
  for (const double v : samples) {
    uint32_t bits = 0;
    int bytes = 0;
    switch (bitpix) {
      case 8: bits = static_cast<uint8_t>(v); bytes = 1; break;
      // Going through the signed type first keeps negative samples defined: -1 becomes 0xFFFF.
      // Converting a negative double straight to an unsigned type would be undefined.
      case 16: bits = static_cast<uint16_t>(static_cast<int16_t>(v)); bytes = 2; break;
      case 32: bits = static_cast<uint32_t>(static_cast<int32_t>(v)); bytes = 4; break;
      // Every other bitpix, such as -32, stores the bit pattern of a 32-bit float.
      default: bits = std::bit_cast<uint32_t>(static_cast<float>(v)); bytes = 4; break;
    }
    // FITS data is big-endian, so the highest byte in use goes first.
    for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>(bits >> (8 * i)));
  }
  return s;
}

std::string FitsImage(int bitpix, int width, int height, const std::vector<double>& samples) {
  // The cards stand in the order the FITS standard demands, and the same bitpix goes into the
  // header and the sample encoding.
  return FitsBytes({Card("SIMPLE  =                    T"), Card("BITPIX  = " + std::to_string(bitpix)),
                    Card("NAXIS   = 2"), Card("NAXIS1  = " + std::to_string(width)),
                    Card("NAXIS2  = " + std::to_string(height))},
                   FitsData(bitpix, samples));
}

TImgWord ReadStackAsGray(const std::string& path) {
  TStillImage image;
  std::string reason;
  TImgWord gray;
  if (!LoadStillImage(path, image, reason)) {
    // A failed load marks the test as failed without stopping it, and the caller gets a
    // default-constructed picture. A fatal assertion cannot be used in a function that returns a
    // value.
    ADD_FAILURE() << path << ": " << reason;
    return gray;
  }
  StillImageToGray(image, gray);
  return gray;
}

namespace {

std::string PngChunk(const std::string& type, const std::string& data) {
  std::string png;
  for (int i = 3; i >= 0; --i) png.push_back(static_cast<char>(data.size() >> (8 * i)));
  // The checksum covers type and data but not the length, while the length counts the data alone.
  const std::string chunk = type + data;
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size())));
  png += chunk;
  for (int i = 3; i >= 0; --i) png.push_back(static_cast<char>(crc >> (8 * i)));
  return png;
}

}  // namespace

// The header states any size asked for, while the image data is always just 64 zero bytes,
// compressed. The chunk lengths and checksums are correct, so a reader gets past them and meets
// the claimed size itself.
std::string PngClaiming(uint32_t width, uint32_t height) {
  std::string header;
  for (const uint32_t v : {width, height}) {
    for (int i = 3; i >= 0; --i) header.push_back(static_cast<char>(v >> (8 * i)));
  }
  // The explicit length is needed because the zero bytes would otherwise end the literal after its
  // first character.
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit gray, no interlace
  const std::string zeros(64, '\0');
  std::string packed(128, '\0');
  // Goes in as the room available and comes back as the length used, to which the buffer is then
  // cut. 128 bytes are enough for 64 bytes even if they did not shrink.
  uLongf packedSize = packed.size();
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(zeros.data()),
           zeros.size());
  packed.resize(packedSize);
  return "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", header) + PngChunk("IDAT", packed) + PngChunk("IEND", "");
}

TImgWord UniformPicture(int32_t w, int32_t h, uint16_t value) {
  TImgWord picture;
  // The size is set first so that Fill has pixels to set.
  SetImgWordSize(picture, w, h, false);
  picture.Pixels.Fill(value);
  return picture;
}
