// SPDX-License-Identifier: GPL-3.0-or-later
// Field rotation angles and the rotation of a frame.
#include "experimental/FieldDerotation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/CorvaneError.h"
#include "experimental/PictureChecks.h"
#include "input/Resampling.h"
#include "platform/VectorClones.h"

namespace {

constexpr double kSiderealDegreesPerHour = 15.04106858;

double Radians(double degrees) {
  return degrees * M_PI / 180;
}

constexpr int64_t kMostVectorPixels = int64_t{1} << 22;

struct TRotation {
  float Cos, Sin, CentreX, CentreY, Dx, Dy, LastX, LastY;
  int32_t Width;
};

#ifdef CORVANE_X86_KERNELS
// The vector form of the rotation: per row, the source positions eight pixels at a time, then the
// samples four at a time, from the horizontal cubics' coefficients computed once per frame. The
// arithmetic is that of the plain loop in RotateFrame, operation for operation, with no fused
// multiply-add, so the pictures are the same bit for bit.

// Per-row buffers: each pixel's base sample, its fractions, and whether it has one.
struct TRowScratch {
  explicit TRowScratch(int32_t w) : Base(w), Tx(w), Ty(w), Inside(w) {}
  std::vector<int32_t> Base;
  std::vector<float> Tx, Ty;
  std::vector<int32_t> Inside;
};

// Each pixel's base sample (an index into the picture), its fractions, and whether it has one:
// the source positions in 32-bit floats, as the rotation is defined. A pixel without a sample gets
// a harmless base and is set to 0 later.
__attribute__((target("avx2"))) void SourcePositionsAvx2(const TRotation& r, int32_t y, TRowScratch& s) {
  const int32_t W = r.Width;
  const float ey = static_cast<float>(y) - r.CentreY;
  const float eys = ey * r.Sin, eyc = ey * r.Cos;
  const __m256 cx = _mm256_set1_ps(r.CentreX), cy = _mm256_set1_ps(r.CentreY);
  const __m256 c = _mm256_set1_ps(r.Cos), sn = _mm256_set1_ps(r.Sin);
  const __m256 vys = _mm256_set1_ps(eys), vyc = _mm256_set1_ps(eyc);
  const __m256 dx = _mm256_set1_ps(r.Dx), dy = _mm256_set1_ps(r.Dy);
  const __m256 two = _mm256_set1_ps(2.0f), lastX = _mm256_set1_ps(r.LastX), lastY = _mm256_set1_ps(r.LastY);
  const __m256i width = _mm256_set1_epi32(W), steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  int32_t x = 0;
  for (; x + 7 < W; x += 8) {
    const __m256 ex = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), steps)), cx);
    const __m256 sx = _mm256_add_ps(_mm256_sub_ps(_mm256_add_ps(cx, _mm256_mul_ps(ex, c)), vys), dx);
    const __m256 sy = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(cy, _mm256_mul_ps(ex, sn)), vyc), dy);
    const __m256 in = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(sx, two, _CMP_GE_OQ), _mm256_cmp_ps(sx, lastX, _CMP_LT_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(sy, two, _CMP_GE_OQ), _mm256_cmp_ps(sy, lastY, _CMP_LT_OQ)));
    const __m256 px = _mm256_blendv_ps(two, sx, in), py = _mm256_blendv_ps(two, sy, in);
    const __m256i i = _mm256_cvttps_epi32(px), j = _mm256_cvttps_epi32(py);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.Base.data() + x),
                        _mm256_add_epi32(_mm256_mullo_epi32(j, width), i));
    _mm256_storeu_ps(s.Tx.data() + x, _mm256_sub_ps(px, _mm256_cvtepi32_ps(i)));
    _mm256_storeu_ps(s.Ty.data() + x, _mm256_sub_ps(py, _mm256_cvtepi32_ps(j)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.Inside.data() + x),
                        _mm256_and_si256(_mm256_castps_si256(in), _mm256_set1_epi32(1)));
  }
  for (; x < W; ++x) {
    const float ex = static_cast<float>(x) - r.CentreX;
    const float sx = r.CentreX + ex * r.Cos - eys + r.Dx;
    const float sy = r.CentreY + ex * r.Sin + eyc + r.Dy;
    const bool in = (sx >= 2) & (sx < r.LastX) & (sy >= 2) & (sy < r.LastY);
    const float px = in ? sx : 2.0f, py = in ? sy : 2.0f;
    const int32_t i = static_cast<int32_t>(px), j = static_cast<int32_t>(py);
    s.Base[x] = j * W + i;
    s.Tx[x] = px - static_cast<float>(i);
    s.Ty[x] = py - static_cast<float>(j);
    s.Inside[x] = in;
  }
}

// Integer halving toward zero, as C++ divides.
__attribute__((target("avx2"))) inline __m128i HalveTowardZero(__m128i v) {
  return _mm_srai_epi32(_mm_add_epi32(v, _mm_srli_epi32(v, 31)), 1);
}

// The integer coefficients a3, a2, a1 of the cubics through (a, b, c, d), lane by lane.
struct TCubicCoefficients {
  __m128i A3, A2, A1;
};

__attribute__((target("avx2"))) inline TCubicCoefficients CubicCoefficients(__m128i a, __m128i b, __m128i c,
                                                                            __m128i d) {
  const __m128i three = _mm_set1_epi32(3);
  return {HalveTowardZero(_mm_add_epi32(
              _mm_sub_epi32(_mm_sub_epi32(_mm_mullo_epi32(three, b), a), _mm_mullo_epi32(three, c)), d)),
          HalveTowardZero(_mm_sub_epi32(
              _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(a, 1), _mm_mullo_epi32(_mm_set1_epi32(5), b)),
                            _mm_slli_epi32(c, 2)),
              d)),
          HalveTowardZero(_mm_sub_epi32(c, a))};
}

// (a3 × t³ + a2 × t² + a1 × t + b) rounded half to even, lane by lane: the same products and sums
// in the same order as CatmullRomAt (no fused multiply-add), so the values are the same bit for bit.
__attribute__((target("avx2"))) inline __m128i EvaluateCubics(const TCubicCoefficients& k, __m128i b,
                                                              __m256d t, __m256d t2, __m256d t3) {
  __m256d v =
      _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(k.A3), t3), _mm256_mul_pd(_mm256_cvtepi32_pd(k.A2), t2));
  v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_cvtepi32_pd(k.A1), t));
  v = _mm256_add_pd(v, _mm256_cvtepi32_pd(b));
  const __m256d shift = _mm256_set1_pd(6755399441055744.0);
  return _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_add_pd(v, shift), shift));  // RoundHalfEven, then exact
}

// Four 32-bit vectors transposed: lane k of result i is lane i of v[k].
__attribute__((target("avx2"))) inline void Transpose(const __m128i v[4], __m128i out[4]) {
  const __m128i l01 = _mm_unpacklo_epi32(v[0], v[1]), u01 = _mm_unpackhi_epi32(v[0], v[1]);
  const __m128i l23 = _mm_unpacklo_epi32(v[2], v[3]), u23 = _mm_unpackhi_epi32(v[2], v[3]);
  out[0] = _mm_unpacklo_epi64(l01, l23);
  out[1] = _mm_unpackhi_epi64(l01, l23);
  out[2] = _mm_unpacklo_epi64(u01, u23);
  out[3] = _mm_unpackhi_epi64(u01, u23);
}

__attribute__((target("avx2"))) inline __m256i Halve8(__m256i v) {
  return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_srli_epi32(v, 31)), 1);
}

__attribute__((target("avx2"))) inline __m256i Load8(const uint16_t* p) {
  return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The horizontal cubic's integer coefficients {a3, a2, a1, b} of every pixel that can be a base,
// once per frame instead of four times per output pixel, eight pixels at a time: columns 2 … W − 3
// of rows 1 … H − 1 (a base lies in rows 2 … H − 3; nothing reads the others).
__attribute__((target("avx2"))) void RowCoefficientsAvx2(const TImgWord& P, int32_t* coefficients) {
  const int32_t W = P.Width, H = P.Height;
  const __m256i three = _mm256_set1_epi32(3), five = _mm256_set1_epi32(5);
  for (int32_t y = 1; y < H; ++y) {
    const uint16_t* row = P.Pixels[y];
    int32_t* q = coefficients + static_cast<std::ptrdiff_t>(y) * W * 4;
    int32_t x = 2;
    for (; x + 7 <= W - 3; x += 8) {
      const __m256i a = Load8(row + x - 1), b = Load8(row + x), c = Load8(row + x + 1),
                    d = Load8(row + x + 2);
      const __m256i a3 = Halve8(_mm256_add_epi32(
          _mm256_sub_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(three, b), a), _mm256_mullo_epi32(three, c)),
          d));
      const __m256i a2 = Halve8(_mm256_sub_epi32(
          _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(a, 1), _mm256_mullo_epi32(five, b)),
                           _mm256_slli_epi32(c, 2)),
          d));
      const __m256i a1 = Halve8(_mm256_sub_epi32(c, a));
      // Interleaved to {a3, a2, a1, b} per pixel.
      const __m256i t0 = _mm256_unpacklo_epi32(a3, a2), t1 = _mm256_unpackhi_epi32(a3, a2);
      const __m256i t2 = _mm256_unpacklo_epi32(a1, b), t3 = _mm256_unpackhi_epi32(a1, b);
      const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
      const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
      __m256i* out = reinterpret_cast<__m256i*>(q + 4 * x);
      _mm256_storeu_si256(out, _mm256_permute2x128_si256(u0, u1, 0x20));
      _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(u2, u3, 0x20));
      _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(u0, u1, 0x31));
      _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(u2, u3, 0x31));
    }
    for (; x <= W - 3; ++x) {
      const int32_t a = row[x - 1], b = row[x], c = row[x + 1], d = row[x + 2];
      q[4 * x] = (3 * b - a - 3 * c + d) / 2;
      q[4 * x + 1] = (2 * a - 5 * b + 4 * c - d) / 2;
      q[4 * x + 2] = (c - a) / 2;
      q[4 * x + 3] = b;
    }
  }
}

// The four row cubics of one pixel side by side, one lane per row j − 1 … j + 2; q points at the
// base pixel's coefficients, stride apart from row to row.
__attribute__((target("avx2"))) inline __m128i RowCubicsAvx2(const int32_t* q, std::ptrdiff_t stride,
                                                             float tx) {
  __m128i rows[4], k[4];
  for (int32_t r = 0; r < 4; ++r)
    rows[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + (r - 1) * stride));
  Transpose(rows, k);  // k: a3, a2, a1 and b of the four rows
  const float tx2 = tx * tx;
  return EvaluateCubics(TCubicCoefficients{k[0], k[1], k[2]}, k[3], _mm256_set1_pd(tx), _mm256_set1_pd(tx2),
                        _mm256_set1_pd(static_cast<double>(tx2) * tx));
}

// SampleRow four pixels at a time, the four pixels side by side: their cubics along each of the
// four rows, then along the column.
__attribute__((target("avx2"))) void SampleRowAvx2(const TRotation& r, const int32_t* coefficients,
                                                   const TRowScratch& s, uint16_t* out) {
  const int32_t W = r.Width;
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(W) * 4;
  const __m128i zero = _mm_setzero_si128();
  int32_t x = 0;
  for (; x + 3 < W; x += 4) {
    const int32_t* q[4];
    for (int32_t p = 0; p < 4; ++p) q[p] = coefficients + static_cast<std::ptrdiff_t>(s.Base[x + p]) * 4;
    const __m128 tx = _mm_loadu_ps(s.Tx.data() + x);
    const __m256d t = _mm256_cvtps_pd(tx), t2 = _mm256_cvtps_pd(_mm_mul_ps(tx, tx));
    const __m256d t3 = _mm256_mul_pd(t2, t);
    // Row by row, the four pixels side by side: h[k] holds row j − 1 + k's value of each pixel.
    __m128i h[4];
    for (int32_t k = 0; k < 4; ++k) {
      __m128i rows[4], c[4];
      for (int32_t p = 0; p < 4; ++p)
        rows[p] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q[p] + (k - 1) * stride));
      Transpose(rows, c);  // c: a3, a2, a1 and b of the four pixels
      h[k] = EvaluateCubics(TCubicCoefficients{c[0], c[1], c[2]}, c[3], t, t2, t3);
    }
    const __m128 ty = _mm_loadu_ps(s.Ty.data() + x);
    const __m256d u = _mm256_cvtps_pd(ty), u2 = _mm256_cvtps_pd(_mm_mul_ps(ty, ty));
    const __m128i value =
        EvaluateCubics(CubicCoefficients(h[0], h[1], h[2], h[3]), h[1], u, u2, _mm256_mul_pd(u2, u));
    // Clamped to 0 … 65535 by the saturating pack; pixels without a sample get 0.
    const __m128i outside =
        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.Inside.data() + x)), zero);
    const __m128i kept = _mm_andnot_si128(outside, value);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi32(kept, kept));
  }
  for (; x < W; ++x) {
    if (!s.Inside[x]) {
      out[x] = 0;
      continue;
    }
    alignas(16) int32_t h[4];
    _mm_store_si128(
        reinterpret_cast<__m128i*>(h),
        RowCubicsAvx2(coefficients + static_cast<std::ptrdiff_t>(s.Base[x]) * 4, stride, s.Tx[x]));
    const float ty = s.Ty[x], ty2 = ty * ty;
    const int32_t value = resampling_detail::CatmullRomAt(h[0], h[1], h[2], h[3], ty, ty2, static_cast<double>(ty2) * ty);
    out[x] = static_cast<uint16_t>(std::clamp(value, 0, 65535));
  }
}
#endif

}  // namespace

bool FieldDerotationInEffect(const TAltAzSettings& s) {
  return s.FieldDerotationActive && (s.RotationFirstFrame != 0 || s.RotationLastFrame != 0);
}

double FieldRotationAngle(const TAltAzSettings& s, int32_t frame, int32_t frameCount) {
  if (frameCount < 1 || frame < 0 || frame >= frameCount)
    throw TCorvaneError("Field derotation: frame " + std::to_string(frame) +
                        " is not one of the recording's " + std::to_string(frameCount) + " frames");
  const double F = s.RotationFirstFrame, L = s.RotationLastFrame;
  return -(F + (L - F) / frameCount * frame) / 100;
}

std::optional<double> EstimateLastFrameRotation(double rotFirst, const TAltAzSettings& o) {
  // cos(90°) comes out as 6e-17, not 0: the altitude is tested, not the quotient.
  if (!(std::abs(o.ObjectAltitude) < 90)) return std::nullopt;
  const double last = rotFirst + std::cos(Radians(o.ObserverLatitude)) * std::cos(Radians(o.ObjectAzimuth)) /
                                     std::cos(Radians(o.ObjectAltitude)) * kSiderealDegreesPerHour / 3600 *
                                     o.RecordingDuration;
  if (!std::isfinite(last) || std::abs(last) > 360) return std::nullopt;
  return last;
}

void RotateFrame(TImgWord& P, double theta, double dx, double dy) {
  // Angles are resolved to hundredths of a degree; the cosine and sine are those of that angle.
  const double hundredths = std::isfinite(theta) ? std::nearbyint(theta * 100) : theta;
  if (!(std::abs(hundredths) <= 36000))
    throw TCorvaneError("Cannot rotate a frame by " + std::to_string(theta) +
                        "°: the angle must lie within ±360°");
  if (!std::isfinite(dx) || !std::isfinite(dy))
    throw TCorvaneError("Cannot rotate a frame: the shift is not a number");
  if (!CheckFilterPicture(P, "rotate")) return;
  const int32_t W = P.Width, H = P.Height;
  TRotation r;
  r.Cos = static_cast<float>(std::cos(hundredths * 0.01 * M_PI / 180));
  r.Sin = static_cast<float>(std::sin(hundredths * 0.01 * M_PI / 180));
  r.CentreX = static_cast<float>(W) / 2;
  r.CentreY = static_cast<float>(H) / 2;
  r.Dx = static_cast<float>(dx);
  r.Dy = static_cast<float>(dy);
  r.LastX = static_cast<float>(W - 2);
  r.LastY = static_cast<float>(H - 2);
  r.Width = W;
#ifdef CORVANE_X86_KERNELS
  // The vector form keeps 16 bytes of coefficients per pixel; beyond 4 Mpixels (64 MB) the plain
  // loop does without.
  if (HasAvx2() && static_cast<int64_t>(W) * H <= kMostVectorPixels) {
    TRowScratch scratch(W);
    const auto coefficients = std::make_unique_for_overwrite<int32_t[]>(static_cast<std::size_t>(W) * H * 4);
    RowCoefficientsAvx2(P, coefficients.get());
    for (int32_t y = 0; y < H; ++y) {
      SourcePositionsAvx2(r, y, scratch);
      SampleRowAvx2(r, coefficients.get(), scratch, P.Pixels[y]);
    }
    return;
  }
#endif
  TImgWord source;
  source.Width = W;
  source.Height = H;
  source.Pixels = P.Pixels;
  for (int32_t y = 0; y < H; ++y) {
    uint16_t* out = P.Pixels[y];
    const float ey = static_cast<float>(y) - r.CentreY;
    for (int32_t x = 0; x < W; ++x) {
      const float ex = static_cast<float>(x) - r.CentreX;
      const float sx = r.CentreX + ex * r.Cos - ey * r.Sin + r.Dx;
      const float sy = r.CentreY + ex * r.Sin + ey * r.Cos + r.Dy;
      // A sample needs columns i − 1 … i + 2 and rows j − 1 … j + 2; the two outermost rows and
      // columns never serve as a base. Testing the float keeps far shifts from overflowing.
      if (!(sx >= 2 && sx < r.LastX && sy >= 2 && sy < r.LastY)) {
        out[x] = 0;
        continue;
      }
      const int32_t i = static_cast<int32_t>(sx), j = static_cast<int32_t>(sy);  // the floor: both are ≥ 2
      out[x] = BicubicSample(source, i, j, sx - static_cast<float>(i), sy - static_cast<float>(j));
    }
  }
}
