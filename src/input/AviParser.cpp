// SPDX-License-Identifier: GPL-3.0-or-later
// The own RIFF/AVI parser: headers, stream format, and a frame offset table from the index or the frame chunks.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include "base/CorvaneError.h"
#include "base/Messages.h"
#include "input/AviCodecs.h"
#include "input/AviFormat.h"
#include "platform/Files.h"

namespace {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

constexpr uint32_t kRiff = FourCC("RIFF");
constexpr uint32_t kList = FourCC("LIST");
constexpr uint32_t kAvi = FourCC("AVI ");
constexpr uint32_t kHdrl = FourCC("hdrl");
constexpr uint32_t kAvih = FourCC("avih");
constexpr uint32_t kStrl = FourCC("strl");
constexpr uint32_t kStrh = FourCC("strh");
constexpr uint32_t kStrf = FourCC("strf");
constexpr uint32_t kVids = FourCC("vids");
constexpr uint32_t kIndx = FourCC("indx");
constexpr uint32_t kMovi = FourCC("movi");
constexpr uint32_t kIdx1 = FourCC("idx1");
constexpr uint32_t k00db = FourCC("00db");
constexpr uint32_t k00dc = FourCC("00dc");

// No frame count is trusted beyond this when the header gives none.
constexpr int64_t kNoFrameCountLimit = 100000000;
// A bound on frame dimensions no camera reaches; keeps every size computation in range.
constexpr int64_t kMaxSide = 1000000;
constexpr int64_t kMaxPixels = int64_t{1} << 30;

bool IsFrameChunk(uint32_t id) {
  return id == k00db || id == k00dc;
}

// RIFF chunks are padded to an even size.
int64_t Padded(int64_t size) {
  return size + (size & 1);
}

struct TChunk {
  uint32_t Id = 0;
  int64_t Size = 0;   // as stored
  uint32_t Type = 0;  // form or list type of RIFF and LIST chunks
  int64_t Position = 0;
  int64_t Next() const { return Position + 8 + Padded(Size); }
};

bool ReadChunk(const TSharedFile& file, int64_t position, TChunk& chunk) {
  uint8_t bytes[12] = {};
  const std::size_t got = file.ReadAt(position, bytes, sizeof bytes);
  if (got < 8) return false;
  chunk.Id = ReadU32LE(bytes);
  chunk.Size = ReadU32LE(bytes + 4);
  chunk.Position = position;
  chunk.Type = 0;
  if (chunk.Id == kRiff || chunk.Id == kList) {
    if (got < 12) return false;
    chunk.Type = ReadU32LE(bytes + 8);
  }
  return true;
}

bool IsList(const TChunk& c, uint32_t id, uint32_t type) {
  return c.Id == id && c.Type == type;
}

std::string InvalidCodec(const std::string& text, uint32_t handler) {
  return "Invalid codec " + text + " (" + std::to_string(handler) + ")";
}

// Codec code for a handler or compression text; kAviNone when the text is not in the table.
int32_t CodecForText(const std::string& text, bool fromHandler) {
  static const struct {
    const char* Text;
    int32_t Code;
    bool HandlerOnly;
  } kTable[] = {
      {"Y8", kAviGray8, false},   {"Y800", kAviGray8, false}, {"GREY", kAviGray8, false},
      {"BY8", kAviGray8, false},  {"BMP", kAviBmp, false},    {"DIB", kAviDib, false},
      {"Y16", kAviGray16, false}, {"UYVY", kAviUyvy, false},  {"Y422", kAviUyvy, false},
      {"UYNV", kAviUyvy, false},  {"YUY2", kAviYuy2, false},  {"YUNV", kAviYuy2, false},
      {"V422", kAviYuy2, false},  {"YUYV", kAviYuy2, false},  {"IYUV", kAviI420, false},
      {"I420", kAviI420, false},  {"YV12", kAviYv12, false},  {"MJPG", kAviMjpeg, true},
  };
  for (const auto& entry : kTable) {
    if (text == entry.Text && (fromHandler || !entry.HandlerOnly)) return entry.Code;
  }
  if (fromHandler && text.empty()) return kAviRawBitmap;
  return kAviNone;
}

TBitmapInfoHeader ParseBitmapInfoHeader(const uint8_t* p) {
  TBitmapInfoHeader h;
  h.biSize = ReadU32LE(p);
  h.biWidth = static_cast<int32_t>(ReadU32LE(p + 4));
  h.biHeight = static_cast<int32_t>(ReadU32LE(p + 8));
  h.biPlanes = ReadU16LE(p + 12);
  h.biBitCount = ReadU16LE(p + 14);
  h.biCompression = ReadU32LE(p + 16);
  h.biSizeImage = ReadU32LE(p + 20);
  h.biXPelsPerMeter = static_cast<int32_t>(ReadU32LE(p + 24));
  h.biYPelsPerMeter = static_cast<int32_t>(ReadU32LE(p + 28));
  h.biClrUsed = ReadU32LE(p + 32);
  h.biClrImportant = ReadU32LE(p + 36);
  return h;
}

void Say(bool quiet, const char* text) {
  if (!quiet) ShowMessage(text);
}

// How an index turned out: read; refused with a message (the file is not read); or damaged, so
// that the frames are found by walking their chunks instead.
enum class TIndexRead { Read, Refused, Damaged };

// The entries of one OpenDML standard index, appended when they move forward through the file.
TIndexRead ReadStandardIndex(const TSharedFile& file, int64_t position, bool quiet, TAviLayout& layout) {
  uint8_t header[32];
  // An index the end of the file cuts off belongs to a recording that was never finished.
  if (position > file.Size() - 32) return TIndexRead::Damaged;
  if (file.ReadAt(position, header, sizeof header) != sizeof header || ReadU16LE(header + 8) != 2) {
    Say(quiet, "Invalid super index. Cannot read this file! (Contact author with code 103");
    return TIndexRead::Refused;
  }
  const int64_t chunkBytes = ReadU32LE(header + 4);
  if (position + 8 + chunkBytes > file.Size()) return TIndexRead::Damaged;
  const int64_t base = static_cast<int64_t>(ReadU64LE(header + 20));
  // A base outside the file places every entry outside it too: nothing to append.
  if (base < 0 || base > file.Size()) return TIndexRead::Read;
  const int64_t available = chunkBytes - 24;
  const int64_t entries = std::min<int64_t>(ReadU32LE(header + 12), std::max<int64_t>(0, available) / 8);
  std::vector<uint8_t> bytes(static_cast<std::size_t>(entries) * 8);
  if (file.ReadAt(position + 32, bytes.data(), bytes.size()) != bytes.size()) return TIndexRead::Damaged;
  for (int64_t i = 0; i < entries; ++i) {
    const uint8_t* e = bytes.data() + i * 8;
    const int64_t offset = base + ReadU32LE(e) - 8;
    if (offset < 0) continue;
    if (!layout.Offsets.empty() && offset <= layout.Offsets.back()) continue;
    // Distinct frames need distinct chunk headers: more offsets than that are invented.
    if (static_cast<int64_t>(layout.Offsets.size()) >= file.Size() / 8) break;
    layout.Offsets.push_back(offset);
    layout.FrameSize = ReadU32LE(e + 4) & 0x7FFFFFFFu;  // bit 31 only marks a non-key frame
  }
  return TIndexRead::Read;
}

// The OpenDML super index at position.
TIndexRead ReadSuperIndex(const TSharedFile& file, int64_t position, bool quiet, TAviLayout& layout) {
  uint8_t header[32];
  if (file.ReadAt(position, header, sizeof header) != sizeof header) return TIndexRead::Refused;
  if (ReadU16LE(header + 8) != 4) {
    Say(quiet, "Invalid super index. Cannot read this file! (Contact author with code 101)");
    return TIndexRead::Refused;
  }
  const int64_t chunkBytes = ReadU32LE(header + 4);
  const int64_t available = std::min(chunkBytes - 24, file.Size() - position - 32);
  const int64_t count = std::min<int64_t>(ReadU32LE(header + 12), std::max<int64_t>(0, available) / 16);
  std::vector<uint8_t> entries(static_cast<std::size_t>(count) * 16);
  if (file.ReadAt(position + 32, entries.data(), entries.size()) != entries.size()) return TIndexRead::Refused;

  // Reserve the offset table once, from the entry counts of the readable standard indexes.
  int64_t total = 0;
  for (int64_t i = 0; i < count; ++i) {
    uint8_t ix[32];
    const int64_t at = static_cast<int64_t>(ReadU64LE(entries.data() + i * 16));
    if (at < 0 || file.ReadAt(at, ix, sizeof ix) != sizeof ix || ReadU16LE(ix + 8) != 2) continue;
    total += std::min<int64_t>(ReadU32LE(ix + 12), std::max<int64_t>(0, file.Size() - at) / 8);
    total = std::min(total, file.Size() / 8);
  }
  layout.Offsets.reserve(static_cast<std::size_t>(total));

  for (int64_t i = 0; i < count; ++i) {
    const int64_t at = static_cast<int64_t>(ReadU64LE(entries.data() + i * 16));
    const TIndexRead read = at < 0 ? TIndexRead::Damaged : ReadStandardIndex(file, at, quiet, layout);
    if (read != TIndexRead::Read) return read;
  }
  return TIndexRead::Read;
}

// Four printable characters; anything else is not a chunk header but the bytes of something else.
bool IsFourCC(uint32_t id) {
  for (int i = 0; i < 4; ++i) {
    const uint32_t c = id >> (8 * i) & 0xFF;
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Where the top-level walk after the headers found the frames and the AVI 1.0 index.
struct TMoviPlace {
  bool Found = false;
  int64_t Begin = 0;       // first chunk inside the movi list
  int64_t End = 0;         // end of the list, at most the end of the file
  bool HasIdx1 = false;
  TChunk Idx1;
  bool SizeDamaged = false;  // the list's size ends it inside its frames
};

TMoviPlace FindMoviAndIdx1(const TSharedFile& file, int64_t hdrlEnd, TAviLayout& layout) {
  TMoviPlace place;
  TChunk chunk;
  // The walk ends at the end of the file: a capture cut off there has no index after its frames.
  for (int64_t position = hdrlEnd; ReadChunk(file, position, chunk); position = chunk.Next()) {
    if (IsList(chunk, kList, kMovi)) {
      layout.MoviOffset = position + 8;
      place.Found = true;
      place.Begin = position + 12;
      place.End = chunk.Next();
      // A writer that never came back to fill in the size leaves 0 or a placeholder: the list
      // then runs to the end of the file, and anything after it lies inside it.
      if (chunk.Size < 4 || place.End > file.Size()) {
        place.End = file.Size();
        break;
      }
      // A size that ends the list among its frames leaves bytes there that are no chunk (or one
      // that runs past the end of the file, and is none of those a file has after its frames): the
      // list, and the index after it, then run on to the end of the file.
      TChunk after;
      const auto plausible = [&file](const TChunk& c) {
        return IsFourCC(c.Id) && (c.Id == kIdx1 || c.Id == kList || c.Id == kRiff || c.Id == FourCC("JUNK") ||
                                  c.Next() <= file.Size() + 1);
      };
      if (place.End + 8 <= file.Size() && (!ReadChunk(file, place.End, after) || !plausible(after))) {
        place.End = file.Size();
        place.SizeDamaged = true;
        break;
      }
    }
    if (chunk.Id == kIdx1) {
      place.HasIdx1 = true;
      place.Idx1 = chunk;
      break;
    }
  }
  return place;
}

// The entries of the AVI 1.0 index; offsets made absolute.
void ReadIdx1(const TSharedFile& file, const TChunk& idx1, int64_t frameLimit, TAviLayout& layout) {
  const int64_t first = idx1.Position + 8;
  const int64_t entries = std::min(idx1.Size, std::max<int64_t>(0, file.Size() - first)) / 16;
  layout.Offsets.reserve(static_cast<std::size_t>(std::min(entries, frameLimit)));
  constexpr int64_t kBlockEntries = 4096;
  std::vector<uint8_t> block(kBlockEntries * 16);
  for (int64_t done = 0; done < entries && static_cast<int64_t>(layout.Offsets.size()) < frameLimit;) {
    const int64_t n = std::min(kBlockEntries, entries - done);
    const std::size_t got = file.ReadAt(first + done * 16, block.data(), static_cast<std::size_t>(n * 16));
    const int64_t whole = static_cast<int64_t>(got / 16);
    for (int64_t i = 0; i < whole && static_cast<int64_t>(layout.Offsets.size()) < frameLimit; ++i) {
      const uint8_t* e = block.data() + i * 16;
      if (!IsFrameChunk(ReadU32LE(e))) continue;
      layout.Offsets.push_back(ReadU32LE(e + 8));
      layout.FrameSize = ReadU32LE(e + 12);
    }
    if (whole < n) break;
    done += n;
  }
  // Offsets relative to the movi list do not point at a frame chunk.
  if (!layout.Offsets.empty() && layout.Offsets[0] + 8 <= file.Size()) {
    TChunk at;
    if (!ReadChunk(file, layout.Offsets[0], at) || !IsFrameChunk(at.Id)) {
      for (int64_t& offset : layout.Offsets) offset += layout.MoviOffset;
    }
  }
  if (!layout.Offsets.empty() && layout.Offsets[0] < 100) {
    for (int64_t& offset : layout.Offsets) offset += layout.MoviOffset;
  }
}

// Whether the offset holds a whole frame chunk.
bool HoldsFrameChunk(const TSharedFile& file, int64_t offset) {
  TChunk chunk;
  return offset >= 0 && ReadChunk(file, offset, chunk) && IsFrameChunk(chunk.Id) &&
         offset + 8 + chunk.Size <= file.Size();
}

// An index is trusted when its first and last entries lead to frame chunks: one that points
// elsewhere (a wrong base, a file rewritten after indexing) would make every frame unreadable,
// and checking every entry would cost a read per frame on opening.
bool IndexFitsFile(const TSharedFile& file, const TAviLayout& layout) {
  return !layout.Offsets.empty() && HoldsFrameChunk(file, layout.Offsets.front()) &&
         HoldsFrameChunk(file, layout.Offsets.back());
}

// How a walk over the chunks of a movi list ended.
struct TChunkWalk {
  enum TEnd { ListEnd, Garbage, FrameCut, NextRiff, Full } End = ListEnd;
  int64_t Position = 0;  // where a walk that did not reach the list's end stopped
  bool MetIdx1 = false;  // an idx1 chunk inside a list whose size ran past it
};

// Appends the video frame chunks between begin and end to the offset table. The own parser reads
// the first stream only when it is video, so its frames are "00db" or "00dc"; audio, JUNK and
// OpenDML ix## chunks are stepped over, "rec " lists are entered (one level deep: they do not nest,
// and a file that nests them anyway must not take the stack with it).
void WalkChunks(const TSharedFile& file, int64_t begin, int64_t end, TAviLayout& layout, TChunkWalk& walk,
                bool inRecList = false) {
  TChunk chunk;
  for (int64_t position = begin; position + 8 <= end; position = chunk.Next()) {
    if (!ReadChunk(file, position, chunk)) return;  // a header cut off by the end of the file
    if (!IsFourCC(chunk.Id)) {
      walk = {TChunkWalk::Garbage, position, walk.MetIdx1};
      return;
    }
    if (chunk.Id == kRiff) {  // an OpenDML extension inside a list whose size was never set
      walk = {TChunkWalk::NextRiff, position, walk.MetIdx1};
      return;
    }
    if (chunk.Id == kIdx1) walk.MetIdx1 = true;
    if (IsList(chunk, kList, FourCC("rec ")) && !inRecList) {
      WalkChunks(file, position + 12, std::min(chunk.Next(), end), layout, walk, true);
      if (walk.End != TChunkWalk::ListEnd) return;
    } else if (IsFrameChunk(chunk.Id)) {
      if (position + 8 + chunk.Size > file.Size()) {
        walk = {TChunkWalk::FrameCut, position, walk.MetIdx1};
        return;
      }
      if (static_cast<int64_t>(layout.Offsets.size()) >= kNoFrameCountLimit) {
        walk = {TChunkWalk::Full, position, walk.MetIdx1};
        return;
      }
      // An empty chunk marks a dropped frame: it holds no picture to read.
      if (chunk.Size > 0) {
        layout.Offsets.push_back(position);
        layout.FrameSize = chunk.Size;
      }
    }
  }
}

// The frame offset table rebuilt from the chunks: the movi list after the headers, then the movi
// lists of the OpenDML extension RIFFs that follow the first. Returns a note for the user.
std::string RebuildFromChunks(const TSharedFile& file, const TChunk& riff, const TMoviPlace& movi,
                              bool indexDamaged, TAviLayout& layout) {
  layout.Offsets.clear();
  layout.Offsets.shrink_to_fit();
  layout.FrameSize = 0;
  TChunkWalk walk;
  WalkChunks(file, movi.Begin, movi.End, layout, walk);
  int64_t position = walk.End == TChunkWalk::NextRiff ? walk.Position : riff.Next();
  // Where the RIFFs say the file ends; 0 when no size was filled in.
  int64_t declaredEnd = riff.Size >= 4 ? riff.Next() : 0;
  while (walk.End == TChunkWalk::ListEnd || walk.End == TChunkWalk::NextRiff) {
    TChunk avix, list;
    if (!ReadChunk(file, position, avix) || !IsList(avix, kRiff, FourCC("AVIX"))) break;
    if (avix.Size >= 4) declaredEnd = std::max(declaredEnd, avix.Next());
    if (!ReadChunk(file, position + 12, list) || !IsList(list, kList, kMovi)) break;
    const int64_t end = list.Size < 4 ? file.Size() : std::min(list.Next(), file.Size());
    walk.End = TChunkWalk::ListEnd;
    WalkChunks(file, position + 24, end, layout, walk);
    position = walk.End == TChunkWalk::NextRiff ? walk.Position : avix.Next();
  }
  const bool damaged = indexDamaged || walk.MetIdx1;
  const std::string frames =
      std::to_string(layout.Offsets.size()) + (layout.Offsets.size() == 1 ? " frame" : " frames");
  std::string note = movi.SizeDamaged
                         ? "the size of the movi list is damaged; its frames were found through their chunks: " + frames
                         : std::string(damaged ? "the index is damaged" : "the index is missing") +
                               "; rebuilt from the frame chunks: " + frames;
  // A RIFF whose size reaches past the end of the file was written further than the file goes.
  if (declaredEnd > file.Size() + 1) {
    note += "; the file is truncated: it ends at byte " + std::to_string(file.Size()) + " of the " +
            std::to_string(declaredEnd) + " its header gives";
  } else if (walk.End == TChunkWalk::FrameCut) {
    note += "; the file is truncated";
  }
  if (walk.End == TChunkWalk::FrameCut) {
    note += "; the frame at byte " + std::to_string(walk.Position) +
            " is cut off by the end of the file and left out";
  } else if (walk.End == TChunkWalk::Garbage) {
    note += "; the chunks end in unreadable bytes at byte " + std::to_string(walk.Position) +
            ", nothing after them is read";
  } else if (walk.End == TChunkWalk::Full) {
    note += "; only the first " + std::to_string(kNoFrameCountLimit) + " frames are read";
  }
  return note;
}

// Entries of a trusted index whose frame does not lie in the file: counted, they would be frames
// that every read fails on. Only positions are compared; nothing is read.
void LeaveOutFramesBeyondTheEnd(const TSharedFile& file, TAviLayout& layout) {
  const int64_t frameBytes = layout.Codec == kAviMjpeg ? 0 : layout.FrameSize;  // MJPEG chunks differ in size
  const auto beyond = [&](int64_t offset) { return offset + 8 + frameBytes > file.Size(); };
  const std::size_t listed = layout.Offsets.size();
  layout.Offsets.erase(std::remove_if(layout.Offsets.begin(), layout.Offsets.end(), beyond), layout.Offsets.end());
  const std::size_t missing = listed - layout.Offsets.size();
  if (missing == 0) return;
  layout.Notes.push_back("the index lists " + std::to_string(listed) + " frames, " + std::to_string(missing) +
                         " of them beyond the end of the file (it is truncated or its index damaged); the " +
                         std::to_string(layout.Offsets.size()) + " in the file are read");
}

// The main header and the stream format both give the frame size. When they differ and the frames'
// bytes fit the main header's size, not the stream format's, the stream format is damaged: its
// size would cut every frame into rows of the wrong length, a picture of nothing to align on.
void CheckHeadersAgree(int64_t avihWidth, int64_t avihHeight, const TAviLayout& layout) {
  if (avihWidth <= 0 || avihHeight <= 0 || avihWidth > kMaxSide || avihHeight > kMaxSide) return;
  if (layout.Codec == kAviMjpeg || (avihWidth == layout.Width && avihHeight == layout.Height)) return;
  TAviLayout main = layout;
  main.Width = static_cast<int32_t>(avihWidth);
  main.Height = static_cast<int32_t>(avihHeight);
  if (DecodedFrameBytes(main) != layout.FrameSize || DecodedFrameBytes(layout) == layout.FrameSize) return;
  throw TUndecodableError("the headers disagree on the frame size: the main header gives " +
                          std::to_string(avihWidth) + " x " + std::to_string(avihHeight) + ", the stream format " +
                          std::to_string(layout.Width) + " x " + std::to_string(layout.Height) + ", and the frames' " +
                          std::to_string(layout.FrameSize) + " bytes fit " + std::to_string(avihWidth) + " x " +
                          std::to_string(avihHeight) + ": the stream format is damaged");
}

// Codes 2 to 4 with frames of less than 1.1 bytes per pixel are 8-bit bitmaps; then planes and the
// colour test the container runs.
void SettleFormat(TAviLayout& layout) {
  const double pixels = static_cast<double>(layout.Width) * layout.Height;
  if (IsBitmapCodec(layout.Codec) && pixels * 1.1 > static_cast<double>(layout.FrameSize)) {
    layout.Codec = kAviBitmap8;
  }
  const bool oneByte = layout.Codec == kAviGray8 || layout.Codec == kAviGray16 || layout.Codec == kAviBitmap8;
  if (!oneByte && layout.Bitmap.biBitCount > 8) {
    layout.Planes = 3;
    layout.InitialColorMode = -2;
  } else {
    layout.Planes = 1;
    layout.InitialColorMode = -1;
  }
}

}  // namespace

std::string FourCCText(uint32_t fourcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    text += static_cast<char>(std::toupper(static_cast<unsigned char>((fourcc >> (8 * i)) & 0xFF)));
  }
  const auto trimmed = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && trimmed(text.back())) text.pop_back();
  std::size_t begin = 0;
  while (begin < text.size() && trimmed(text[begin])) ++begin;
  return text.substr(begin);
}

int64_t RowStride(int32_t bytesPerPixel, int32_t width, int32_t height, int64_t frameSize) {
  const int64_t packed = static_cast<int64_t>(bytesPerPixel) * width;
  if (packed * height >= frameSize) return packed;
  for (int64_t multiple : {8, 4, 2}) {
    const int64_t stride = (packed + multiple - 1) / multiple * multiple;
    if (stride * height <= frameSize) return stride;
  }
  return packed;
}

bool ParseAvi(const TSharedFile& file, bool quiet, TAviLayout& layout) {
  layout = TAviLayout{};
  TChunk riff, hdrl, avih;
  if (!ReadChunk(file, 0, riff) || !IsList(riff, kRiff, kAvi)) return false;
  if (!ReadChunk(file, 12, hdrl) || !IsList(hdrl, kList, kHdrl)) return false;
  const int64_t hdrlEnd = hdrl.Next();
  if (!ReadChunk(file, 24, avih) || avih.Id != kAvih || avih.Size != 56) return false;
  uint8_t avihBytes[56];
  if (file.ReadAt(32, avihBytes, sizeof avihBytes) != sizeof avihBytes) return false;
  const int64_t totalFrames = ReadU32LE(avihBytes + 16);
  const uint32_t streams = ReadU32LE(avihBytes + 24);
  const int64_t avihWidth = ReadU32LE(avihBytes + 32);
  const int64_t avihHeight = ReadU32LE(avihBytes + 36);
  int64_t width = avihWidth;
  int64_t height = avihHeight;
  if (streams == 0) return false;

  bool video = false;
  bool superIndex = false;
  TIndexRead superIndexRead = TIndexRead::Read;
  bool superIndexPromised = false;  // it lists standard indexes
  int64_t position = avih.Next();
  for (uint32_t s = 0; s < streams && !video; ++s) {
    TChunk strl, strh;
    if (!ReadChunk(file, position, strl) || !IsList(strl, kList, kStrl)) return false;
    if (!ReadChunk(file, position + 12, strh) || strh.Id != kStrh || strh.Size < 8) return false;
    uint8_t strhBytes[8];
    if (file.ReadAt(strh.Position + 8, strhBytes, sizeof strhBytes) != sizeof strhBytes) return false;
    if (ReadU32LE(strhBytes) != kVids) break;
    // Only the first video stream is read: the index ids "00db"/"00dc" belong to it.
    video = true;
    const uint32_t handler = ReadU32LE(strhBytes + 4);
    const std::string handlerText = FourCCText(handler);
    layout.Codec = CodecForText(handlerText, true);
    if (layout.Codec == kAviNone) throw TCorvaneError(InvalidCodec(handlerText, handler));
    layout.CodecName = handlerText;

    int64_t next = strh.Next();
    TChunk strf;
    if (ReadChunk(file, next, strf) && strf.Id == kStrf) {
      uint8_t bih[40];
      if (strf.Size < 40 || file.ReadAt(strf.Position + 8, bih, sizeof bih) != sizeof bih) return false;
      layout.Bitmap = ParseBitmapInfoHeader(bih);
      layout.TopDown = layout.Bitmap.biHeight < 0;
      width = layout.Bitmap.biWidth;
      height = std::abs(static_cast<int64_t>(layout.Bitmap.biHeight));
      const std::string compression = FourCCText(layout.Bitmap.biCompression);
      if (compression == "DVSD") throw TCorvaneError(InvalidCodec(compression, handler));
      const int32_t refined = CodecForText(compression, false);
      if (refined != kAviNone) layout.Codec = refined;
      if (!compression.empty()) layout.CodecName = compression;
      next = strf.Next();
    }
    uint8_t indx[16];
    if (next + 32 <= strl.Next() && file.ReadAt(next, indx, sizeof indx) == sizeof indx &&
        ReadU32LE(indx) == kIndx) {
      superIndexRead = ReadSuperIndex(file, next, quiet, layout);
      if (superIndexRead == TIndexRead::Refused) return false;
      superIndex = true;
      superIndexPromised = ReadU32LE(indx + 12) > 0;
    }
    position = strl.Next();
  }
  if (!video) return false;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
    throw TCorvaneError("Invalid AVI frame size " + std::to_string(width) + " x " + std::to_string(height));
  }
  layout.Width = static_cast<int32_t>(width);
  layout.Height = static_cast<int32_t>(height);

  // An index that is absent, cut off, or leads elsewhere than to frames is rebuilt from the frame
  // chunks, as a capture cut off by a crash needs; the header's frame count then has no say.
  bool rebuild = false;
  bool indexDamaged = false;
  if (superIndex) {
    rebuild = superIndexRead == TIndexRead::Damaged || !IndexFitsFile(file, layout);
    indexDamaged = superIndexRead == TIndexRead::Damaged || superIndexPromised;
  }
  TMoviPlace movi;
  if (!superIndex || rebuild) movi = FindMoviAndIdx1(file, hdrlEnd, layout);
  if (!superIndex) {
    if (movi.HasIdx1) {
      // The whole index is read: a header count below it (a writer that never updated it, a
      // damaged field) would drop frames the file holds.
      ReadIdx1(file, movi.Idx1, kNoFrameCountLimit, layout);
      const int64_t listed = static_cast<int64_t>(layout.Offsets.size());
      if (totalFrames > 0 && listed > totalFrames) {
        layout.Notes.push_back("the header counts " + std::to_string(totalFrames) + " frames, the index lists " +
                               std::to_string(listed) + "; all " + std::to_string(listed) + " are read");
      }
      // An index the end of the file cuts off lacks the frames it would have listed last.
      rebuild = movi.Idx1.Position + 8 + movi.Idx1.Size > file.Size() || !IndexFitsFile(file, layout);
      indexDamaged = true;
    } else {
      rebuild = true;
    }
  }
  if (rebuild) {
    if (!movi.Found) return false;
    const std::string note = RebuildFromChunks(file, riff, movi, indexDamaged, layout);
    if (layout.Offsets.empty()) return false;
    layout.Notes.push_back(note);
  }
  if (!rebuild) LeaveOutFramesBeyondTheEnd(file, layout);
  SettleFormat(layout);
  CheckFrameSize(layout);
  CheckHeadersAgree(avihWidth, avihHeight, layout);
  return true;
}
