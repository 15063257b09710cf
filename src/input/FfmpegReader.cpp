// SPDX-License-Identifier: GPL-3.0-or-later
// Frame-accurate access to any video the FFmpeg libraries decode: keyframe seek, decode forward, convert.
#include "input/FfmpegReader.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/CorvaneError.h"
#include "input/AviCodecs.h"
#include "input/AviFormat.h"
#include "input/FfmpegLibraries.h"

namespace {

// Each deleter carries the loaded library's function it frees with.
struct TFormatCloser {
  decltype(&::avformat_close_input) Close;
  void operator()(AVFormatContext* c) const { Close(&c); }
};
struct TCodecFreer {
  decltype(&::avcodec_free_context) Free;
  void operator()(AVCodecContext* c) const { Free(&c); }
};
struct TFrameFreer {
  decltype(&::av_frame_free) Free;
  void operator()(AVFrame* f) const { Free(&f); }
};
struct TPacketFreer {
  decltype(&::av_packet_free) Free;
  void operator()(AVPacket* p) const { Free(&p); }
};
struct TScalerFreer {
  decltype(&::sws_freeContext) Free;
  void operator()(SwsContext* s) const { Free(s); }
};

// Reading forward is cheaper than a seek for this many frames.
constexpr int32_t kForwardDecodeLimit = 48;
constexpr int64_t kMaxPixels = int64_t{1} << 28;

class TFfmpegReader final : public TMovieReader {
 public:
  // Keeps its own copy of the function table, so it never depends on who loaded the libraries.
  explicit TFfmpegReader(const TFfmpegApi& api)
      : api_(api),
        format_(nullptr, {api.avformat_close_input}),
        codec_(nullptr, {api.avcodec_free_context}),
        frame_(nullptr, {api.av_frame_free}),
        packet_(nullptr, {api.av_packet_free}),
        scaler_(nullptr, {api.sws_freeContext}) {}

  bool Open(const std::string& fileName);

  TRecordingKind Kind() const override { return TRecordingKind::VfwAvi; }
  int32_t FrameCount() const override { return static_cast<int32_t>(timestamps_.size()); }
  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }
  int32_t PlaneCount() const override { return 3; }
  int32_t InitialColorMode() const override { return -2; }
  std::string CodecName() const override { return codecName_; }

  bool ReadGray(int32_t frame, TImgWord& img) override {
    if (!DecodeFrame(frame)) return false;
    SetImgWordSize(img, width_, height_, false);
    for (int32_t y = 0; y < height_; ++y) GrayRowFromRgb8(Row(y), width_, img.Pixels[y]);
    return true;
  }
  bool ReadRGB(int32_t frame, TImgWordRGB& img) override {
    if (!DecodeFrame(frame)) return false;
    SetImgWordRGBSize(img, width_, height_);
    for (int32_t y = 0; y < height_; ++y) {
      ColourRowFromRgb8(Row(y), width_, img.R.Pixels[y], img.G.Pixels[y], img.B.Pixels[y]);
    }
    return true;
  }

 private:
  const uint8_t* Row(int32_t y) const { return rgb_.data() + static_cast<std::size_t>(y) * width_ * 3; }
  void BuildTimestamps();
  bool DecodeFrame(int32_t frame);
  void SeekTo(int64_t time);
  // Decodes up to the first picture at or after target; overshot tells that already the first
  // picture decoded lay after it.
  bool DecodeUntil(int64_t target, bool& overshot);
  bool DecodeNext();
  bool Convert();

  const TFfmpegApi api_;
  std::unique_ptr<AVFormatContext, TFormatCloser> format_;
  std::unique_ptr<AVCodecContext, TCodecFreer> codec_;
  std::unique_ptr<AVFrame, TFrameFreer> frame_;
  std::unique_ptr<AVPacket, TPacketFreer> packet_;
  std::unique_ptr<SwsContext, TScalerFreer> scaler_;
  AVStream* stream_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::string codecName_;
  std::vector<int64_t> timestamps_;  // the index's time of every frame, in the stream's time base
  std::vector<int64_t> keyframes_;   // index times of the keyframes, where seeks may start
  int64_t delay_ = 0;                // presentation time minus index time
  int64_t decodedTime_ = AV_NOPTS_VALUE;
  int64_t lastTime_ = AV_NOPTS_VALUE;  // time of the last picture out of the decoder
  int64_t step_ = 1;                   // index time from one frame to the next
  std::vector<uint8_t> rgb_;           // the last decoded frame as R, G, B bytes
  int32_t decodedFrame_ = -1;          // which frame rgb_ holds; the decoder stands right after it
  bool draining_ = false;
};

bool TFfmpegReader::Open(const std::string& fileName) {
  AVFormatContext* format = nullptr;
  if (api_.avformat_open_input(&format, fileName.c_str(), nullptr, nullptr) < 0) return false;
  format_.reset(format);
  if (api_.avformat_find_stream_info(format, nullptr) < 0) return false;
  const AVCodec* decoder = nullptr;
  const int index = api_.av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (index < 0 || !decoder) return false;
  stream_ = format->streams[index];
  codec_.reset(api_.avcodec_alloc_context3(decoder));
  frame_.reset(api_.av_frame_alloc());
  packet_.reset(api_.av_packet_alloc());
  if (!codec_ || !frame_ || !packet_) return false;
  if (api_.avcodec_parameters_to_context(codec_.get(), stream_->codecpar) < 0) return false;
  codec_->thread_count = 1;  // reads are serialised by the recording lock anyway
  if (api_.avcodec_open2(codec_.get(), decoder, nullptr) < 0) return false;

  width_ = stream_->codecpar->width;
  height_ = stream_->codecpar->height;
  if (width_ <= 0 || height_ <= 0 || static_cast<int64_t>(width_) * height_ > kMaxPixels) return false;
  codecName_ = FourCCText(stream_->codecpar->codec_tag);
  if (codecName_.empty()) {
    for (const char* c = decoder->name; *c; ++c) codecName_ += static_cast<char>(std::toupper(*c));
  }
  rgb_.resize(static_cast<std::size_t>(width_) * height_ * 3);
  BuildTimestamps();
  // Decoding the first frame proves the codec works on this file. Its time also tells how far
  // presentation times run ahead of the index's decoding times (B-frames, decoder delay).
  if (timestamps_.empty() || !DecodeFrame(0)) return false;
  if (decodedTime_ != AV_NOPTS_VALUE) delay_ = decodedTime_ - timestamps_[0];
  return true;
}

void TFfmpegReader::BuildTimestamps() {
  const int entries = api_.avformat_index_get_entries_count(stream_);
  for (int i = 0; i < entries; ++i) {
    const AVIndexEntry* e = api_.avformat_index_get_entry(stream_, i);
    if (!e || e->size <= 0) continue;
    timestamps_.push_back(e->timestamp);
    if (e->flags & AVINDEX_KEYFRAME) keyframes_.push_back(e->timestamp);
  }
  std::sort(timestamps_.begin(), timestamps_.end());
  std::sort(keyframes_.begin(), keyframes_.end());
  timestamps_.erase(std::unique(timestamps_.begin(), timestamps_.end()), timestamps_.end());
  if (timestamps_.size() >= 2) {
    const auto gaps = static_cast<int64_t>(timestamps_.size() - 1);
    step_ = std::max<int64_t>(1, (timestamps_.back() - timestamps_.front()) / gaps);
  }
  if (!timestamps_.empty()) return;
  // Without an index, frames are placed at the stream's frame rate.
  const AVRational rate = stream_->avg_frame_rate.num > 0 ? stream_->avg_frame_rate : stream_->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) return;
  int64_t count = stream_->nb_frames;
  if (count <= 0 && stream_->duration > 0)
    count = api_.av_rescale_q(stream_->duration, stream_->time_base, av_inv_q(rate));
  const int64_t start = stream_->start_time == AV_NOPTS_VALUE ? 0 : stream_->start_time;
  count = std::min<int64_t>(count, 100000000);
  for (int64_t n = 0; n < count; ++n) {
    timestamps_.push_back(start + api_.av_rescale_q(n, av_inv_q(rate), stream_->time_base));
  }
  step_ = std::max<int64_t>(1, api_.av_rescale_q(1, av_inv_q(rate), stream_->time_base));
}

// Decodes the next frame in presentation order into frame_; false at the end of the stream.
bool TFfmpegReader::DecodeNext() {
  for (;;) {
    const int received = api_.avcodec_receive_frame(codec_.get(), frame_.get());
    if (received == 0) return true;
    if (received != AVERROR(EAGAIN) || draining_) return false;
    for (;;) {
      if (api_.av_read_frame(format_.get(), packet_.get()) < 0) {
        api_.avcodec_send_packet(codec_.get(), nullptr);  // flush the frames the decoder holds back
        draining_ = true;
        break;
      }
      const bool ours = packet_->stream_index == stream_->index;
      if (ours) api_.avcodec_send_packet(codec_.get(), packet_.get());  // a damaged packet is skipped
      api_.av_packet_unref(packet_.get());
      if (ours) break;
    }
  }
}

void TFfmpegReader::SeekTo(int64_t time) {
  if (api_.av_seek_frame(format_.get(), stream_->index, time, AVSEEK_FLAG_BACKWARD) < 0) {
    api_.av_seek_frame(format_.get(), stream_->index, timestamps_[0], AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
  }
  api_.avcodec_flush_buffers(codec_.get());
  draining_ = false;
  lastTime_ = AV_NOPTS_VALUE;
}

bool TFfmpegReader::DecodeUntil(int64_t target, bool& overshot) {
  overshot = false;
  for (bool first = true;; first = false) {
    if (!DecodeNext()) return false;
    int64_t time = frame_->best_effort_timestamp;
    // A picture without a time (the last ones flushed out of some decoders) follows its predecessor;
    // one without a time and without a predecessor is taken as the target.
    if (time == AV_NOPTS_VALUE && lastTime_ != AV_NOPTS_VALUE) time = lastTime_ + step_;
    lastTime_ = time;
    if (time == AV_NOPTS_VALUE || time >= target) {
      overshot = first && time != AV_NOPTS_VALUE && time > target;
      decodedTime_ = time;
      return true;
    }
    api_.av_frame_unref(frame_.get());
  }
}

bool TFfmpegReader::DecodeFrame(int32_t frame) {
  if (frame < 0 || frame >= FrameCount()) return false;
  if (frame == decodedFrame_) return true;
  const int64_t target = timestamps_[frame] + delay_;
  const bool forward =
      decodedFrame_ >= 0 && frame > decodedFrame_ && frame - decodedFrame_ <= kForwardDecodeLimit;
  decodedFrame_ = -1;
  bool overshot = false;
  bool decoded;
  if (forward) {
    decoded = DecodeUntil(target, overshot);
  } else {
    // Start at the last keyframe at or before the frame; when the first picture decoded from there
    // already lies after the frame (B-frames of an open group of pictures need the group before),
    // start one keyframe earlier.
    auto keyframe = std::upper_bound(keyframes_.begin(), keyframes_.end(), timestamps_[frame]);
    if (keyframe != keyframes_.begin()) --keyframe;
    for (int attempt = 0;; ++attempt) {
      SeekTo(keyframe != keyframes_.end() ? *keyframe : target);
      decoded = DecodeUntil(target, overshot);
      if (!decoded || !overshot || keyframe == keyframes_.begin() || keyframe == keyframes_.end() ||
          attempt == 3)
        break;
      api_.av_frame_unref(frame_.get());
      --keyframe;
    }
  }
  if (!decoded) return false;
  const bool converted = Convert();
  api_.av_frame_unref(frame_.get());
  decodedFrame_ = converted ? frame : -1;
  return converted;
}

bool TFfmpegReader::Convert() {
  const auto source = static_cast<AVPixelFormat>(frame_->format);
  SwsContext* scaler =
      api_.sws_getCachedContext(scaler_.release(), frame_->width, frame_->height, source, width_, height_,
                                AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  scaler_.reset(scaler);
  if (!scaler) return false;
  const int fullRange = frame_->color_range == AVCOL_RANGE_JPEG || source == AV_PIX_FMT_YUVJ420P ||
                        source == AV_PIX_FMT_YUVJ422P || source == AV_PIX_FMT_YUVJ444P;
  const int* matrix =
      api_.sws_getCoefficients(frame_->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
  api_.sws_setColorspaceDetails(scaler, matrix, fullRange, api_.sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                1 << 16, 1 << 16);
  uint8_t* planes[4] = {rgb_.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {width_ * 3, 0, 0, 0};
  return api_.sws_scale(scaler, frame_->data, frame_->linesize, 0, frame_->height, planes, strides) ==
         height_;
}

}  // namespace

std::unique_ptr<TMovieReader> OpenWithFfmpeg(const std::string& fileName) {
  const TFfmpegLibraries& libraries = FfmpegLibraries();
  if (!libraries.Loaded()) {
    throw TMissingLibraryError("Cannot read this video without the FFmpeg libraries: " + libraries.Error() +
                               " (install the Debian packages " + FfmpegPackages() + ")");
  }
  auto reader = std::make_unique<TFfmpegReader>(libraries.Api());
  if (!reader->Open(fileName)) return nullptr;
  return reader;
}
