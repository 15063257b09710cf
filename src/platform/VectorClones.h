// SPDX-License-Identifier: GPL-3.0-or-later
// Vector helpers: hot loops built three times (baseline, AVX2 and AVX-512, picked at load time),
// and the run-time AVX2 check for the hand-written kernels.
#pragma once

// The integer kernels gain most from AVX2 (eight 32-bit multiplies per instruction where the
// x86-64 baseline emulates four); the results are the same bit for bit, only faster. Sanitizer
// and fuzzing builds keep one version, which their run-time support prefers.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define CORVANE_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define CORVANE_VECTOR_CLONES
#endif

#include <atomic>

// The widest hand-written kernels a run may use: 2 AVX-512, 1 AVX2, 0 the plain loops. Every
// version gives the same result; tests lower the cap to check each one on the same machine.
inline std::atomic<int>& VectorKernelCap() {
  static std::atomic<int> cap{2};
  return cap;
}

// Hand-written AVX2 (and some AVX-512) kernels, for loops the compiler cannot vectorise on its own;
// each keeps a plain loop for processors without them, chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define CORVANE_X86_KERNELS 1
inline bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has && VectorKernelCap().load(std::memory_order_relaxed) >= 1;
}
// Around AVX-512 kernels: GCC 12 takes the undefined pass-through vectors inside its AVX-512
// intrinsics for uninitialised reads.
#if defined(__clang__)
#define CORVANE_AVX512_BEGIN
#define CORVANE_AVX512_END
#else
#define CORVANE_AVX512_BEGIN                                                                 \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"") \
      _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#define CORVANE_AVX512_END _Pragma("GCC diagnostic pop")
#endif
inline bool HasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return has && VectorKernelCap().load(std::memory_order_relaxed) >= 2;
}
// The even 32-bit lanes of a, then those of b, in order: figures of lane pairs that were added
// into the even lane of each pair, packed into one register.
__attribute__((target("avx512f"), always_inline)) inline __m512i EvenLanes32(__m512i a, __m512i b) {
  return _mm512_permutex2var_epi32(
      a, _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30), b);
}
#endif
