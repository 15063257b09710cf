// SPDX-License-Identifier: GPL-3.0-or-later
// The FFmpeg libraries, loaded on first use so that runs which never read such a video do not pay for them.
#pragma once

#include <array>
#include <string>

// Only the types, constants and inline helpers of these headers are used directly; every exported
// function is called through TFfmpegApi.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/avutil.h>
#include <libavutil/version.h>
#include <libswscale/swscale.h>
#include <libswscale/version.h>
}

// The four libraries in loading order, each after the ones it depends on.
enum class TFfmpegLibrary { Util, Scale, Codec, Format };
using TFfmpegSonames = std::array<std::string, 4>;

// Every FFmpeg function the fallback reader calls, with the library that exports it.
#define CORVANE_FFMPEG_FUNCTIONS(X)           \
  X(Util, av_log_set_level)                   \
  X(Util, av_frame_alloc)                     \
  X(Util, av_frame_free)                      \
  X(Util, av_frame_unref)                     \
  X(Util, av_rescale_q)                       \
  X(Scale, sws_getCachedContext)              \
  X(Scale, sws_freeContext)                   \
  X(Scale, sws_getCoefficients)               \
  X(Scale, sws_setColorspaceDetails)          \
  X(Scale, sws_scale)                         \
  X(Codec, avcodec_alloc_context3)            \
  X(Codec, avcodec_free_context)              \
  X(Codec, avcodec_parameters_to_context)     \
  X(Codec, avcodec_open2)                     \
  X(Codec, avcodec_send_packet)               \
  X(Codec, avcodec_receive_frame)             \
  X(Codec, avcodec_flush_buffers)             \
  X(Codec, av_packet_alloc)                   \
  X(Codec, av_packet_free)                    \
  X(Codec, av_packet_unref)                   \
  X(Format, avformat_open_input)              \
  X(Format, avformat_close_input)             \
  X(Format, avformat_find_stream_info)        \
  X(Format, av_find_best_stream)              \
  X(Format, avformat_index_get_entries_count) \
  X(Format, avformat_index_get_entry)         \
  X(Format, av_read_frame)                    \
  X(Format, av_seek_frame)

// The resolved functions, each member named and typed after the function it points to.
struct TFfmpegApi {
#define CORVANE_FFMPEG_POINTER(library, name) decltype(&::name) name = nullptr;
  CORVANE_FFMPEG_FUNCTIONS(CORVANE_FFMPEG_POINTER)
#undef CORVANE_FFMPEG_POINTER
};

// The versioned sonames whose major versions are those of the headers compiled against, so the
// loaded libraries always have the layouts and signatures this program was built for.
TFfmpegSonames DefaultFfmpegSonames();

// One attempt to load the libraries and resolve every function. Libraries once loaded stay loaded
// for the life of the process, as linked ones would: their initialisers have run, and unloading
// them again is a risk bought for nothing.
class TFfmpegLibraries {
 public:
  explicit TFfmpegLibraries(const TFfmpegSonames& sonames = DefaultFfmpegSonames());
  TFfmpegLibraries(const TFfmpegLibraries&) = delete;
  TFfmpegLibraries& operator=(const TFfmpegLibraries&) = delete;

  bool Loaded() const { return error_.empty(); }
  // What is missing (the library that would not load, or the function a library lacks); empty when loaded.
  const std::string& Error() const { return error_; }
  // Every member is set when Loaded().
  const TFfmpegApi& Api() const { return api_; }

 private:
  TFfmpegApi api_;
  std::string error_;
};

// The process's libraries, loaded on the first call from any thread, exactly once.
const TFfmpegLibraries& FfmpegLibraries();

// The Debian packages that hold the libraries this build loads ("libavformat59 libavcodec59 …").
std::string FfmpegPackages();

// Test seam: FfmpegLibraries() returns `libraries` instead, until this is called with nullptr.
// The caller keeps the object alive as long as the readers opened through it.
void OverrideFfmpegLibrariesForTesting(const TFfmpegLibraries* libraries);
