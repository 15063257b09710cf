// SPDX-License-Identifier: GPL-3.0-or-later
// The recording container: the queue of opened recordings and the one open recording's frames.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "input/ImageBuffers.h"
#include "base/RecordingLock.h"
#include "input/ImageFileReaders.h"
#include "input/MovieReader.h"
#include "input/SerReader.h"


// Colour modes shared by every stage.
enum : int32_t {
  kColorMono = 0,
  kColorRGB = 1,
  kColorRGGB = 8,
  kColorGRBG = 9,
  kColorGBRG = 10,
  kColorBGGR = 11,
  kColorAnyBayer = 98,  // a raw Bayer recording whose pattern is detected from its first frame
  kColorAutoDetect = 99,
  kColorBayerTestPending = -1,
  kColorTestPending = -2,
};

// Callers pass this as the end of a range meaning "to the end of the file".
inline constexpr int32_t kWholeRecording = 999999999;

struct TMovieFile {
  std::string FileName;
  int32_t StartFrame = 0;
  int32_t EndFrame = kWholeRecording;  // exclusive
};

// One recording made of still images in one folder.
struct TImgFolder {
  int32_t Count = 0;
  std::string Path;  // with a trailing '/'
  int32_t StartFrame = 0;
  int32_t EndFrame = 0;
  std::string Kind;  // "fit", "tif", "png", ... of the first file added
  std::vector<std::string> Files;
};

class TTinyAvi {
 public:
  explicit TTinyAvi(bool fastMjpeg = false);
  ~TTinyAvi();
  TTinyAvi(const TTinyAvi&) = delete;
  TTinyAvi& operator=(const TTinyAvi&) = delete;

  // Queue of movie files.
  int32_t AddMovie(const std::string& fileName, int32_t startFrame, int32_t endFrame);
  void ClearMovies();

  // Queue of image lists.
  void BeginImageList(const std::string& folder);
  int32_t AddImageList(const std::string& folder, bool scan);
  void AddImageFileByExtension(const std::string& fileName);
  void ScanImageFolder(const std::string& folder, int32_t list);
  // Why the last scanned folder could not be read ("cannot be read: Permission denied"); empty
  // when it could, whether or not it held images.
  const std::string& ScanProblem() const { return scanProblem_; }
  void ClearImageLists();
  int32_t GetImageListCount() const { return static_cast<int32_t>(imageLists_.size()); }
  int32_t GetImageCount(int32_t list) const;
  std::string GetImageFileName(int32_t list, int32_t index) const;
  const TImgFolder* ImageList(int32_t list) const;
  int32_t GetCurrentImageList() const { return currentList_; }
  // Makes the list current; its first entry that can be read fixes the size and colour. Raises
  // "no frame could be read: ..." with the first entry's reason when none can.
  bool SelectImageList(int32_t list);
  // Why the entry cannot be a frame of the list (not readable, or not of the list's size, which
  // SelectImageList fixed); empty when it can. Reads the whole file and changes nothing.
  std::string ImageEntryProblem(int32_t list, int32_t index) const;

  // The queue, whichever kind it holds.
  bool IsImageSequence() const;
  int32_t GetRecordingCount() const;
  std::string GetRecordingName(int32_t i) const;
  int32_t GetRecordingStart(int32_t i) const;
  int32_t GetRecordingEnd(int32_t i) const;
  int32_t SplitRecording(int32_t minFrame, int32_t maxFrame, int32_t framesPerPart, int32_t interval);
  // Closes this recording and takes over the queue of from (movies and image lists), which is left
  // empty: a queue can be filled aside and only replace this one when it holds something.
  void TakeQueue(TTinyAvi& from);

  // The current recording. Parse errors are shown (unless quiet) and give false; errors of the
  // first frame reads, and TUndecodableError, reach the caller.
  bool Open(const std::string& fileName, int32_t startFrame, int32_t endFrame, bool quiet, bool allowVfw,
            bool serOnly);
  // The second half of Open: takes over a reader that parsed the file (nullptr when none
  // could), runs the colour detection where needed and clamps the range.
  bool OpenWithReader(std::unique_ptr<TMovieReader> reader, const std::string& fileName, int32_t startFrame,
                      int32_t endFrame);
  void Close();
  bool IsOpen() const { return isOpen_; }
  int32_t GetFrameCount() const;
  int32_t GetFileFrameCount() const;  // frames of the whole file, before the range
  std::string GetFileName() const;
  int64_t GetFileSize() const { return fileSize_; }
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  int32_t GetPlaneCount() const { return planes_; }
  int32_t GetColorMode() const { return colorMode_; }
  int32_t GetDetectedColorMode() const { return detectedColorMode_; }
  void SetColorMode(int32_t mode);
  double GetColourfulness() const { return colourfulness_; }
  std::string GetCodecName() const { return codecName_; }
  TRecordingKind GetKind() const { return kind_; }
  bool IsAvi() const { return kind_ == TRecordingKind::OwnAvi || kind_ == TRecordingKind::VfwAvi; }
  bool IsSer() const { return kind_ == TRecordingKind::Ser; }
  bool IsVfwReader() const { return kind_ == TRecordingKind::VfwAvi; }
  bool IsYuvCodec() const { return reader_ && reader_->IsYuvCodec(); }
  // The open movie's frames cost little more to read again than to keep (SER, an AVI of raw
  // samples); false for decoded video and picture files.
  bool FramesReadCheaply() const { return reader_ && reader_->ReadsCheaply(); }
  // They do, and the file sits in the page cache (nine tenths of it at least): reading a frame
  // again then copies memory, and no disk is waited on.
  bool FramesReadAgainFromMemory() const { return FramesReadCheaply() && reader_->CachedShare() >= 0.9; }
  bool IsYuvStudioRange() const { return shared_.Yuv.StudioRange; }
  // The open reader's notes on what it had to assume (see TMovieReader::OpenNotes).
  std::vector<std::string> OpenNotes() const { return reader_ ? reader_->OpenNotes() : std::vector<std::string>{}; }

  bool GetFrame(int32_t index, TImgWord& img, bool useCache);
  bool GetFrameRGB(int32_t index, TImgWordRGB& img, bool useCache);
  // The gray frame GetFrame(index, img, true) gives, read so that several jobs may read at
  // once where the reader allows it (SER once its scaling is decided); otherwise, and for the
  // read that decides the scaling, through GetFrame under RecordingLock. Callers do not hold
  // RecordingLock around it: it is taken inside, briefly, for the index and the scaling
  // (being recursive, a caller holding it is fine too). The one-frame cache is left alone.
  // Recordings are still opened and closed only on the main thread while no job reads.
  bool GetFrameConcurrently(int32_t index, TImgWord& img);
  // The same frame as stored 8-bit gray samples in buffer, described by out, when the reader
  // keeps its frames so and reads concurrently; false, reading nothing, otherwise.
  bool GetFrameBytesConcurrently(int32_t index, std::vector<uint8_t>& buffer, TByteFrame& out);
  // Rows first … first + count − 1 of it alone (clipped to the frame), where the reader can read
  // them so: out describes the whole frame, with FirstRow where the band begins. A count of 0 reads
  // nothing: whether the frame can be read so, and its size.
  bool GetFrameRowsConcurrently(int32_t index, int32_t first, int32_t count, std::vector<uint8_t>& buffer,
                                TByteFrame& out);

  // Scaling of deep data.
  void ResetScaling();
  int32_t GetScalingShift() const { return shared_.Scaling.Shift; }
  void SetScalingShift(int32_t shift);
  void SetSerScaleFactor(int32_t factor) { shared_.Scaling.SerManualFactor = factor; }
  const TScalingState& Scaling() const { return shared_.Scaling; }

  // Header and capture metadata of the open SER file (empty records otherwise).
  const TSerHeader& SerHeader() const;
  const TSerMetadata& SerMetadata() const;
  const TSerReader* SerFile() const;

  // Reads the given frame (or the next) and decides between monochrome, RGB and a Bayer pattern.
  bool DetectColor(int32_t frame = 0);

  // Reads the first image plane of a FITS file through the container's scaling. With first set the
  // file defines the recording's size, colour mode 0 and one plane; with first clear img keeps the
  // file's own size, which a master frame's caller compares with the frames'. False when the file
  // is missing; a file that cannot be read raises TCorvaneError with the reason.
  bool ReadFitsImage(const std::string& fileName, TImgWord& img, bool noAutoScale, bool first);

 private:
  // The reader for a concurrent read of frame index as stored 8-bit samples, with its absolute
  // number and the samples' shift put into out; null when the recording is not read so.
  const TMovieReader* ConcurrentByteReader(int32_t index, int32_t& absolute, TByteFrame& out);
  bool ReadFrame(int32_t absolute, int32_t list, TImgWord* gray, TImgWordRGB* rgb);
  // Reading one entry of an image list; first marks the read that sets the recording's size and colour.
  bool ReadImageGray(int32_t list, int32_t index, bool first, TImgWord& img);
  // grayForm gets the entry as ReadImageGray reads it.
  bool ReadImageRGB(int32_t list, int32_t index, TImgWordRGB& img, TImgWord& grayForm);
  // list >= 0: an entry of that list, which must have the recording's size.
  bool ReadFitsFile(const std::string& fileName, TImgWord& img, bool noAutoScale, bool first, int32_t list);
  bool ReadBmpGray(const std::string& fileName, int32_t list, bool first, TImgWord& img);
  bool ReadStillGray(const std::string& fileName, bool first, TImgWord& img);
  // Ends a list after an entry that does not fit it: no files left, nothing open.
  void EmptyImageList(int32_t list);
  void ResetCache();

  TReaderShared shared_;
  bool fastMjpeg_;

  std::vector<TMovieFile> movies_;
  std::vector<TImgFolder> imageLists_;
  int32_t currentList_ = -1;
  std::string scanProblem_;

  TRecordingKind kind_ = TRecordingKind::None;
  bool isOpen_ = false;
  std::unique_ptr<TMovieReader> reader_;
  std::string fileName_;
  int64_t fileSize_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t frameCount_ = 0;
  int32_t startFrame_ = 0;
  int32_t endFrame_ = 0;
  int32_t planes_ = -1;
  int32_t colorMode_ = 0;
  int32_t detectedColorMode_ = 0;
  double colourfulness_ = -1;
  std::string codecName_;

  // One-frame cache.
  int32_t cachedFrame_ = -1;
  int32_t cachedList_ = -1;
  int32_t lastReadFrame_ = -1;
  int32_t lastReadList_ = -1;
  bool cacheHasGray_ = false;
  bool cacheHasRGB_ = false;
  TImgWord cacheGray_;
  TImgWordRGB cacheRGB_;
  // The gray form of the image-list entry last read in colour (what a gray read of it gives).
  TImgWord listGrayForm_;

  TStillImage still_;  // the decoded still image, reused from file to file
};
