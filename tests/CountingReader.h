// SPDX-License-Identifier: GPL-3.0-or-later
// A fake recording whose reader counts decodes, opened in the container.
#pragma once

#include <memory>
#include <string>

#include "TestFiles.h"
#include "base/CorvaneError.h"
#include "input/TinyAvi.h"

// A cacheable reader that counts decodes; frame f is filled with f + 1 (gray) or R=f+1, G=f+2, B=f+3,
// all times 1000. With grayIsGreen its gray frame is its green plane, as an RGB SER's is.
class TCountingReader final : public TMovieReader {
 public:
  // Reading failFrame raises the error a damaged file gives.
  TCountingReader(int frames, int planes, int* decodes, int failFrame = -1, bool grayIsGreen = false)
      : frames_(frames), planes_(planes), failFrame_(failFrame), grayIsGreen_(grayIsGreen), decodes_(decodes) {}
  TRecordingKind Kind() const override { return TRecordingKind::OwnAvi; }
  int32_t FrameCount() const override { return frames_; }
  int32_t Width() const override { return 4; }
  int32_t Height() const override { return 2; }
  int32_t PlaneCount() const override { return planes_; }
  int32_t InitialColorMode() const override { return kColorTestPending; }
  bool GrayIsGreenPlane() const override { return grayIsGreen_; }
  bool ReadGray(int32_t frame, TImgWord& img) override {
    ++*decodes_;
    SetImgWordSize(img, 4, 2, false);
    img.Pixels.Fill(static_cast<uint16_t>(1000 * (frame + (grayIsGreen_ && planes_ == 3 ? 2 : 1))));
    return true;
  }
  bool ReadRGB(int32_t frame, TImgWordRGB& img) override {
    ++*decodes_;
    if (frame == failFrame_) throw TCorvaneError("frame " + std::to_string(frame) + " is damaged");
    SetImgWordRGBSize(img, 4, 2);
    img.R.Pixels.Fill(static_cast<uint16_t>(1000 * (frame + 1)));
    // A monochrome source gives the same values in all three planes.
    img.G.Pixels.Fill(static_cast<uint16_t>(1000 * (frame + (planes_ == 3 ? 2 : 1))));
    img.B.Pixels.Fill(static_cast<uint16_t>(1000 * (frame + (planes_ == 3 ? 3 : 1))));
    return true;
  }

 private:
  int frames_, planes_, failFrame_;
  bool grayIsGreen_;
  int* decodes_;
};

struct TOpenedFake {
  TTempDir dir;
  TTinyAvi rec;
  int decodes = 0;
  TOpenedFake(int frames, int planes, int start = 0, int end = kWholeRecording, int failFrame = -1,
              bool grayIsGreen = false) {
    WriteBytes(dir.File("fake.avi"), "RIFF");
    rec.OpenWithReader(std::make_unique<TCountingReader>(frames, planes, &decodes, failFrame, grayIsGreen),
                       dir.File("fake.avi"), start, end);
    decodes = 0;
  }
};
