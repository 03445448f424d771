#pragma once
// The Huffman symbol counts of a baseline scan, kept per band of MCU rows, and the optimal tables made
// from them: libjpeg's statistics pass, done again only for the bands that changed.
#include <array>
#include <cstdint>
#include <span>

#include <jpeglib.h>

namespace velmora::image::jpeg_detail {

// How often each DC and AC symbol of each table occurs in one band, and the DC values the band ends on
// (the next band's blocks are coded as differences from them).
struct BandSymbols {
  std::array<std::array<long, 257>, NUM_HUFF_TBLS> dc{}, ac{};
  std::array<int, MAX_COMPONENTS> last_dc{};
};

// Which AC coefficients of `block` are not zero, bit k for zigzag position k (bit 0, the DC, is never
// set): with AVX-512 where the processor has it, else, or when `plain`, with a plain loop.
std::uint64_t nonzero_ac(const JBLOCK& block, bool plain = false);

// Counts band `band` of the single interleaved scan of the coefficients `cinfo` read into `arrays`,
// starting from the DC values `before` ends on (nullptr for the first band), with the dummy blocks
// that pad the right and bottom edges coded as libjpeg codes them.
BandSymbols count_band(jpeg_decompress_struct& cinfo, jvirt_barray_ptr* arrays, int band, const BandSymbols* before);

// Counts the symbols of the statistics pass of `cinfo`, a baseline encode with optimize_coding whose
// jpeg_start_compress has just begun that pass, into `symbols` instead of libjpeg's own counting: the
// same counts and tables, found by skipping the zero coefficients. `symbols` must live until
// jpeg_finish_compress; cinfo.client_data points to it until then. Other encodes are left as they are.
void count_first_pass(jpeg_compress_struct& cinfo, BandSymbols& symbols);

// Gives `cinfo` the optimal Huffman tables for the symbols of all `bands`, the ones libjpeg's
// optimize_coding would make.
void set_optimal_tables(jpeg_compress_struct& cinfo, std::span<const BandSymbols> bands);

}  // namespace velmora::image::jpeg_detail
