// SPDX-License-Identifier: GPL-3.0-or-later
// Vector helpers: hot loops built twice (baseline and AVX2, picked at load time), and the run-time
// AVX2 check for the hand-written kernels.
#pragma once

// The integer kernels gain most from AVX2 (eight 32-bit multiplies per instruction where the
// x86-64 baseline emulates four); the results are the same bit for bit, only faster. Sanitizer
// and fuzzing builds keep one version, which their run-time support prefers.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define CORVANE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define CORVANE_VECTOR_CLONES
#endif

// Hand-written AVX2 kernels, for loops the compiler cannot vectorise on its own; each keeps a
// plain loop for processors without AVX2, chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define CORVANE_X86_KERNELS 1
inline bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif
