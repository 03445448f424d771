#include "image/jpeg_symbols.hpp"

#include <cstdlib>

// Part of libjpeg's exported interface (its optimize_coding pass uses it), declared only in an internal header.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace velmora::image::jpeg_detail {
namespace {

// The zigzag order: the natural-order index of each coefficient in the order it is coded.
constexpr int ZIGZAG[DCTSIZE2] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

int bit_count(int value) {
  int bits = 0;
  for (value = std::abs(value); value != 0; value >>= 1) ++bits;
  return bits;
}

// The symbols of one block coded after a block with DC value `last_dc`.
void count_block(const JBLOCK& block, int last_dc, std::array<long, 257>& dc, std::array<long, 257>& ac) {
  ++dc[static_cast<std::size_t>(bit_count(block[0] - last_dc))];
  int run = 0;
  for (int k = 1; k < DCTSIZE2; ++k) {
    const int value = block[ZIGZAG[k]];
    if (value == 0) {
      ++run;
      continue;
    }
    for (; run > 15; run -= 16) ++ac[0xF0];
    ++ac[static_cast<std::size_t>((run << 4) + bit_count(value))];
    run = 0;
  }
  if (run > 0) ++ac[0];  // end of block
}

}  // namespace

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

void set_optimal_tables(jpeg_compress_struct& cinfo, const std::vector<BandSymbols>& bands) {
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
