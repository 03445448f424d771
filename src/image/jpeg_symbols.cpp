#include "image/jpeg_symbols.hpp"

#include <cstdint>
#include <cstdlib>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VELMORA_X86_VECTORS 1
#include <immintrin.h>
#endif

// Part of libjpeg's exported interface (its optimize_coding pass uses it), declared only in an internal header.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

// The entropy coder's methods, as libjpeg's internal header declares them (unchanged since libjpeg 6;
// the header is not installed by every build of the library, MinGW's among them).
struct jpeg_entropy_encoder {
  void (*start_pass)(j_compress_ptr cinfo, boolean gather_statistics);
  boolean (*encode_mcu)(j_compress_ptr cinfo, JBLOCKROW* MCU_data);
  void (*finish_pass)(j_compress_ptr cinfo);
};

namespace velmora::image::jpeg_detail {
namespace {

// The zigzag order: the natural-order index of each coefficient in the order it is coded. As 16-bit
// words, aligned, it is also the index vector of the AVX-512 word permutes.
alignas(64) constexpr std::uint16_t ZIGZAG[DCTSIZE2] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

int bit_count(int value) {
  const unsigned magnitude = static_cast<unsigned>(std::abs(value));
  return magnitude == 0 ? 0 : 32 - __builtin_clz(magnitude);
}

// The AC symbols of the coefficients of `block` that `nonzero` marks, bit k for zigzag position k.
void count_ac(const JBLOCK& block, std::uint64_t nonzero, std::array<long, 257>& ac) {
  int last = 0;  // the zigzag position of the last coefficient coded
  for (; nonzero != 0; nonzero &= nonzero - 1) {
    const int k = __builtin_ctzll(nonzero);
    int run = k - last - 1;
    for (; run > 15; run -= 16) ++ac[0xF0];
    ++ac[static_cast<std::size_t>((run << 4) + bit_count(block[ZIGZAG[k]]))];
    last = k;
  }
  if (last < DCTSIZE2 - 1) ++ac[0];  // end of block
}

std::uint64_t nonzero_ac_plain(const JBLOCK& block) {
  std::uint64_t nonzero = 0;
  for (int k = 1; k < DCTSIZE2; ++k) nonzero |= static_cast<std::uint64_t>(block[ZIGZAG[k]] != 0) << k;
  return nonzero;
}

#if VELMORA_X86_VECTORS
// The same with two word permutes and two tests: most blocks of a screen have few coefficients left
// after quantisation, and the mask lets the count skip the zeros.
__attribute__((target("avx512f,avx512bw"))) std::uint64_t nonzero_ac_avx512(const JBLOCK& block) {
  const __m512i low = _mm512_loadu_si512(block), high = _mm512_loadu_si512(block + 32);
  const __m512i first = _mm512_permutex2var_epi16(low, _mm512_load_si512(ZIGZAG), high);
  const __m512i second = _mm512_permutex2var_epi16(low, _mm512_load_si512(ZIGZAG + 32), high);
  const std::uint64_t nonzero = _mm512_test_epi16_mask(first, first) |
                                static_cast<std::uint64_t>(_mm512_test_epi16_mask(second, second)) << 32;
  return nonzero & ~std::uint64_t{1};
}
#endif

using NonzeroAc = std::uint64_t (*)(const JBLOCK&);

NonzeroAc pick_nonzero_ac() {
#if VELMORA_X86_VECTORS
  __builtin_cpu_init();  // this runs among the static initialisers, possibly before libgcc's own
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return nonzero_ac_avx512;
#endif
  return nonzero_ac_plain;
}

// Chosen once: count_block asks for every block of every picture.
const NonzeroAc quickest_nonzero_ac = pick_nonzero_ac();

// The symbols of one block coded after a block with DC value `last_dc`, as libjpeg's statistics pass
// counts them.
void count_block(const JBLOCK& block, int last_dc, std::array<long, 257>& dc, std::array<long, 257>& ac) {
  ++dc[static_cast<std::size_t>(bit_count(block[0] - last_dc))];
  count_ac(block, quickest_nonzero_ac(block), ac);
}

// The statistics pass of one compress object: its own symbol counts, reached through client_data.
boolean count_mcu(j_compress_ptr cinfo, JBLOCKROW* blocks) {
  auto& symbols = *static_cast<BandSymbols*>(cinfo->client_data);
  for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
    const int ci = cinfo->MCU_membership[b];
    const jpeg_component_info& component = *cinfo->cur_comp_info[ci];
    int& last_dc = symbols.last_dc[static_cast<std::size_t>(ci)];
    count_block(blocks[b][0], last_dc, symbols.dc[static_cast<std::size_t>(component.dc_tbl_no)],
                symbols.ac[static_cast<std::size_t>(component.ac_tbl_no)]);
    last_dc = blocks[b][0][0];
  }
  return TRUE;
}

void finish_counting(j_compress_ptr cinfo) {
  set_optimal_tables(*cinfo, std::span<const BandSymbols>(static_cast<BandSymbols*>(cinfo->client_data), 1));
}

}  // namespace

std::uint64_t nonzero_ac(const JBLOCK& block, bool plain) {
  return plain ? nonzero_ac_plain(block) : quickest_nonzero_ac(block);
}

BandSymbols count_band(jpeg_decompress_struct& cinfo, jvirt_barray_ptr* arrays, int band, const BandSymbols* before) {
  BandSymbols symbols;
  if (before) symbols.last_dc = before->last_dc;
  const int max_h = cinfo.max_h_samp_factor;
  const int mcus = static_cast<int>((cinfo.image_width + max_h * DCTSIZE - 1) / (max_h * DCTSIZE));
  JBLOCKROW rows[MAX_COMPONENTS][MAX_SAMP_FACTOR] = {};
  for (int ci = 0; ci < cinfo.num_components; ++ci) {
    const jpeg_component_info& component = cinfo.comp_info[ci];
    for (int y = 0; y < component.v_samp_factor; ++y) {
      const int row = band * component.v_samp_factor + y;
      if (row >= static_cast<int>(component.height_in_blocks)) break;  // dummy rows below the picture
      rows[ci][y] = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[ci],
                                                     static_cast<JDIMENSION>(row), 1, FALSE)[0];
    }
  }
  for (int mcu = 0; mcu < mcus; ++mcu) {
    for (int ci = 0; ci < cinfo.num_components; ++ci) {
      const jpeg_component_info& component = cinfo.comp_info[ci];
      auto& dc = symbols.dc[static_cast<std::size_t>(component.dc_tbl_no)];
      auto& ac = symbols.ac[static_cast<std::size_t>(component.ac_tbl_no)];
      int& last_dc = symbols.last_dc[static_cast<std::size_t>(ci)];
      for (int y = 0; y < component.v_samp_factor; ++y) {
        for (int x = 0; x < component.h_samp_factor; ++x) {
          const int column = mcu * component.h_samp_factor + x;
          if (rows[ci][y] && column < static_cast<int>(component.width_in_blocks)) {
            count_block(rows[ci][y][column], last_dc, dc, ac);
            last_dc = rows[ci][y][column][0];
          } else {
            ++dc[0], ++ac[0];  // a dummy block: the previous DC value and no AC coefficients
          }
        }
      }
    }
  }
  return symbols;
}

void count_first_pass(jpeg_compress_struct& cinfo, BandSymbols& symbols) {
  if (!cinfo.optimize_coding || cinfo.arith_code || cinfo.restart_interval != 0 || cinfo.num_scans > 1 || cinfo.progressive_mode) return;
  symbols = BandSymbols{};
  cinfo.client_data = &symbols;
  cinfo.entropy->encode_mcu = count_mcu;
  cinfo.entropy->finish_pass = finish_counting;
}

void set_optimal_tables(jpeg_compress_struct& cinfo, std::span<const BandSymbols> bands) {
  bool dc_used[NUM_HUFF_TBLS] = {}, ac_used[NUM_HUFF_TBLS] = {};
  for (int ci = 0; ci < cinfo.num_components; ++ci) {
    dc_used[cinfo.comp_info[ci].dc_tbl_no] = ac_used[cinfo.comp_info[ci].ac_tbl_no] = true;
  }
  long freq[257];
  for (int t = 0; t < NUM_HUFF_TBLS; ++t) {
    for (const bool dc : {true, false}) {
      if (!(dc ? dc_used[t] : ac_used[t])) continue;
      JHUFF_TBL*& table = dc ? cinfo.dc_huff_tbl_ptrs[t] : cinfo.ac_huff_tbl_ptrs[t];
      if (!table) table = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&cinfo));
      for (long& f : freq) f = 0;
      for (const BandSymbols& band : bands) {
        const auto& counts = dc ? band.dc[static_cast<std::size_t>(t)] : band.ac[static_cast<std::size_t>(t)];
        for (std::size_t s = 0; s < counts.size(); ++s) freq[s] += counts[s];
      }
      jpeg_gen_optimal_table(&cinfo, table, freq);
    }
  }
}

}  // namespace velmora::image::jpeg_detail
