// SPDX-License-Identifier: GPL-3.0-or-later
// Loading the FFmpeg libraries with dlopen and resolving the functions the fallback reader calls.
#include "input/FfmpegLibraries.h"

#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

// Binds the FFmpeg functions at run time and hands out one table of them for the process.
// FfmpegLibraries() returns the test substitute if one is set, and otherwise an instance built on
// first need. Its constructor opens all the libraries before it resolves any function, and stops
// at the first failure with the reason in error_, which is what Loaded() tests.
std::atomic<const TFfmpegLibraries*> testLibraries{nullptr};

template <typename TFunction>
bool Resolve(void* handle, const std::string& soname, const char* name, TFunction& target,
             std::string& error) {
  void* symbol = ::dlsym(handle, name);
  if (!symbol) {
    error = soname + " has no function " + name;
    return false;
  }
  target = reinterpret_cast<TFunction>(symbol);
  return true;
}

}  // namespace

TFfmpegSonames DefaultFfmpegSonames() {
  TFfmpegSonames sonames;
  // The major version is pasted in as text, so a major of 59 would end the name in ".so.59".
  sonames[static_cast<int>(TFfmpegLibrary::Util)] = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
  sonames[static_cast<int>(TFfmpegLibrary::Scale)] = "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR);
  sonames[static_cast<int>(TFfmpegLibrary::Codec)] = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
  sonames[static_cast<int>(TFfmpegLibrary::Format)] =
      "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
  return sonames;
}

TFfmpegLibraries::TFfmpegLibraries(const TFfmpegSonames& sonames) {
  std::array<void*, std::tuple_size_v<TFfmpegSonames>> handles{};
  for (std::size_t i = 0; i < sonames.size(); ++i) {
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
    // the library's symbols out of the global lookup.
    handles[i] = ::dlopen(sonames[i].c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handles[i]) {
      const char* reason = ::dlerror();  // names the library and why, e.g. "... No such file or directory"
      error_ = reason ? reason : sonames[i] + " could not be loaded";
      return;
    }
  }
// X(Codec, avcodec_open2) looks that name up in the Codec handle and stores it in
// api_.avcodec_open2. The return leaves the constructor, so members after a missing function stay
// null.
#define CORVANE_FFMPEG_RESOLVE(library, name)                                       \
  {                                                                                 \
    const auto index = static_cast<std::size_t>(TFfmpegLibrary::library);           \
    if (!Resolve(handles[index], sonames[index], #name, api_.name, error_)) return; \
  }
  CORVANE_FFMPEG_FUNCTIONS(CORVANE_FFMPEG_RESOLVE)
#undef CORVANE_FFMPEG_RESOLVE
  // Damaged packets are skipped on purpose; the libraries need not say so on stderr.
  api_.av_log_set_level(AV_LOG_FATAL);
}

std::string FfmpegPackages() {
  return "libavformat" AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR) " libavcodec" AV_STRINGIFY(
      LIBAVCODEC_VERSION_MAJOR) " libswscale" AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR) " libavutil" AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
}

const TFfmpegLibraries& FfmpegLibraries() {
  if (const TFfmpegLibraries* substitute = testLibraries.load()) return *substitute;
  static std::once_flag once;
  static std::unique_ptr<TFfmpegLibraries> libraries;
  // A failed load does not throw, so it is kept like a successful one and later calls see the same
  // error without another attempt.
  std::call_once(once, [] { libraries = std::make_unique<TFfmpegLibraries>(); });
  return *libraries;
}

void OverrideFfmpegLibrariesForTesting(const TFfmpegLibraries* libraries) {
  testLibraries.store(libraries);
}
