// SPDX-License-Identifier: GPL-3.0-or-later
// The picture records every stage passes around, and the operations that size, copy, clear and save them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "input/ImageFileWriters.h"
#include "platform/PictureBlocks.h"

// Leaves elements that are only sized uninitialised, so a block about to be overwritten whole
// is not zero-filled first; elements given a value still get it. Large blocks come from the
// picture block pool, which hands a released crop's memory to the next crop of its size.
template <typename T, std::size_t PooledFrom = kPictureBlockMinimum>
struct TUninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = TUninitialisedAllocator<U, PooledFrom>;
  };
  TUninitialisedAllocator() = default;
  template <typename U>
  TUninitialisedAllocator(const TUninitialisedAllocator<U, PooledFrom>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AcquirePictureBlock(n * sizeof(T), PooledFrom));
  }
  void deallocate(T* p, std::size_t n) noexcept { ReleasePictureBlock(p, n * sizeof(T), PooledFrom); }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... TArgs>
  void construct(U* p, TArgs&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<TArgs>(args)...);
  }
};

// A two-dimensional pixel array [row][column], row 0 at the top. All rows live in
// one contiguous block, so a row is a pointer and a run of Width elements and a
// whole image can be handed to a vectorised loop. Blocks of PooledFrom bytes and more come from
// the picture block pool.
template <typename T, std::size_t PooledFrom = kPictureBlockMinimum>
class TDoubleArray {
 public:
  T* operator[](int row) { return data_.data() + static_cast<std::size_t>(row) * cols_; }
  const T* operator[](int row) const { return data_.data() + static_cast<std::size_t>(row) * cols_; }

  int RowCount() const { return rows_; }
  int ColCount() const { return cols_; }
  bool Empty() const { return data_.empty(); }
  std::size_t Size() const { return data_.size(); }
  T* Data() { return data_.data(); }
  const T* Data() const { return data_.data(); }

  // A new shape gets a new zero-filled block; the same shape keeps its content.
  void Reshape(int rows, int cols) {
    if (rows == rows_ && cols == cols_ && !data_.empty()) return;
    ReshapeForOverwrite(rows, cols);
    Fill(T{});
  }
  // For a caller that writes every element next: a new shape gets a block of undefined content.
  void ReshapeForOverwrite(int rows, int cols) {
    if (rows == rows_ && cols == cols_ && !data_.empty()) return;
    rows_ = rows > 0 ? rows : 0;
    cols_ = cols > 0 ? cols : 0;
    TStorage().swap(data_);
    data_.resize(static_cast<std::size_t>(rows_) * cols_);
  }
  void Fill(T value) { std::fill(data_.begin(), data_.end(), value); }
  void Release() {
    TStorage().swap(data_);
    rows_ = cols_ = 0;
  }
  // Release, with the block's pages handed back at once instead of kept for its next use.
  void ReleaseWithPages() {
    ReturnPictureBlockPages(data_.data(), data_.capacity() * sizeof(T), PooledFrom);
    Release();
  }

 private:
  using TStorage = std::vector<T, TUninitialisedAllocator<T, PooledFrom>>;
  TStorage data_;
  int rows_ = 0;
  int cols_ = 0;
};

using TDoubleWordArray = TDoubleArray<uint16_t>;
using TDoubleIntegerArray = TDoubleArray<int32_t>;
using TDoubleSingleArray = TDoubleArray<float>;

// A rectangle of pixels with inclusive edges (Right − Left + 1 columns).
struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Exposure and Temperature of frames that do not come from a FITS file.
inline constexpr float kNoExposure = -1.0f;
inline constexpr float kNoTemperature = -9999.0f;

// The working frame: 16-bit values 0..65535 whatever the source depth.
struct TImgWord {
  int32_t Width = 0;
  int32_t Height = 0;
  float Exposure = kNoExposure;
  float Temperature = kNoTemperature;
  TDoubleWordArray Pixels;
};

// A frame's 8-bit gray samples as the recording stores them, rows top first: each is worth
// value << Shift on the scale of a TImgWord. Shift is at most 8, so no value saturates.
struct TByteFrame {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Shift = 8;
  const uint8_t* Samples = nullptr;
  int32_t FirstRow = 0;  // the frame row Samples begins with, when they hold only a band of rows
  const uint8_t* Row(int32_t y) const { return Samples + static_cast<std::size_t>(y - FirstRow) * Width; }
};

struct TImgWordRGB {
  int32_t Width = 0;
  int32_t Height = 0;
  TImgWord R, G, B;
};

struct TImgInteger {
  int32_t Width = 0;
  int32_t Height = 0;
  TDoubleIntegerArray Pixels;
};

struct TImgSingle {
  int32_t Width = 0;
  int32_t Height = 0;
  TDoubleSingleArray Pixels;
};

struct TImgSingleRGB {
  int32_t Width = 0;
  int32_t Height = 0;
  TImgSingle R, G, B;
};

// A loaded master dark or flat with its per-channel statistics and flat gains.
struct TImgWordRGBExtra {
  uint16_t MeanR = 0, MeanG = 0, MeanB = 0;
  uint16_t MaxR = 0, MaxG = 0, MaxB = 0;
  TImgWordRGB Image;
  TImgSingleRGB Gain;
};

void ClearImgWord(TImgWord& img);
void ClearImgWordRGB(TImgWordRGB& img);
void ClearImgInteger(TImgInteger& img);

// Sizes the frame and resets Exposure/Temperature; keeps the pixels when the shape is unchanged
// (it runs once per frame read), zeroes them when asked.
void SetImgWordSize(TImgWord& img, int32_t width, int32_t height, bool zero);
// Row y of a stored 8-bit frame widened into out (Width values), as the reader would widen it.
void WidenStoredRow(const TByteFrame& frame, int32_t y, uint16_t* out);
// The whole frame widened into img, sized to it.
void WidenStoredFrame(const TByteFrame& frame, TImgWord& img);
void SetImgWordRGBSize(TImgWordRGB& img, int32_t width, int32_t height);
void SetImgIntegerSize(TImgInteger& img, int32_t width, int32_t height, bool zero);
void SetImgSingleSize(TImgSingle& img, int32_t width, int32_t height);
void SetImgSingleRGBSize(TImgSingleRGB& img, int32_t width, int32_t height);

void CopyImgWord(const TImgWord& source, TImgWord& destination);
void CopyImgWordRGB(const TImgWordRGB& source, TImgWordRGB& destination);

// Write 16-bit TIFF (LZW) or PNG by the file name's extension, through a temporary
// name that is renamed when complete. An empty record shows "Image height or width
// too small..." and writes nothing; a failed write raises TCorvaneError.
void SaveImgWordRGB(const TImgWordRGB& img, const std::string& fileName);
// With parts, a TIFF's strips are compressed through it (WriteImage16).
void SaveImgWord(const TImgWord& img, const std::string& fileName, bool asRgb, const TPartRunner& parts = {});
