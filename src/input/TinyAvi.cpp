// SPDX-License-Identifier: GPL-3.0-or-later
// The recording container: queue, opening, range, one-frame cache, colour detection.
#include "input/TinyAvi.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <utility>

#include "base/CorvaneError.h"
#include "base/Messages.h"
#include "input/AviReader.h"
#include "platform/Files.h"

namespace {
// Serves frames of one recording at a time, a movie file behind a TMovieReader or the current
// image list, and keeps the queue of recordings. Open picks a reader by file extension and passes
// it to OpenWithReader, which sets the frame range and, except for SER files, runs the colour
// tests on frames read through GetFrameRGB and GetFrame. Those reads turn an index within the
// range into a frame of the file and share a one-frame cache. The concurrent reads hold
// RecordingLock while they fetch the reader and its shift, then read outside it.
const TSerHeader kNoSerHeader{};
const TSerMetadata kNoSerMetadata{};
}  // namespace

TTinyAvi::TTinyAvi(bool fastMjpeg) : fastMjpeg_(fastMjpeg) {
  shared_.FastMjpeg = fastMjpeg;
  movies_.reserve(10);
}

TTinyAvi::~TTinyAvi() { Close(); }

// ---- movie queue ----

int32_t TTinyAvi::AddMovie(const std::string& fileName, int32_t startFrame, int32_t endFrame) {
  if (movies_.size() == movies_.capacity()) movies_.reserve(movies_.size() + 10);
  movies_.push_back(TMovieFile{fileName, startFrame, endFrame});
  return static_cast<int32_t>(movies_.size()) - 1;
}

void TTinyAvi::ClearMovies() { movies_.clear(); }

// Takes over the queue, not the open movie: from's reader was opened on from's shared_, so it is
// closed rather than moved. The lists and currentList_ have to be taken before from is closed,
// because Close clears the lists of an image sequence.
void TTinyAvi::TakeQueue(TTinyAvi& from) {
  Close();
  ClearImageLists();
  movies_ = std::move(from.movies_);
  from.movies_.clear();
  kind_ = TRecordingKind::None;
  if (from.kind_ == TRecordingKind::ImageLists && !from.imageLists_.empty()) {
    imageLists_ = std::move(from.imageLists_);
    currentList_ = from.currentList_;
    kind_ = TRecordingKind::ImageLists;
  }
  from.Close();
  from.ClearImageLists();
}

// ---- the queue, whichever kind ----

bool TTinyAvi::IsImageSequence() const { return kind_ == TRecordingKind::ImageLists && !imageLists_.empty(); }

int32_t TTinyAvi::GetRecordingCount() const {
  return IsImageSequence() ? GetImageListCount() : static_cast<int32_t>(movies_.size());
}

// An index outside the queue gives an empty name here, and -1 from GetRecordingStart and
// GetRecordingEnd.
std::string TTinyAvi::GetRecordingName(int32_t i) const {
  if (i < 0 || i >= GetRecordingCount()) return {};
  return IsImageSequence() ? imageLists_[i].Path : movies_[i].FileName;
}

int32_t TTinyAvi::GetRecordingStart(int32_t i) const {
  if (i < 0 || i >= GetRecordingCount()) return -1;
  return IsImageSequence() ? imageLists_[i].StartFrame : movies_[i].StartFrame;
}

int32_t TTinyAvi::GetRecordingEnd(int32_t i) const {
  if (i < 0 || i >= GetRecordingCount()) return -1;
  return IsImageSequence() ? imageLists_[i].EndFrame : movies_[i].EndFrame;
}

// Queues parts of the current recording whose starts lie interval frames apart and returns the
// index of the first, or -1 when none was added. Parts overlap when framesPerPart exceeds
// interval: frames 0 to 1000 with interval 300 and 400 frames per part give 0-400, 300-700 and
// 600-1000. End frames are exclusive.
int32_t TTinyAvi::SplitRecording(int32_t minFrame, int32_t maxFrame, int32_t framesPerPart, int32_t interval) {
  if (interval <= 0) return -1;
  const int32_t first = std::max(0, minFrame);
  const int32_t last = std::min(GetFrameCount(), maxFrame);
  const int32_t parts = (last - first) / interval;
  const bool images = IsImageSequence();
  // The parts of an image list copy names out of the current list, which the new lists may move.
  const TImgFolder source = images && currentList_ >= 0 ? imageLists_[currentList_] : TImgFolder{};
  const std::string movieName = fileName_;
  int32_t firstIndex = -1;
  for (int32_t g = 0; g < parts; ++g) {
    const int32_t start = first + interval * g;
    const int32_t end = std::min(start + framesPerPart, last);
    // Every start has at least interval frames before last, so a part falls short here only when
    // framesPerPart is below half the interval: 100 frames per part with an interval of 300 adds
    // nothing.
    if (end - start < interval / 2) break;
    int32_t index;
    if (images) {
      index = AddImageList(source.Path, false);
      TImgFolder& part = imageLists_[index];
      part.Kind = source.Kind;
      part.Files.assign(source.Files.begin() + start, source.Files.begin() + end);
      part.Count = end - start;
    } else {
      index = AddMovie(movieName, start, end);
    }
    if (firstIndex < 0) firstIndex = index;
  }
  return firstIndex;
}

// ---- opening ----

bool TTinyAvi::Open(const std::string& fileName, int32_t startFrame, int32_t endFrame, bool quiet, bool allowVfw,
                    bool serOnly) {
  codecName_.clear();
  fileSize_ = 0;
  // The previous recording is closed before the new file is looked for, so it is gone even when
  // that file does not exist.
  if (isOpen_ || reader_) Close();
  if (!FileExists(fileName)) return false;
  std::unique_ptr<TMovieReader> reader;
  const std::string ext = LowerExtension(fileName);
  try {
    if (ext == ".ser") {
      auto ser = std::make_unique<TSerReader>(shared_);
      ser->Open(fileName);
      reader = std::move(ser);
    } else if (!serOnly) {
      reader = OpenAviFile(fileName, shared_, allowVfw, quiet);
    }
  } catch (const TUndecodableError&) {
    throw;  // like an undecodable first frame: the caller learns what is wrong, and that nothing reads it better
  } catch (const TMissingLibraryError& e) {
    reader.reset();
    if (!quiet) ShowMessage(e.what());  // an install away, not a fault to report
  } catch (const std::exception& e) {
    reader.reset();
    if (!quiet) ShowMessage(kContactAuthor + std::string(e.what()));
  }
  // A null reader, left by a reported error or by serOnly with another extension, goes through
  // here as well: it resets the range and kind and makes the result false.
  return OpenWithReader(std::move(reader), fileName, startFrame, endFrame);
}

bool TTinyAvi::OpenWithReader(std::unique_ptr<TMovieReader> reader, const std::string& fileName,
                              int32_t startFrame, int32_t endFrame) {
  if (isOpen_ || reader_) Close();
  fileSize_ = FileSizeOf(fileName);
  ResetCache();
  planes_ = -1;
  // The range has to be in place before DetectColor, whose frame 0 is the first frame of the range
  // and not of the file.
  startFrame_ = std::max(0, startFrame);  // a negative start means the first frame
  endFrame_ = endFrame;
  reader_ = std::move(reader);
  bool result = false;
  if (reader_) {
    kind_ = reader_->Kind();
    // Must be set before the colour test: GetFrameCount gives 0 while nothing is open, and the
    // test reads would be refused.
    isOpen_ = true;
    fileName_ = fileName;
    width_ = reader_->Width();
    height_ = reader_->Height();
    frameCount_ = reader_->FrameCount();
    planes_ = reader_->PlaneCount();
    codecName_ = reader_->CodecName();
    colorMode_ = reader_->InitialColorMode();
    if (kind_ == TRecordingKind::Ser) {
      detectedColorMode_ = colorMode_;  // the header says it; no colour test
      result = true;
    } else {
      // Errors of the first frame reads reach the caller, as a decoder failure should.
      result = DetectColor();
    }
  } else {
    kind_ = TRecordingKind::None;
  }
  if (!isOpen_) {
    startFrame_ = endFrame_ = 0;
  } else {
    // Cuts the range to the file, then empties it if nothing is left. For a file of 100 frames,
    // 120 to 150 becomes 120 to 100 and then 100 to 100, which is no frames.
    if (endFrame_ >= 0 && frameCount_ < endFrame_) endFrame_ = frameCount_;
    if (endFrame_ < startFrame_) startFrame_ = endFrame_;
  }
  return result;
}

void TTinyAvi::Close() {
  frameCount_ = 0;
  // A colour test that raises leaves DetectColor before EndYuvRangeDetection is reached, so the
  // flag is cleared here as well.
  shared_.Yuv.Collecting = false;
  codecName_.clear();
  ResetCache();
  reader_.reset();
  if (kind_ == TRecordingKind::ImageLists) ClearImageLists();
  isOpen_ = false;
}

// For a movie this is the length of the chosen range, not of the file, and 0 when closed. Image
// lists count by the current list and do not need isOpen_.
int32_t TTinyAvi::GetFrameCount() const {
  if (kind_ == TRecordingKind::ImageLists) {
    return currentList_ >= 0 && currentList_ < GetImageListCount() ? imageLists_[currentList_].Count : 0;
  }
  if (!isOpen_) return 0;
  return std::max(0, endFrame_ - startFrame_);
}

// With a reader open this is the count of the whole file, whatever range was chosen.
int32_t TTinyAvi::GetFileFrameCount() const { return reader_ ? frameCount_ : GetFrameCount(); }

std::string TTinyAvi::GetFileName() const {
  if (!imageLists_.empty()) return imageLists_[0].Path;
  return isOpen_ ? fileName_ : std::string();
}

void TTinyAvi::SetColorMode(int32_t mode) {
  if (mode == kColorAutoDetect) return;
  if (mode == kColorAnyBayer) {
    // The pattern of the first frame's mosaic; RGGB, the most common one, when it cannot tell.
    TImgWord gray;
    int32_t pattern = 0;
    try {
      if (GetFrame(0, gray, true)) pattern = DetectBayerPattern(gray, 0.0);
    } catch (const std::exception&) {
      pattern = 0;  // an unreadable first frame is reported when the analysis reads it
    }
    // Relies on the Bayer modes being numbered without gaps from kColorRGGB to kColorBGGR; a
    // result outside them, mono included, becomes RGGB.
    colorMode_ = pattern >= kColorRGGB && pattern <= kColorBGGR ? pattern : kColorRGGB;
    return;
  }
  // RGB needs three planes, so on a recording without them the request turns into mono.
  colorMode_ = (mode == kColorRGB && planes_ != 3) ? kColorMono : mode;
}

// Close leaves kind_ as it was but drops the reader, so the result can be null even for a SER
// kind. SerHeader and SerMetadata then return the empty constants; otherwise their references
// point into the reader and last only as long as it does.
const TSerReader* TTinyAvi::SerFile() const {
  return kind_ == TRecordingKind::Ser ? static_cast<const TSerReader*>(reader_.get()) : nullptr;
}

const TSerHeader& TTinyAvi::SerHeader() const { return SerFile() ? SerFile()->Header() : kNoSerHeader; }

const TSerMetadata& TTinyAvi::SerMetadata() const { return SerFile() ? SerFile()->Metadata() : kNoSerMetadata; }

// ---- colour detection ----

namespace {

// Reads frame for a colour test; when it raises (a frame cut short), frame + 1 instead, which frame
// then names. The first error stands when the next frame cannot be read either, and for a file no
// frame of which can be decoded.
template <typename TRead>
bool ReadPastADamagedFirstFrame(int32_t& frame, TRead read) {
  try {
    // A plain false is handed back without trying the next frame; only a raised error leads to the
    // retry.
    return read(frame);
  } catch (const TUndecodableError&) {
    throw;
  } catch (const TCorvaneError&) {
    const std::exception_ptr first = std::current_exception();
    bool next = false;
    try {
      next = read(frame + 1);
    } catch (const std::exception&) {
    }
    if (!next) std::rethrow_exception(first);
    ++frame;
    return true;
  }
}

}  // namespace

// Settles the colour mode in up to two steps: a colour read separates RGB from gray content, and
// gray content is then tested for a Bayer mosaic. A reader that starts with the Bayer test pending
// skips the first step, and one that starts with a settled mode skips both. Returns true only when
// a test frame was read.
bool TTinyAvi::DetectColor(int32_t frame) {
  bool result = false;
  colourfulness_ = -1;
  if (colorMode_ == kColorTestPending) {
    if (IsYuvCodec()) BeginYuvRangeDetection(shared_.Yuv);
    TImgWordRGB rgb;
    const bool read = ReadPastADamagedFirstFrame(frame, [&](int32_t f) { return GetFrameRGB(f, rgb, true); });
    if (read) {
      colourfulness_ = ColorDifferenceRatio(rgb);
      // Planes that hardly differ mean gray samples stored as colour: a ratio of 0.001 goes on to
      // the Bayer test, 0.01 settles on RGB.
      colorMode_ = colourfulness_ <= 0.002 ? kColorBayerTestPending : kColorRGB;
      result = true;
    }
  }
  if (IsYuvCodec()) EndYuvRangeDetection(shared_.Yuv);
  if (colorMode_ == kColorBayerTestPending) {
    TImgWord gray;
    // If the colour test had to move on to the next frame, frame already names that one, so the
    // damaged frame is not tried again.
    if (ReadPastADamagedFirstFrame(frame, [&](int32_t f) { return GetFrame(f, gray, true); })) {
      colorMode_ = DetectBayerPattern(gray, 0.05);
      result = true;
    } else {
      try {
        if (GetFrame(frame + 1, gray, true)) {
          colorMode_ = DetectBayerPattern(gray, 0.05);
          result = true;
        }
      } catch (const std::exception&) {
        colorMode_ = kColorMono;
      }
    }
    // Reached with the test still pending when both reads returned false; mono is the fallback.
    if (colorMode_ == kColorBayerTestPending) colorMode_ = kColorMono;
  }
  detectedColorMode_ = colorMode_;
  return result;
}

// ---- frames ----

void TTinyAvi::ResetCache() {
  // -1 matches no frame, since absolute frame numbers start at 0. Needed whenever the recording
  // changes, or a frame of the old one could be served under the same number.
  cachedFrame_ = cachedList_ = -1;
  lastReadFrame_ = lastReadList_ = -1;
  cacheHasGray_ = cacheHasRGB_ = false;
}

// Exactly one of gray and rgb is given. The frame and list are noted for the callers, which cache
// a result only if these still name the frame they asked for. A colour read of an image list also
// fills listGrayForm_.
bool TTinyAvi::ReadFrame(int32_t absolute, int32_t list, TImgWord* gray, TImgWordRGB* rgb) {
  lastReadFrame_ = absolute;
  lastReadList_ = list;
  if (kind_ == TRecordingKind::ImageLists) {
    return gray ? ReadImageGray(list, absolute, false, *gray) : ReadImageRGB(list, absolute, *rgb, listGrayForm_);
  }
  if (!reader_) return false;
  const bool ok = gray ? reader_->ReadGray(absolute, *gray) : reader_->ReadRGB(absolute, *rgb);
  // Makes the callers' comparison fail, so that frames of a reader that declines caching are never
  // copied into the cache.
  if (!reader_->Cacheable()) lastReadFrame_ = -1;
  return ok;
}

bool TTinyAvi::GetFrame(int32_t index, TImgWord& img, bool useCache) {
  if (index < 0 || index >= GetFrameCount()) return false;
  const bool images = kind_ == TRecordingKind::ImageLists;
  // Movie indexes count from the start of the range: with startFrame_ 100, index 5 is frame 105 of
  // the file. Image lists have no such offset.
  const int32_t absolute = images ? index : index + startFrame_;
  const int32_t list = images ? currentList_ : -1;
  if (useCache && cacheHasGray_ && cachedFrame_ == absolute && cachedList_ == list && cacheGray_.Width > 0 &&
      cacheGray_.Height > 0) {
    CopyImgWord(cacheGray_, img);
    return true;
  }
  const bool ok = ReadFrame(absolute, list, &img, nullptr);
  if (ok && useCache && lastReadFrame_ == absolute && lastReadList_ == list) {
    CopyImgWord(img, cacheGray_);
    cacheHasGray_ = true;
    // Both cached forms share cachedFrame_, so a colour image from an earlier frame would
    // otherwise be returned for this one.
    cacheHasRGB_ = false;
    cachedFrame_ = absolute;
    cachedList_ = list;
  }
  return ok;
}

// Lets several threads decode at once. The reader pointer is used after the lock is released, so
// the recording must not be closed or reopened until the call returns.
bool TTinyAvi::GetFrameConcurrently(int32_t index, TImgWord& img) {
  const TMovieReader* reader = nullptr;
  int32_t absolute = 0;
  int32_t shift = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(RecordingLock);
    if (index < 0 || index >= GetFrameCount()) return false;
    const std::optional<int32_t> decided =
        kind_ != TRecordingKind::ImageLists && reader_ ? reader_->ConcurrentGrayShift() : std::nullopt;
    // Image lists, and movies whose shift is still open, take the ordinary read under the lock.
    // For a SER file that first read is what decides the shift, after which later calls run in
    // parallel.
    if (!decided) return GetFrame(index, img, true);
    reader = reader_.get();
    absolute = index + startFrame_;
    shift = *decided;
  }
  return reader->ReadGrayConcurrently(absolute, shift, img);
}

// Gives the reader for raw byte access, or null for image lists, an undecided shift or one outside
// 0 to 8. absolute and out.Shift are set only on success. As in GetFrameConcurrently, the pointer
// outlives the lock.
const TMovieReader* TTinyAvi::ConcurrentByteReader(int32_t index, int32_t& absolute, TByteFrame& out) {
  std::lock_guard<std::recursive_mutex> lock(RecordingLock);
  if (index < 0 || index >= GetFrameCount() || kind_ == TRecordingKind::ImageLists || !reader_)
    return nullptr;
  const std::optional<int32_t> shift = reader_->ConcurrentGrayShift();
  // Beyond 8 the widened values saturate, which the callers' widening does not do.
  if (!shift || *shift < 0 || *shift > 8) return nullptr;
  absolute = index + startFrame_;
  out.Shift = *shift;
  return reader_.get();
}

// False also means that the reader has no byte form of the frame, as with SER files that are not
// 8-bit mono, so callers need another way to read it, such as GetFrameConcurrently.
bool TTinyAvi::GetFrameBytesConcurrently(int32_t index, std::vector<uint8_t>& buffer, TByteFrame& out) {
  int32_t absolute = 0;
  const TMovieReader* reader = ConcurrentByteReader(index, absolute, out);
  return reader != nullptr && reader->ReadGrayBytesConcurrently(absolute, buffer, out);
}

bool TTinyAvi::GetFrameRowsConcurrently(int32_t index, int32_t first, int32_t count,
                                        std::vector<uint8_t>& buffer, TByteFrame& out) {
  int32_t absolute = 0;
  const TMovieReader* reader = ConcurrentByteReader(index, absolute, out);
  return reader != nullptr && reader->ReadGrayRowsConcurrently(absolute, first, count, buffer, out);
}

bool TTinyAvi::GetFrameRGB(int32_t index, TImgWordRGB& img, bool useCache) {
  if (index < 0 || index >= GetFrameCount()) return false;
  const bool images = kind_ == TRecordingKind::ImageLists;
  const int32_t absolute = images ? index : index + startFrame_;
  const int32_t list = images ? currentList_ : -1;
  if (useCache && cacheHasRGB_ && cachedFrame_ == absolute && cachedList_ == list) {
    CopyImgWordRGB(cacheRGB_, img);
    return true;
  }
  const bool ok = ReadFrame(absolute, list, nullptr, &img);
  if (ok && useCache && lastReadFrame_ == absolute && lastReadList_ == list) {
    CopyImgWordRGB(img, cacheRGB_);
    // The cached gray form of a colour frame is what a gray read of it gives, an image's or a
    // SER's green plane, so that a gray read does not depend on whether a colour read of the same
    // frame came just before it; an AVI's weighted gray is not kept.
    cacheHasGray_ = images || (reader_ && reader_->GrayIsGreenPlane());
    // When no gray form is kept, cacheHasGray_ is already false, which also retires the gray of
    // the frame cached before.
    if (cacheHasGray_) CopyImgWord(images ? listGrayForm_ : img.G, cacheGray_);
    cacheHasRGB_ = true;
    cachedFrame_ = absolute;
    cachedList_ = list;
  }
  return ok;
}

// ---- scaling ----

void TTinyAvi::ResetScaling() {
  TScalingState& s = shared_.Scaling;
  s.SerManualFactor = s.SerAutoFactor = 0;
  s.AutoScalePending = true;
  s.Peak = 0;
  s.Shift = 0;
  s.Factor = 1;
  s.AutoMode = true;
}

// Fixes the scaling at 2 to the power of shift: 3 gives a factor of 8 in both fields. A negative
// shift, such as -1, gives Factor 0.5 but leaves SerManualFactor at 0, the value ResetScaling
// sets, as an integer cannot hold the fraction.
void TTinyAvi::SetScalingShift(int32_t shift) {
  TScalingState& s = shared_.Scaling;
  s.Shift = shift;
  s.Factor = std::ldexp(1.0f, shift);
  s.SerManualFactor = shift < 0 ? 0 : static_cast<int32_t>(std::lround(std::ldexp(1.0, shift)));
  s.AutoMode = false;
}
