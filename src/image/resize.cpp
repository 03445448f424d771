// Separable Lanczos resampling in 14-bit fixed point, row by row: a vertical pass into one 8-bit row,
// then a horizontal pass from it. Rows can be made again alone, after part of the source changed.
// Each pass has a plain loop and, on x86 processors, vector loops chosen at run time with the same
// sums: AVX-512 where present, then AVX2. Each loop does what it can and leaves the rest of the row to
// the next narrower one; the plain loop finishes the edges.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

#include "image/resize.hpp"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VELMORA_X86_VECTORS 1
#include <immintrin.h>
#endif

namespace velmora::image {
namespace {

constexpr int PRECISION = 14;
constexpr int HALF = 1 << (PRECISION - 1);
constexpr double LOBES = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos(double x) { return (x > -LOBES && x < LOBES) ? sinc(x) * sinc(x / LOBES) : 0.0; }

// The weights of every output position: a window of `taps` source positions starting at `first`.
// `taps` is the same for all outputs and a multiple of the vector loop's step; windows are slid left
// to stay inside the source where they can, and unused taps weigh zero.
struct Weights {
  int taps = 0;
  std::vector<int> first;
  std::vector<std::int16_t> values;  // `taps` per output

  const std::int16_t* of(int out) const { return values.data() + static_cast<std::size_t>(out) * taps; }
  // Taps 2i and 2i+1 of each output as one 32-bit word, the form the multiply-add instructions take.
  std::vector<std::int32_t> pairs;  // `taps` / 2 per output

  // The horizontal vector loops' tables, made on first use: the AVX2 loop's weights (see
  // lane_weights) and the AVX-512 loop's, for RGB and for RGBA (see make_byte_taps).
  std::vector<std::int32_t> lanes;
  struct ByteTaps {
    int groups = 0;                    // the leading groups of 16 output pixels the loop can make
    std::vector<std::int32_t> starts;  // per chunk of 16 output bytes: where its 128-byte window starts
    std::vector<std::uint8_t> indices; // per chunk: the window's bytes of the first tap pair (64)
    std::vector<std::int32_t> pairs;   // per chunk and tap pair: the pair's weights of each byte (16)
  } byte_taps[2];

  std::int32_t pair(int out, int i) const { return pairs[static_cast<std::size_t>(out) * (taps / 2) + i]; }
};

Weights compute_weights(int in_size, int out_size, int step) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = LOBES * filter_scale;

  std::vector<int> firsts(out_size);
  std::vector<std::vector<double>> windows(out_size);
  int widest = 1;
  for (int out = 0; out < out_size; ++out) {
    const double center = (out + 0.5) * scale;
    const int lo = std::max(static_cast<int>(center - support + 0.5), 0);
    const int hi = std::min(static_cast<int>(center + support + 0.5), in_size);
    double total = 0;
    for (int x = lo; x < hi; ++x) {
      windows[out].push_back(lanczos((x - center + 0.5) / filter_scale));
      total += windows[out].back();
    }
    for (double& w : windows[out]) w = total != 0 ? w / total : 0;
    firsts[out] = lo;
    widest = std::max(widest, hi - lo);
  }

  Weights weights;
  weights.taps = (widest + step - 1) / step * step;
  weights.first.resize(out_size);
  weights.values.assign(static_cast<std::size_t>(out_size) * weights.taps, 0);
  for (int out = 0; out < out_size; ++out) {
    const std::vector<double>& window = windows[out];
    const int first = std::max(0, std::min(firsts[out], in_size - weights.taps));
    weights.first[out] = first;
    std::int16_t* dst = weights.values.data() + static_cast<std::size_t>(out) * weights.taps + (firsts[out] - first);
    // Quantise so that the weights add up to exactly 1.0: the rounding remainder goes to the largest.
    int sum = 0;
    std::size_t largest = 0;
    for (std::size_t i = 0; i < window.size(); ++i) {
      dst[i] = static_cast<std::int16_t>(std::lround(window[i] * (1 << PRECISION)));
      sum += dst[i];
      if (window[i] > window[largest]) largest = i;
    }
    if (!window.empty()) dst[largest] = static_cast<std::int16_t>(dst[largest] + (1 << PRECISION) - sum);
  }
  weights.pairs.resize(weights.values.size() / 2);
  for (std::size_t i = 0; i < weights.pairs.size(); ++i) {
    weights.pairs[i] = static_cast<std::int32_t>(static_cast<std::uint16_t>(weights.values[2 * i]) |
                                                 static_cast<std::uint32_t>(static_cast<std::uint16_t>(weights.values[2 * i + 1])) << 16);
  }
  return weights;
}

// The weights of the last few resamplings of this thread: a stream scales every frame alike.
std::shared_ptr<Weights> cached_weights(int in_size, int out_size) {
  struct Entry {
    int in_size, out_size;
    std::shared_ptr<Weights> weights;
  };
  thread_local std::vector<Entry> cache;
  for (const Entry& entry : cache) {
    if (entry.in_size == in_size && entry.out_size == out_size) return entry.weights;
  }
  if (cache.size() >= 8) cache.erase(cache.begin());
  cache.push_back({in_size, out_size, std::make_shared<Weights>(compute_weights(in_size, out_size, 2))});
  return cache.back().weights;
}

std::uint8_t clamp_shift(std::int32_t acc) {
  acc >>= PRECISION;
  return static_cast<std::uint8_t>(acc < 0 ? 0 : acc > 255 ? 255 : acc);
}

// Plain loops. A window that was not slid inside a source smaller than `taps` stops at its edge.

void vertical_bytes(const Image& src, const Weights& wt, int out, std::size_t from, std::uint8_t* dst) {
  const std::int16_t* w = wt.of(out);
  const int first = wt.first[out];
  const int taps = std::min(wt.taps, src.height() - first);
  for (std::size_t i = from; i < src.stride(); ++i) {
    std::int32_t acc = HALF;
    for (int j = 0; j < taps; ++j) acc += w[j] * src.row(first + j)[i];
    dst[i] = clamp_shift(acc);
  }
}

void horizontal_pixel(const std::uint8_t* row, int in_width, int channels, const Weights& wt, int x, std::uint8_t* dst) {
  const std::int16_t* w = wt.of(x);
  const int first = wt.first[x];
  const int taps = std::min(wt.taps, in_width - first);
  for (int c = 0; c < channels; ++c) {
    std::int32_t acc = HALF;
    for (int j = 0; j < taps; ++j) acc += w[j] * row[(first + j) * channels + c];
    dst[c] = clamp_shift(acc);
  }
}

#if VELMORA_X86_VECTORS

// 32 bytes of a row at a time from byte `i`, two taps per multiply-add. Every step is lane-local, so the
// two 16-byte halves are filtered independently and come out in order. Returns the first byte not done.
__attribute__((target("avx2"))) std::size_t vertical_bytes_avx2(const Image& src, const Weights& wt, int out, std::size_t i,
                                                                std::uint8_t* dst) {
  const int first = wt.first[out];
  if (first + wt.taps > src.height()) return i;
  const std::size_t stride = src.stride();
  const __m256i zero = _mm256_setzero_si256();
  // The rows the next output row adds come from memory; asking for them now hides the wait.
  const std::uint8_t* next = src.row(std::min(first + wt.taps, src.height() - 1));
  const std::uint8_t* after = src.row(std::min(first + wt.taps + 1, src.height() - 1));
  for (; i + 32 <= stride; i += 32) {
    _mm_prefetch(reinterpret_cast<const char*>(next + i), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(after + i), _MM_HINT_T0);
    __m256i acc0 = _mm256_set1_epi32(HALF), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    for (int j = 0; j < wt.taps; j += 2) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src.row(first + j) + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src.row(first + j + 1) + i));
      const __m256i k = _mm256_set1_epi32(wt.pair(out, j / 2));
      const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
      acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), k));
      acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), k));
      acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), k));
      acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), k));
    }
    const __m256i low = _mm256_packs_epi32(_mm256_srai_epi32(acc0, PRECISION), _mm256_srai_epi32(acc1, PRECISION));
    const __m256i high = _mm256_packs_epi32(_mm256_srai_epi32(acc2, PRECISION), _mm256_srai_epi32(acc3, PRECISION));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_packus_epi16(low, high));
  }
  return i;
}

// The sum of one step of four taps for two output pixels, one per 128-bit lane, whose taps start at `a`
// and `b`: a byte shuffle turns the four source pixels p0..p3 into the 16-bit pairs (p0, p1) and (p2, p3)
// of each channel for two multiply-adds with the pair's weight vectors (see lane_weights).
__attribute__((target("avx2"))) inline __m256i horizontal_step_avx2(const std::uint8_t* a, const std::uint8_t* b,
                                                            const std::int32_t* lanes, __m256i mask01, __m256i mask23) {
  const __m256i px = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
  const __m256i k01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes));
  const __m256i k23 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 8));
  return _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(px, mask01), k01),
                          _mm256_madd_epi16(_mm256_shuffle_epi8(px, mask23), k23));
}

// For each pair of outputs (x, x + 1) and each step of four taps j: the tap pairs (j, j+1) and then
// (j+2, j+3) (zero past the last tap), each as eight 32-bit words, four for the pixel x followed by
// four for x + 1.
std::vector<std::int32_t> lane_weights(const Weights& wt, int width) {
  std::vector<std::int32_t> lanes;
  lanes.reserve(static_cast<std::size_t>(width / 2) * ((wt.taps + 3) / 4) * 16);
  for (int x = 0; x + 1 < width; x += 2) {
    for (int j = 0; j < wt.taps; j += 4) {
      for (int half = 0; half < 2; ++half) {
        const int pair = j / 2 + half;
        for (int out = x; out <= x + 1; ++out) lanes.insert(lanes.end(), 4, pair < wt.taps / 2 ? wt.pair(out, pair) : 0);
      }
    }
  }
  return lanes;
}

// Four output pixels at a time, from pixel `x` (even), as long as the 16-byte loads stay inside the row;
// their bytes are packed together and stored at once. Returns the first pixel not done.
__attribute__((target("avx2"))) int horizontal_row_avx2(const std::uint8_t* row, int in_width, int channels,
                                                        const Weights& wt, int width, int x, std::uint8_t* dst) {
  const __m256i mask01 = channels == 3
      ? _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1, 0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1)
      : _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m256i mask23 = channels == 3
      ? _mm256_setr_epi8(6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1, 6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1)
      : _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1, 8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  // After packing, the low 128 bits hold x, x+2 (from the first lane) and x+1, x+3 (from the second),
  // four bytes each; this puts them in order without the fourth byte of RGB.
  const __m128i order = channels == 3 ? _mm_setr_epi8(0, 1, 2, 8, 9, 10, 4, 5, 6, 12, 13, 14, -1, -1, -1, -1)
                                      : _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15);
  // The last load starts at the last step's first tap and takes 16 bytes: 6 RGB or 4 RGBA pixels.
  const int span = (wt.taps + 3) / 4 * 4 - 4 + (channels == 3 ? 6 : 4);
  const int step = 4 * channels;
  const int steps = (wt.taps + 3) / 4;
  const std::size_t lanes_per_pair = static_cast<std::size_t>(steps) * 16;
  for (; x + 3 < width && wt.first[x + 3] + span <= in_width; x += 4) {
    const std::int32_t* lanes = wt.lanes.data() + static_cast<std::size_t>(x / 2) * lanes_per_pair;
    const std::uint8_t* p0 = row + wt.first[x] * channels;
    const std::uint8_t* p1 = row + wt.first[x + 1] * channels;
    const std::uint8_t* p2 = row + wt.first[x + 2] * channels;
    const std::uint8_t* p3 = row + wt.first[x + 3] * channels;
    // Whole steps only: past the last tap the weights are zero, and `span` keeps the loads inside.
    __m256i first = _mm256_set1_epi32(HALF), second = first;
    for (int j = 0; j < steps; ++j, lanes += 16) {
      const int at = j * step;
      first = _mm256_add_epi32(first, horizontal_step_avx2(p0 + at, p1 + at, lanes, mask01, mask23));
      second = _mm256_add_epi32(second, horizontal_step_avx2(p2 + at, p3 + at, lanes + lanes_per_pair, mask01, mask23));
    }
    first = _mm256_srai_epi32(first, PRECISION);
    second = _mm256_srai_epi32(second, PRECISION);
    const __m256i words = _mm256_packs_epi32(first, second);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    const __m128i pixels = _mm_shuffle_epi8(_mm256_castsi256_si128(bytes), order);
    std::uint8_t* out = dst + x * channels;
    if (channels == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pixels);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), pixels);
      const std::uint32_t last = static_cast<std::uint32_t>(_mm_extract_epi32(pixels, 2));
      std::memcpy(out + 8, &last, 4);
    }
  }
  return x;
}

#define VELMORA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))
// GCC 12's AVX-512 intrinsics pass _mm512_undefined_epi32() as the unused source of their masked forms,
// which -Wmaybe-uninitialized takes for a read of an unset value (GCC bug 105593, mended in GCC 13).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The vertical loop 64 bytes at a time, as the AVX2 one.
VELMORA_AVX512 std::size_t vertical_bytes_avx512(const Image& src, const Weights& wt, int out, std::uint8_t* dst) {
  const int first = wt.first[out];
  if (first + wt.taps > src.height()) return 0;
  const std::size_t stride = src.stride();
  const __m512i zero = _mm512_setzero_si512();
  const std::uint8_t* next = src.row(std::min(first + wt.taps, src.height() - 1));
  const std::uint8_t* after = src.row(std::min(first + wt.taps + 1, src.height() - 1));
  std::size_t i = 0;
  for (; i + 64 <= stride; i += 64) {
    _mm_prefetch(reinterpret_cast<const char*>(next + i), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(after + i), _MM_HINT_T0);
    __m512i acc0 = _mm512_set1_epi32(HALF), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    for (int j = 0; j < wt.taps; j += 2) {
      const __m512i a = _mm512_loadu_si512(src.row(first + j) + i);
      const __m512i b = _mm512_loadu_si512(src.row(first + j + 1) + i);
      const __m512i k = _mm512_set1_epi32(wt.pair(out, j / 2));
      const __m512i lo = _mm512_unpacklo_epi8(a, b), hi = _mm512_unpackhi_epi8(a, b);
      acc0 = _mm512_add_epi32(acc0, _mm512_madd_epi16(_mm512_unpacklo_epi8(lo, zero), k));
      acc1 = _mm512_add_epi32(acc1, _mm512_madd_epi16(_mm512_unpackhi_epi8(lo, zero), k));
      acc2 = _mm512_add_epi32(acc2, _mm512_madd_epi16(_mm512_unpacklo_epi8(hi, zero), k));
      acc3 = _mm512_add_epi32(acc3, _mm512_madd_epi16(_mm512_unpackhi_epi8(hi, zero), k));
    }
    const __m512i low = _mm512_packs_epi32(_mm512_srai_epi32(acc0, PRECISION), _mm512_srai_epi32(acc1, PRECISION));
    const __m512i high = _mm512_packs_epi32(_mm512_srai_epi32(acc2, PRECISION), _mm512_srai_epi32(acc3, PRECISION));
    _mm512_storeu_si512(dst + i, _mm512_packus_epi16(low, high));
  }
  return i;
}

// The AVX-512 horizontal loop works on the output row as bytes, 16 at a time (a "chunk"), one 32-bit
// sum per byte: each tap pair of each byte's pixel and channel picks its two source bytes out of a
// 128-byte window (two loads) with a byte permute, as the 16-bit pair a multiply-add takes. No lane is
// left unused, as the fourth channel of RGB is in the AVX2 loop. The pixels' taps must lie within the
// window, which holds for shrinking by up to about 3.5: the loop makes the leading groups of 16 pixels
// (3 chunks of RGB, 4 of RGBA) where they do.
Weights::ByteTaps make_byte_taps(const Weights& wt, int width, int in_width, int channels) {
  Weights::ByteTaps taps;
  const int pairs = wt.taps / 2, row_bytes = in_width * channels;
  for (int x = 0; x + 16 <= width; x += 16) {
    bool fits = true;
    for (int chunk = x * channels; chunk < (x + 16) * channels; chunk += 16) {
      const int start = wt.first[chunk / channels] * channels;
      fits = fits && start + 128 <= row_bytes;
      taps.starts.push_back(start);
      for (int byte = chunk; byte < chunk + 16; ++byte) {
        const int out = byte / channels, offset = wt.first[out] * channels - start + byte % channels;
        fits = fits && offset + (wt.taps - 1) * channels < 128;
        // Bytes 0 and 2 of the word take the pair's two taps; 1 and 3 are zeroed by the permute.
        for (int at : {offset, 0, offset + channels, 0}) taps.indices.push_back(static_cast<std::uint8_t>(at & 127));
      }
      for (int pair = 0; pair < pairs; ++pair) {
        for (int byte = chunk; byte < chunk + 16; ++byte) taps.pairs.push_back(wt.pair(byte / channels, pair));
      }
    }
    if (!fits) break;
    ++taps.groups;
  }
  return taps;
}

VELMORA_AVX512 int horizontal_row_avx512(const std::uint8_t* row, int channels, const Weights& wt, std::uint8_t* dst) {
  const Weights::ByteTaps& taps = wt.byte_taps[channels - 3];
  const int pairs = wt.taps / 2, chunks = taps.groups * channels;
  const __mmask64 low_bytes = 0x5555555555555555ull;  // bytes 0 and 2 of every word
  const __m512i pair_step = _mm512_set1_epi8(static_cast<char>(2 * channels));
  const std::int32_t* weights = taps.pairs.data();
  for (int chunk = 0; chunk < chunks; ++chunk) {
    const std::uint8_t* window = row + taps.starts[static_cast<std::size_t>(chunk)];
    const __m512i low = _mm512_loadu_si512(window), high = _mm512_loadu_si512(window + 64);
    __m512i index = _mm512_loadu_si512(taps.indices.data() + static_cast<std::size_t>(chunk) * 64);
    __m512i acc = _mm512_set1_epi32(HALF);
    for (int pair = 0; pair < pairs; ++pair, weights += 16) {
      const __m512i words = _mm512_maskz_permutex2var_epi8(low_bytes, low, index, high);
      acc = _mm512_add_epi32(acc, _mm512_madd_epi16(words, _mm512_loadu_si512(weights)));
      index = _mm512_add_epi8(index, pair_step);
    }
    acc = _mm512_max_epi32(_mm512_srai_epi32(acc, PRECISION), _mm512_setzero_si512());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + chunk * 16), _mm512_cvtusepi32_epi8(acc));
  }
  return taps.groups * 16;
}

#pragma GCC diagnostic pop

#endif

// The widest loops this processor has, at most `loops`.
enum class Vectors { none, avx2, avx512 };

Vectors vectors_for(ResizeLoops loops) {
#if VELMORA_X86_VECTORS
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi");
  if (loops == ResizeLoops::plain || !avx2) return Vectors::none;
  return loops == ResizeLoops::fastest && avx512 ? Vectors::avx512 : Vectors::avx2;
#else
  (void)loops;
  return Vectors::none;
#endif
}

void vertical_row(const Image& src, const Weights& wt, int y, Vectors vectors, std::uint8_t* dst) {
  std::size_t done = 0;
#if VELMORA_X86_VECTORS
  if (vectors == Vectors::avx512) done = vertical_bytes_avx512(src, wt, y, dst);
  if (vectors != Vectors::none) done = vertical_bytes_avx2(src, wt, y, done, dst);
#endif
  vertical_bytes(src, wt, y, done, dst);
}

void horizontal_row(const std::uint8_t* row, int in_width, int channels, const Weights& wt, int width, Vectors vectors,
                    std::uint8_t* dst) {
  int x = 0;
#if VELMORA_X86_VECTORS
  if (vectors == Vectors::avx512) x = horizontal_row_avx512(row, channels, wt, dst);
  if (vectors != Vectors::none) x = horizontal_row_avx2(row, in_width, channels, wt, width, x, dst);
#endif
  for (; x < width; ++x) horizontal_pixel(row, in_width, channels, wt, x, dst + x * channels);
}

void premultiply(Image& image) {
  std::uint8_t* p = image.data();
  for (std::size_t i = 0, n = static_cast<std::size_t>(image.width()) * image.height(); i < n; ++i, p += 4) {
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * p[3] + 127) / 255);
  }
}

// Output rows [y_from, y_to) of `out`, row by row: the vertical pass makes one row of the source's
// width, which stays in the processor's cache for the horizontal pass to make the output row from.
void resize_rows(const Image& src, Image& out, int y_from, int y_to, Vectors vectors) {
  const int width = out.width(), height = out.height();
  const bool vertical = height != src.height(), horizontal = width != src.width();
  const std::shared_ptr<Weights> rows = vertical ? cached_weights(src.height(), height) : nullptr;
  const std::shared_ptr<Weights> columns = horizontal ? cached_weights(src.width(), width) : nullptr;
#if VELMORA_X86_VECTORS
  if (vectors != Vectors::none && columns && columns->lanes.empty()) columns->lanes = lane_weights(*columns, width);
  if (vectors == Vectors::avx512 && columns && columns->byte_taps[src.channels() - 3].starts.empty()) {
    columns->byte_taps[src.channels() - 3] = make_byte_taps(*columns, width, src.width(), src.channels());
  }
#endif
  std::vector<std::uint8_t> between(vertical && horizontal ? src.stride() : 0);
  for (int y = y_from; y < y_to; ++y) {
    const std::uint8_t* row = vertical ? nullptr : src.row(y);
    if (vertical) {
      std::uint8_t* dst = horizontal ? between.data() : out.row(y);
      vertical_row(src, *rows, y, vectors, dst);
      row = dst;
    }
    if (horizontal) horizontal_row(row, src.width(), src.channels(), *columns, width, vectors, out.row(y));
  }
}

// The output rows whose filter window reaches source rows [top, bottom), as [first, last).
std::pair<int, int> rows_reaching(int in_height, int out_height, int top, int bottom) {
  if (in_height == out_height) return {top, bottom};
  const std::shared_ptr<Weights> rows = cached_weights(in_height, out_height);
  int first = out_height, last = 0;
  for (int y = 0; y < out_height; ++y) {
    if (rows->first[y] < bottom && rows->first[y] + rows->taps > top) first = std::min(first, y), last = y + 1;
  }
  return {first, std::max(first, last)};
}

void unpremultiply_rows(Image& image, int y_from, int y_to) {
  for (int y = y_from; y < y_to; ++y) {
    std::uint8_t* p = image.row(y);
    for (int x = 0; x < image.width(); ++x, p += 4) {
      if (p[3] == 0) continue;
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255, (p[c] * 255 + p[3] / 2) / p[3]));
    }
  }
}

// Output rows [y_from, y_to) of the resize of `source` into `out`, RGBA through premultiplied alpha.
void resize_into(const Image& source, Image& out, int y_from, int y_to, Vectors vectors) {
  if (source.channels() == 3) return resize_rows(source, out, y_from, y_to, vectors);
  Image premultiplied = source;
  premultiply(premultiplied);
  resize_rows(premultiplied, out, y_from, y_to, vectors);
  unpremultiply_rows(out, y_from, y_to);
}

}  // namespace

Image resize_lanczos(const Image& source, int width, int height, ResizeLoops loops) {
  if (width < 1 || height < 1) throw std::invalid_argument("resize: the target size must be at least 1x1");
  if (source.empty()) throw std::invalid_argument("resize: empty picture");
  if (width == source.width() && height == source.height()) return source;
  Image out = Image::uninitialized(width, height, source.channels());
  resize_into(source, out, 0, height, vectors_for(loops));
  return out;
}

Image resize_lanczos(const Image& source, int width, int height) {
  return resize_lanczos(source, width, height, ResizeLoops::fastest);
}

std::pair<int, int> resize_lanczos_rows(const Image& source, Image& scaled, int top, int bottom, ResizeLoops loops) {
  if (source.empty() || scaled.empty()) throw std::invalid_argument("resize: empty picture");
  if (scaled.channels() != source.channels()) throw std::invalid_argument("resize: the pictures' channels differ");
  top = std::max(top, 0), bottom = std::min(bottom, source.height());
  if (top >= bottom) return {0, 0};
  if (scaled.width() == source.width() && scaled.height() == source.height()) {
    for (int y = top; y < bottom; ++y) std::memcpy(scaled.row(y), source.row(y), source.stride());
    return {top, bottom};
  }
  const auto [first, last] = rows_reaching(source.height(), scaled.height(), top, bottom);
  resize_into(source, scaled, first, last, vectors_for(loops));
  return {first, last};
}

}  // namespace velmora::image
