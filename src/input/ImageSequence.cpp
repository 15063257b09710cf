// SPDX-License-Identifier: GPL-3.0-or-later
// Image lists of the recording container: building, ordering and reading entries.
#include "input/ImageSequence.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "input/TinyAvi.h"
#include "platform/Files.h"

namespace {

std::string Trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1);
}

std::string WithTrailingSlash(const std::string& folder) {
  return !folder.empty() && folder.back() == '/' ? folder : folder + '/';
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (std::isdigit(ca) && std::isdigit(cb)) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      // Compare the values without converting: strip leading zeros, then length, then digits.
      std::size_t za = i, zb = j;
      while (za + 1 < ei && a[za] == '0') ++za;
      while (zb + 1 < ej && b[zb] == '0') ++zb;
      if (ei - za != ej - zb) return ei - za < ej - zb;
      const int c = a.compare(za, ei - za, b, zb, ej - zb);
      if (c != 0) return c < 0;
      if (ei - i != ej - j) return ei - i < ej - j;  // "01" after "1": fewer leading zeros first
      i = ei;
      j = ej;
      continue;
    }
    const int la = std::tolower(ca), lb = std::tolower(cb);
    if (la != lb) return la < lb;
    ++i;
    ++j;
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;  // equal ignoring case: keep a stable, total order
}

std::string ImageKindFor(const std::string& fileName, const std::string& listKind) {
  std::string lower = Trim(fileName);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string ext = LowerExtension(lower);
  static const char* const kKinds[] = {"fit", "fits", "fts", "tif", "tiff", "jpg", "jpeg", "png", "bmp"};
  for (const char* kind : kKinds) {
    if (ext.find(std::string(".") + kind) == std::string::npos) continue;
    if (listKind.empty() || listKind == kind) return kind;
  }
  return {};
}

// ---- container operations on image lists ----

void TTinyAvi::BeginImageList(const std::string& folder) {
  imageLists_.clear();
  imageLists_.push_back(TImgFolder{0, WithTrailingSlash(folder), 0, 0, {}, {}});
  currentList_ = 0;
  reader_.reset();
  kind_ = TRecordingKind::ImageLists;
  isOpen_ = false;
}

int32_t TTinyAvi::AddImageList(const std::string& folder, bool scan) {
  if (imageLists_.size() == imageLists_.capacity()) imageLists_.reserve(imageLists_.size() + 10);
  imageLists_.push_back(TImgFolder{0, WithTrailingSlash(folder), 0, 0, {}, {}});
  const int32_t index = GetImageListCount() - 1;
  if (kind_ != TRecordingKind::ImageLists) reader_.reset();
  kind_ = TRecordingKind::ImageLists;
  if (!scan) return index;
  ScanImageFolder(folder, index);
  if (imageLists_[index].Count > 0) return index;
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
  // Names stay as found: this file system tells upper from lower case.
  if (list.Files.size() == list.Files.capacity()) list.Files.reserve(list.Files.size() + 100);
  list.Files.push_back(Trim(fileName));
  list.Count = static_cast<int32_t>(list.Files.size());
  list.Kind = kind;
  isOpen_ = list.Count > 0;
}

void TTinyAvi::ScanImageFolder(const std::string& folder, int32_t list) {
  if (list < 0 || list >= GetImageListCount()) return;
  imageLists_[list] = TImgFolder{0, WithTrailingSlash(folder), 0, 0, {}, {}};
  currentList_ = list;
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  for (const std::string& name : names) AddImageFileByExtension(name);
}

void TTinyAvi::ClearImageLists() {
  imageLists_.clear();
  currentList_ = -1;
  planes_ = -1;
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

const TImgFolder* TTinyAvi::ImageList(int32_t list) const {
  return list >= 0 && list < GetImageListCount() ? &imageLists_[list] : nullptr;
}

bool TTinyAvi::SelectImageList(int32_t list) {
  if (list < 0 || list >= GetImageListCount()) return false;
  currentList_ = list;
  kind_ = TRecordingKind::ImageLists;
  ResetCache();
  isOpen_ = imageLists_[list].Count > 0;
  TImgWord first;
  if (!ReadImageGray(list, 0, true, first)) return false;
  return DetectColor();
}

// No still-image decoder is built in yet: entries cannot be read.
bool TTinyAvi::ReadImageGray(int32_t, int32_t, bool, TImgWord&) { return false; }
bool TTinyAvi::ReadImageRGB(int32_t, int32_t, TImgWordRGB&) { return false; }
