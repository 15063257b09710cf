// SPDX-License-Identifier: GPL-3.0-or-later
// The recording container's image lists: building them, selecting one and reading its entries.
#include "input/TinyAvi.h"

#include <algorithm>

#include "base/CorvaneError.h"
#include "input/BmpReader.h"
#include "input/FitsFile.h"
#include "input/ImageSequence.h"
#include "platform/Files.h"

namespace {

// Builds lists of still-image files, makes one the current recording and reads its entries as gray
// or RGB frames. Files join the current list through AddImageFileByExtension, singly or from a
// folder scan. SelectImageList comes before frame reads, because its first successful gray read
// sets width_, height_, planes_ and colorMode_, and later reads are compared with that size. Gray
// reads branch on the list's Kind into FITS, BMP and other stills, and a misfit in size empties
// the list and raises. The frame readers reuse shared_.ReadBuffer and still_ from call to call.
std::string WithTrailingSlash(const std::string& folder) {
  return !folder.empty() && folder.back() == '/' ? folder : folder + '/';
}

const char* const kBmpFormatMessage = "Invalid Bitmap pixel format, only pf8 and pf24 are supported.";

bool IsFitsKind(const std::string& kind) { return kind == "fit" || kind == "fits" || kind == "fts"; }

std::string NotReadableFits(const std::string& fileName) {
  return fileName + ": not a FITS image this program can read";
}

// An entry of another size than the list's first image: named with both sizes, so that the user
// finds the stray file; the entry is left out, the rest of the list still read.
TCorvaneError OtherSizeError(const std::string& fileName, int32_t width, int32_t height, int32_t listWidth,
                             int32_t listHeight) {
  return TCorvaneError(fileName + ": " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels, the list's are " + std::to_string(listWidth) + " x " + std::to_string(listHeight));
}

// Why a listed bitmap cannot be opened, in the words of the missing-file message where it is missing.
std::string BmpOpenProblem(const std::string& fileName) {
  const std::string problem = NotAFileReason(fileName);
  if (problem.empty()) return {};
  return problem == "no such file" ? "File not found " + fileName : fileName + ": " + problem;
}

// The whole file in buffer; returns its size.
std::size_t ReadWholeFile(const std::string& fileName, std::vector<uint8_t>& buffer) {
  TSharedFile file;
  file.Open(fileName);
  const int64_t size = file.Size();
  // At least one byte is requested even for an empty file. Callers must go by the returned count,
  // not buffer.size(): it is 0 for an empty file and falls short if the file shrinks before the
  // read.
  EnsureReadBuffer(buffer, static_cast<std::size_t>(std::max<int64_t>(size, 1)));
  return file.ReadAt(0, buffer.data(), static_cast<std::size_t>(size));
}

// The scale that brings FITS samples to 16 bits is set once, by the list's first image: images of
// another sample type would be scaled wrongly (floats of 0 … 1 beside 16-bit integers give a white
// disc). Such a list is refused whole, naming both kinds; files that cannot be read are left to
// the frame reads, which name them.
void RefuseMixedFitsKinds(const TImgFolder& list, int32_t first) {
  const int32_t bits = FitsSampleBits(list.Path + list.Files[first]);
  for (int32_t i = first + 1; i < list.Count; ++i) {
    const int32_t other = FitsSampleBits(list.Path + list.Files[i]);
    if (other == 0 || other == bits) continue;
    throw TCorvaneError("its FITS images hold two kinds of samples, " + FitsSampleKind(bits) + " (" +
                        list.Files[first] + ") and " + FitsSampleKind(other) + " (" + list.Files[i] +
                        "), which one brightness scale cannot serve; put each kind in a folder of its own");
  }
}

}  // namespace

// ---- container operations on image lists ----

void TTinyAvi::BeginImageList(const std::string& folder) {
  // Earlier lists and the movie reader give way to one empty list that is already current; isOpen_
  // stays false until a file is added to it.
  imageLists_.clear();
  imageLists_.push_back(TImgFolder{0, WithTrailingSlash(folder), 0, 0, {}, {}});
  currentList_ = 0;
  reader_.reset();
  kind_ = TRecordingKind::ImageLists;
  isOpen_ = false;
}

// Without scan the new list starts empty and currentList_ does not move, so
// AddImageFileByExtension goes on filling the list that was current. With scan the new list
// becomes current and is kept only if the folder yields an accepted file.
int32_t TTinyAvi::AddImageList(const std::string& folder, bool scan) {
  if (imageLists_.size() == imageLists_.capacity()) imageLists_.reserve(imageLists_.size() + 10);
  imageLists_.push_back(TImgFolder{0, WithTrailingSlash(folder), 0, 0, {}, {}});
  const int32_t index = GetImageListCount() - 1;
  if (kind_ != TRecordingKind::ImageLists) reader_.reset();
  kind_ = TRecordingKind::ImageLists;
  if (!scan) return index;
  ScanImageFolder(folder, index);
  if (imageLists_[index].Count > 0) return index;
  // The scan made this list current, so the pop leaves currentList_ past the end. With two earlier
  // lists the new index is 2; afterwards currentList_ and the result are both 1. With no earlier
  // list both are -1.
  imageLists_.pop_back();
  if (currentList_ >= GetImageListCount()) currentList_ = GetImageListCount() - 1;
  isOpen_ = false;
  return GetImageListCount() - 1;
}

void TTinyAvi::AddImageFileByExtension(const std::string& fileName) {
  if (currentList_ < 0 || currentList_ >= GetImageListCount()) return;
  TImgFolder& list = imageLists_[currentList_];
  const std::string kind = ImageKindFor(fileName, list.Kind);
  if (kind.empty()) return;
  // Names stay exactly as found, blanks and case included: any name the file system holds opens.
  if (list.Files.size() == list.Files.capacity()) list.Files.reserve(list.Files.size() + 100);
  list.Files.push_back(fileName);
  list.Count = static_cast<int32_t>(list.Files.size());
  list.Kind = kind;
  isOpen_ = list.Count > 0;
}

void TTinyAvi::ScanImageFolder(const std::string& folder, int32_t list) {
  if (list < 0 || list >= GetImageListCount()) return;
  imageLists_[list] = TImgFolder{0, WithTrailingSlash(folder), 0, 0, {}, {}};
  currentList_ = list;
  scanProblem_.clear();
  std::vector<std::string> names;
  std::string reason;
  if (!ListFolderFiles(folder, names, reason)) scanProblem_ = "cannot be read: " + reason;
  std::sort(names.begin(), names.end(), NaturalLess);
  for (const std::string& name : names) AddImageFileByExtension(name);
}

void TTinyAvi::ClearImageLists() {
  imageLists_.clear();
  currentList_ = -1;
  planes_ = -1;
  // In AutoMode the old scaling is dropped and marked pending, so that it does not carry over to
  // the next recording; otherwise Shift and Factor are kept.
  if (shared_.Scaling.AutoMode) {
    shared_.Scaling.AutoScalePending = true;
    shared_.Scaling.Peak = 0;
    shared_.Scaling.Shift = 0;
    shared_.Scaling.Factor = 1;
  }
}

int32_t TTinyAvi::GetImageCount(int32_t list) const {
  return list >= 0 && list < GetImageListCount() ? imageLists_[list].Count : 0;
}

std::string TTinyAvi::GetImageFileName(int32_t list, int32_t index) const {
  if (list < 0 || list >= GetImageListCount() || index < 0 || index >= imageLists_[list].Count) return {};
  return imageLists_[list].Path + imageLists_[list].Files[index];
}

// The pointer reaches into imageLists_, so it must be fetched again after lists are added or
// cleared.
const TImgFolder* TTinyAvi::ImageList(int32_t list) const {
  return list >= 0 && list < GetImageListCount() ? &imageLists_[list] : nullptr;
}

bool TTinyAvi::SelectImageList(int32_t list) {
  if (list < 0 || list >= GetImageListCount()) return false;
  currentList_ = list;
  kind_ = TRecordingKind::ImageLists;
  ResetCache();
  isOpen_ = imageLists_[list].Count > 0;
  // The first entry that can be read fixes the list's size and colour: one damaged file does not
  // sink the list (the analysis names it and leaves it out). An error that ended the list stands.
  TImgWord first;
  std::string firstProblem;
  int32_t index = 0;
  for (; index < imageLists_[list].Count; ++index) {
    try {
      if (ReadImageGray(list, index, true, first)) break;
    } catch (const TCorvaneError& e) {
      if (imageLists_[list].Count == 0) throw;
      if (firstProblem.empty()) firstProblem = e.what();
    }
  }
  if (index >= imageLists_[list].Count) {
    if (firstProblem.empty()) return false;
    throw TCorvaneError("no frame could be read: " + firstProblem);
  }
  if (IsFitsKind(imageLists_[list].Kind)) RefuseMixedFitsKinds(imageLists_[list], index);
  // FITS files fix monochrome themselves: nothing is left to detect, and the list is still usable.
  const bool decided = colorMode_ >= 0;
  const bool detected = DetectColor(index);
  return detected || decided;
}

std::string TTinyAvi::ImageEntryProblem(int32_t list, int32_t index) const {
  const std::string fileName = GetImageFileName(list, index);
  if (fileName.empty()) return "not in the list";
  const std::string& kind = imageLists_[list].Kind;
  int32_t width = 0, height = 0;
  try {
    if (IsFitsKind(kind)) {
      TTinyAvi probe;  // its own scaling state, so that looking leaves the list's alone
      TImgWord img;
      if (!probe.ReadFitsImage(fileName, img, true, false)) return NotReadableFits(fileName);
      width = img.Width, height = img.Height;
    } else if (kind == "bmp") {
      if (std::string problem = BmpOpenProblem(fileName); !problem.empty()) return problem;
      std::vector<uint8_t> bytes;
      const TBmpLayout layout = ParseBmp(bytes.data(), ReadWholeFile(fileName, bytes));
      if (layout.PixelFormat != 8 && layout.PixelFormat != 24) return kBmpFormatMessage;
      width = layout.Width, height = layout.Height;
    } else {
      TStillImage image;
      std::string reason;
      if (!LoadStillImage(fileName, image, reason)) return fileName + ": " + reason;
      width = image.Width, height = image.Height;
    }
  } catch (const TCorvaneError& e) {
    return e.what();
  }
  if (width != width_ || height != height_) return OtherSizeError(fileName, width, height, width_, height_).what();
  return {};
}

// ---- reading entries ----


void TTinyAvi::EmptyImageList(int32_t list) {
  if (list < 0 || list >= GetImageListCount()) return;
  // The emptied list keeps its place in imageLists_, so the indices of other lists stay valid.
  imageLists_[list].Count = 0;
  std::vector<std::string>().swap(imageLists_[list].Files);
  if (list == currentList_) isOpen_ = false;
}

bool TTinyAvi::ReadFitsImage(const std::string& fileName, TImgWord& img, bool noAutoScale, bool first) {
  return ReadFitsFile(fileName, img, noAutoScale, first, -1);
}

bool TTinyAvi::ReadFitsFile(const std::string& fileName, TImgWord& img, bool noAutoScale, bool first,
                            int32_t list) {
  if (!FileExists(fileName)) return false;
  TSharedFile file;
  file.Open(fileName);
  // Both raise for a file that cannot be read, naming the reason; the recording takes its size and
  // colour only from a file that was read.
  const TFitsLayout layout = ReadFitsLayout(file);
  if (!first && list >= 0 && (layout.Width != width_ || layout.Height != height_)) {
    throw OtherSizeError(fileName, layout.Width, layout.Height, width_, height_);
  }
  DecodeFitsImage(file, layout, img, shared_.Scaling, noAutoScale, shared_.ReadBuffer);
  if (first) {
    colorMode_ = kColorMono;
    planes_ = 1;
    width_ = layout.Width;
    height_ = layout.Height;
  }
  return true;
}

bool TTinyAvi::ReadBmpGray(const std::string& fileName, int32_t list, bool first, TImgWord& img) {
  if (std::string problem = BmpOpenProblem(fileName); !problem.empty()) throw TCorvaneError(problem);
  const std::size_t size = ReadWholeFile(fileName, shared_.ReadBuffer);
  const TBmpLayout layout = ParseBmp(shared_.ReadBuffer.data(), size);
  if (first) {
    width_ = layout.Width;
    height_ = layout.Height;
    colorMode_ = kColorTestPending;
    planes_ = 3;
  }
  if (layout.Width != width_ || layout.Height != height_) {
    throw OtherSizeError(fileName, layout.Width, layout.Height, width_, height_);
  }
  if (layout.PixelFormat != 8 && layout.PixelFormat != 24) {
    EmptyImageList(list);
    throw TCorvaneError(kBmpFormatMessage);
  }
  BmpToGray(layout, shared_.ReadBuffer.data(), img);
  return true;
}

bool TTinyAvi::ReadStillGray(const std::string& fileName, bool first, TImgWord& img) {
  std::string reason;
  if (!LoadStillImage(fileName, still_, reason)) throw TCorvaneError(fileName + ": " + reason);
  if (first) {
    const bool colour = IsColourStillImage(still_);
    colorMode_ = colour ? kColorTestPending : kColorBayerTestPending;
    planes_ = colour ? 3 : 1;
    width_ = still_.Width;
    height_ = still_.Height;
  }
  if (still_.Width != width_ || still_.Height != height_) {
    SetImgWordSize(img, width_, height_, false);
    throw OtherSizeError(fileName, still_.Width, still_.Height, width_, height_);
  }
  StillImageToGray(still_, img);
  return true;
}

bool TTinyAvi::ReadImageGray(int32_t list, int32_t index, bool first, TImgWord& img) {
  if (list < 0 || list >= GetImageListCount() || index < 0 || index >= imageLists_[list].Count) return false;
  const TImgFolder& folder = imageLists_[list];
  const std::string fileName = folder.Path + folder.Files[index];
  if (IsFitsKind(folder.Kind)) {
    const bool ok = ReadFitsFile(fileName, img, false, first, list);
    lastReadFrame_ = -1;  // FITS frames are never cached
    // The entry is in the list, so a false here is a file that is gone or no FITS image.
    if (!ok) throw TCorvaneError(NotReadableFits(fileName));
    return true;
  }
  if (folder.Kind == "bmp") return ReadBmpGray(fileName, list, first, img);
  return ReadStillGray(fileName, first, img);
}

bool TTinyAvi::ReadImageRGB(int32_t list, int32_t index, TImgWordRGB& img, TImgWord& grayForm) {
  if (list < 0 || list >= GetImageListCount() || index < 0 || index >= imageLists_[list].Count) return false;
  const TImgFolder& folder = imageLists_[list];
  const std::string fileName = folder.Path + folder.Files[index];
  if (IsFitsKind(folder.Kind)) return false;  // FITS lists are read as gray
  // Each entry is read as what it is: in a list of colour images a gray one gives three equal
  // planes, so a folder of both kinds stacks every frame. grayForm gets what ReadImageGray gives
  // for the entry, which the one-frame cache serves for it.
  if (folder.Kind == "bmp") {
    if (std::string problem = BmpOpenProblem(fileName); !problem.empty()) throw TCorvaneError(problem);
    const std::size_t size = ReadWholeFile(fileName, shared_.ReadBuffer);
    const TBmpLayout layout = ParseBmp(shared_.ReadBuffer.data(), size);
    if (layout.PixelFormat == 0) return false;
    // A frame of another size than the recording's would overrun every later stage.
    if (layout.Width != width_ || layout.Height != height_) {
      throw OtherSizeError(fileName, layout.Width, layout.Height, width_, height_);
    }
    BmpToRGB(layout, shared_.ReadBuffer.data(), img);
    BmpToGray(layout, shared_.ReadBuffer.data(), grayForm);
    return true;
  }
  std::string reason;
  if (!LoadStillImage(fileName, still_, reason)) throw TCorvaneError(fileName + ": " + reason);
  if (still_.Width != width_ || still_.Height != height_) {
    throw OtherSizeError(fileName, still_.Width, still_.Height, width_, height_);
  }
  StillImageToGray(still_, grayForm);
  if (StillImageToRGB(still_, img)) return true;
  // A gray or palette image has no colour form of its own; in a list of gray images, none is asked for.
  if (planes_ != 3) return false;
  SetImgWordRGBSize(img, width_, height_);
  CopyImgWord(grayForm, img.R);
  CopyImgWord(grayForm, img.G);
  CopyImgWord(grayForm, img.B);
  return true;
}
