// SPDX-License-Identifier: GPL-3.0-or-later
// Generates AVI and JPEG fixtures for the AVI reader tests.
#include "TestAviFiles.h"

#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace {

// Builds small AVI files in memory as strings of little-endian fields, and makes JPEG data in two
// variants. A chunk is opened with a zero size that Close later fills in, so chunks must be closed
// from the innermost outwards. BuildAvi writes the headers, then the frames group by group, with
// the index either after all frames or behind each group. Positions are taken from the current
// string length, so the order of the writes decides every offset. WriteAvi then joins the two
// resulting byte strings in one file.
void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8 & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
void Put64(std::string& s, uint64_t v) {
  Put32(s, static_cast<uint32_t>(v));
  Put32(s, static_cast<uint32_t>(v >> 32));
}
// Empty text gives four zero bytes, while other text is cut to four characters or padded with
// spaces.
void PutFourCC(std::string& s, const std::string& text) {
  std::string padded = text;
  if (padded.empty()) padded = std::string(4, '\0');
  padded.resize(4, ' ');
  s += padded;
}
// Overwrites in place, so the four bytes must already have been written.
void Patch32(std::string& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}
void Patch64(std::string& s, std::size_t at, uint64_t v) {
  Patch32(s, at, static_cast<uint32_t>(v));
  Patch32(s, at + 4, static_cast<uint32_t>(v >> 32));
}

// Opens a chunk: id and a size patched by Close.
std::size_t Open(std::string& s, const std::string& id, const std::string& type = {}) {
  PutFourCC(s, id);
  // The returned position is that of the size field, four bytes past the chunk's start, and Close
  // expects exactly this value.
  const std::size_t at = s.size();
  Put32(s, 0);
  // The list type follows the size field and so counts as content.
  if (!type.empty()) PutFourCC(s, type);
  return at;
}
// The size leaves out the id, the size field and the pad byte. With sizeAt 4 and 15 bytes written
// the size is 7, and one zero byte then makes the length 16. An enclosing chunk is closed later
// and so does count that pad byte.
void Close(std::string& s, std::size_t sizeAt) {
  Patch32(s, sizeAt, static_cast<uint32_t>(s.size() - sizeAt - 4));
  if (s.size() & 1) s += '\0';
}

// Header is a position in the finished file, also for chunks built in Far. Size is the frame
// alone, without header and padding.
struct TEntry {
  int64_t Header;  // position of the chunk header
  uint32_t Size;
};

// A standard index of chunks with base offset base.
void PutStandardIndex(std::string& s, const std::vector<TEntry>& entries, int64_t base) {
  const std::size_t at = Open(s, "ix00");
  Put16(s, 2);
  s += '\0';
  s += '\x01';
  Put32(s, static_cast<uint32_t>(entries.size()));
  PutFourCC(s, "00db");
  Put64(s, static_cast<uint64_t>(base));
  Put32(s, 0);
  for (const TEntry& e : entries) {
    // These offsets point at the frame data, hence the 8 bytes for id and size. A frame directly
    // after the "movi" type has its header at base + 4 and gets offset 12. The result has only 32
    // bits, so base must lie near the entries.
    Put32(s, static_cast<uint32_t>(e.Header + 8 - base));
    Put32(s, e.Size);
  }
  Close(s, at);
}

}  // namespace

TAviBytes BuildAvi(const TAviFixture& f, const std::vector<std::string>& frames) {
  TAviBytes out;
  std::string& s = out.Head;
  // Widening before the negation keeps the lowest int32_t value from overflowing.
  const uint32_t absHeight = static_cast<uint32_t>(f.Height < 0 ? -static_cast<int64_t>(f.Height) : f.Height);
  std::size_t riff = Open(s, "RIFF", "AVI ");
  const std::size_t hdrl = Open(s, "LIST", "hdrl");
  const std::size_t avih = Open(s, "avih");
  Put32(s, 40000);
  Put32(s, 0);
  Put32(s, 0);
  Put32(s, 0x10);
  Put32(s, static_cast<uint32_t>(f.AvihFrames >= 0 ? f.AvihFrames : static_cast<int64_t>(frames.size())));
  Put32(s, 0);
  Put32(s, 1);
  Put32(s, 0);
  Put32(s, static_cast<uint32_t>(f.AvihWidth >= 0 ? f.AvihWidth : f.Width));
  Put32(s, static_cast<uint32_t>(f.AvihHeight >= 0 ? f.AvihHeight : absHeight));
  for (int i = 0; i < 4; ++i) Put32(s, 0);
  Close(s, avih);
  const std::size_t strl = Open(s, "LIST", "strl");
  const std::size_t strh = Open(s, "strh");
  PutFourCC(s, "vids");
  PutFourCC(s, f.Handler);
  for (int i = 0; i < 4; ++i) Put32(s, 0);  // flags, priority+language, initial frames, scale below
  // The last of the four zeros is the scale. Scale 1 with the rate 25 that follows gives 25 frames
  // per second, matching the 40000 microseconds per frame in avih.
  Patch32(s, s.size() - 4, 1);
  Put32(s, 25);
  Put32(s, 0);
  Put32(s, static_cast<uint32_t>(frames.size()));
  for (int i = 0; i < 3; ++i) Put32(s, 0);
  for (int i = 0; i < 4; ++i) Put16(s, 0);
  Close(s, strh);
  const std::size_t strf = Open(s, "strf");
  Put32(s, 40);
  Put32(s, static_cast<uint32_t>(f.Width));
  // The sign is kept here, unlike in avih, because it carries the row order.
  Put32(s, static_cast<uint32_t>(f.Height));
  Put16(s, 1);
  Put16(s, f.BitCount);
  PutFourCC(s, f.Compression);
  Put32(s, frames.empty() ? 0 : static_cast<uint32_t>(frames[0].size()));
  for (int i = 0; i < 4; ++i) Put32(s, 0);
  Close(s, strf);
  const bool odml = f.Index == TAviIndex::OpenDml;
  const int indexes = odml ? std::max(1, f.OpenDmlIndexes) : 0;
  std::size_t superEntries = 0;
  if (odml) {
    const std::size_t indx = Open(s, "indx");
    Put16(s, 4);
    s += '\0';
    s += '\0';
    Put32(s, static_cast<uint32_t>(indexes));
    PutFourCC(s, "00db");
    for (int i = 0; i < 3; ++i) Put32(s, 0);
    // Reserves 16 zero bytes per standard index. The positions are not known until the frames have
    // been written and are patched in then.
    superEntries = s.size();
    for (int i = 0; i < indexes; ++i) {
      Put64(s, 0);
      Put32(s, 0);
      Put32(s, 0);
    }
    Close(s, indx);
  }
  Close(s, strl);
  Close(s, hdrl);

  std::size_t movi = Open(s, "LIST", "movi");
  int64_t moviFourCC = static_cast<int64_t>(movi) + 4;
  std::vector<TEntry> entries;
  // Rounded up so that no frame is left over: 5 frames over 2 indexes give groups of 3 and 2. With
  // 4 frames over 3 indexes the last group is empty and its index has no entries.
  const std::size_t perIndex = odml ? (frames.size() + indexes - 1) / indexes : frames.size();
  std::size_t next = 0;
  // Without OpenDML indexes is 0, and the loop still runs once to write all frames.
  for (int group = 0; group < std::max(1, indexes); ++group) {
    const bool far = odml && f.FarOffset > 0 && group == indexes - 1;
    // Only the last of at least two groups can move to a second RIFF, and both open lists must be
    // closed before it starts. The base for the offsets moves along with the new "movi" list.
    if (odml && f.ExtensionRiff && !far && group == indexes - 1 && group > 0) {
      Close(s, movi);
      Close(s, riff);
      riff = Open(s, "RIFF", "AVIX");
      movi = Open(s, "LIST", "movi");
      moviFourCC = static_cast<int64_t>(movi) + 4;
    }
    std::string& target = far ? out.Far : s;
    // Far starts at its own position 0, so its file offset is added to every position taken there.
    const int64_t origin = far ? f.FarOffset : 0;
    std::vector<TEntry> groupEntries;
    if (f.RepeatEntry && group > 0 && !entries.empty()) groupEntries.push_back(entries.back());
    for (std::size_t i = 0; i < perIndex && next < frames.size(); ++i, ++next) {
      if (f.OtherChunks) {
        const std::size_t audio = Open(target, "01wb");
        target += "abc";  // odd: the chunk is padded
        Close(target, audio);
        const std::size_t junk = Open(target, "JUNK");
        target += std::string(6, '\0');
        Close(target, junk);
      }
      const bool rec = f.OtherChunks && next % 3 == 2;
      const std::size_t list = rec ? Open(target, "LIST", "rec ") : 0;
      // Taken after the "rec " list is opened and before the frame chunk is, so it points at the
      // frame's own header.
      const TEntry e{origin + static_cast<int64_t>(target.size()),
                     static_cast<uint32_t>(frames[next].size())};
      const std::size_t chunk = Open(target, "00db");
      target += frames[next];
      Close(target, chunk);
      if (rec) Close(target, list);
      groupEntries.push_back(e);
      entries.push_back(e);
    }
    if (odml) {
      const int64_t base = far ? f.FarOffset : moviFourCC;
      // Must precede PutStandardIndex, since the current end of target is where that index will
      // start.
      Patch64(s, superEntries + 16 * group,
              static_cast<uint64_t>(origin + static_cast<int64_t>(target.size())));
      PutStandardIndex(target, groupEntries, base);
    }
  }
  Close(s, movi);
  if (!odml) {
    const std::size_t idx1 = Open(s, "idx1");
    for (const TEntry& e : entries) {
      PutFourCC(s, "00db");
      Put32(s, 0x10);
      // Unlike the standard index, idx1 points at the chunk header. Counted from the "movi" type,
      // a frame directly after it gets 4.
      Put32(s, static_cast<uint32_t>(f.Index == TAviIndex::Idx1Relative ? e.Header - moviFourCC : e.Header));
      Put32(s, e.Size);
    }
    Close(s, idx1);
  }
  Close(s, riff);
  return out;
}

void WriteAvi(const std::string& path, const TAviFixture& fixture, const std::vector<std::string>& frames) {
  const TAviBytes bytes = BuildAvi(fixture, frames);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.Head.data(), static_cast<std::streamsize>(bytes.Head.size()));
  if (!bytes.Far.empty()) {
    // FarOffset must lie beyond the end of Head, or the far bytes would overwrite it. The gap
    // reads back as zeros.
    out.seekp(fixture.FarOffset);
    out.write(bytes.Far.data(), static_cast<std::streamsize>(bytes.Far.size()));
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string EncodeJpeg(const std::vector<uint8_t>& pixels, int width, int height, int components,
                       bool optimize) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Given a null buffer, libjpeg allocates the memory itself with malloc, and the caller has to
  // free it once compression has finished.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = components;
  info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  // Optimizing computes Huffman tables fitted to this picture. Otherwise the standard tables are
  // used, which a decoder can supply itself after StripHuffmanTables has removed them.
  info.optimize_coding = optimize ? TRUE : FALSE;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(pixels.data()) +
                   static_cast<std::size_t>(info.next_scanline) * width * components;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string jpeg(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return jpeg;
}

std::string StripHuffmanTables(const std::string& jpeg) {
  std::string out = jpeg.substr(0, 2);
  std::size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    const auto marker = static_cast<uint8_t>(jpeg[at + 1]);
    if (marker == 0xDA) break;
    // The stored length includes its own two bytes but not the marker, so a segment of length 31
    // takes 33 bytes. The walk ends at the start of scan, because the coded data after it has no
    // length, and the rest is copied unchanged.
    const std::size_t length = static_cast<std::size_t>(static_cast<uint8_t>(jpeg[at + 2])) << 8 |
                               static_cast<uint8_t>(jpeg[at + 3]);
    if (marker != 0xC4) out += jpeg.substr(at, 2 + length);
    at += 2 + length;
  }
  return out + jpeg.substr(at);
}

bool HaveFfmpeg() {
  return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}
