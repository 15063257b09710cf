// SPDX-License-Identifier: GPL-3.0-or-later
// Loading the FFmpeg libraries at run time: the versions the headers describe, and errors naming what is
// missing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "input/FfmpegLibraries.h"

namespace {

TEST(FfmpegLibraries, LoadTheMajorVersionsTheHeadersDescribe) {
  const TFfmpegLibraries libraries;
  ASSERT_TRUE(libraries.Loaded()) << libraries.Error();
  const TFfmpegApi& api = libraries.Api();
#define CORVANE_EXPECT_RESOLVED(library, name) EXPECT_NE(api.name, nullptr) << #name;
  CORVANE_FFMPEG_FUNCTIONS(CORVANE_EXPECT_RESOLVED)
#undef CORVANE_EXPECT_RESOLVED
  // Each library's own version function proves the soname chosen is the ABI the headers describe.
  const struct {
    TFfmpegLibrary Library;
    const char* VersionFunction;
    unsigned Major;
  } cases[] = {
      {TFfmpegLibrary::Util, "avutil_version", LIBAVUTIL_VERSION_MAJOR},
      {TFfmpegLibrary::Scale, "swscale_version", LIBSWSCALE_VERSION_MAJOR},
      {TFfmpegLibrary::Codec, "avcodec_version", LIBAVCODEC_VERSION_MAJOR},
      {TFfmpegLibrary::Format, "avformat_version", LIBAVFORMAT_VERSION_MAJOR},
  };
  for (const auto& c : cases) {
    const std::string soname = DefaultFfmpegSonames()[static_cast<std::size_t>(c.Library)];
    void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr) << soname << " is not the library that was loaded";
    const auto version = reinterpret_cast<unsigned (*)()>(::dlsym(handle, c.VersionFunction));
    ASSERT_NE(version, nullptr) << c.VersionFunction;
    EXPECT_EQ(version() >> 16, c.Major) << soname;
    ::dlclose(handle);  // only drops the reference RTLD_NOLOAD took
  }
}

TEST(FfmpegLibraries, AMissingLibraryOrFunctionIsNamedInTheError) {
  const struct {
    TFfmpegLibrary Replaced;
    const char* Soname;
    const char* Expected;
  } cases[] = {
      {TFfmpegLibrary::Util, "libcorvane-absent.so.1", "libcorvane-absent.so.1"},
      {TFfmpegLibrary::Format, "libcorvane-absent.so.1", "libcorvane-absent.so.1"},
      // A library that loads but is not the expected one: the first function it lacks is named.
      {TFfmpegLibrary::Codec, "libz.so.1", "libz.so.1 has no function avcodec_alloc_context3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Soname);
    TFfmpegSonames sonames = DefaultFfmpegSonames();
    sonames[static_cast<std::size_t>(c.Replaced)] = c.Soname;
    const TFfmpegLibraries libraries(sonames);
    EXPECT_FALSE(libraries.Loaded());
    EXPECT_NE(libraries.Error().find(c.Expected), std::string::npos) << libraries.Error();
  }
}

TEST(FfmpegLibraries, TheProcessLoadsThemOnceAndATestMaySubstituteOthers) {
  const TFfmpegLibraries& first = FfmpegLibraries();
  EXPECT_TRUE(first.Loaded()) << first.Error();
  EXPECT_EQ(&FfmpegLibraries(), &first);
  TFfmpegSonames sonames = DefaultFfmpegSonames();
  sonames[0] = "libcorvane-absent.so.1";
  const TFfmpegLibraries absent(sonames);
  OverrideFfmpegLibrariesForTesting(&absent);
  EXPECT_EQ(&FfmpegLibraries(), &absent);
  OverrideFfmpegLibrariesForTesting(nullptr);
  EXPECT_EQ(&FfmpegLibraries(), &first);
}

}  // namespace
