#include "image/jpeg_rows.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "image/jpeg_support.hpp"
#include "image/jpeg_symbols.hpp"

namespace velmora::image {

using jpeg_detail::ErrorManager;

// The coefficient arrays of a JPEG file, read with jpeg_read_coefficients, and the Huffman symbols of
// each band of MCU rows. The arrays live in the image pool of the decompress object that read them,
// which stays open (never finished) until destroyed.
struct JpegRows::Coefficients {
  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  jvirt_barray_ptr* arrays = nullptr;
  std::vector<jpeg_detail::BandSymbols> symbols;  // counted only for the picture kept, not for a band read

  static std::unique_ptr<Coefficients> read(const std::string& bytes, bool count) {
    auto coefficients = std::make_unique<Coefficients>();
    if (!coefficients->read_into(bytes, count)) throw std::runtime_error(std::string("jpeg: ") + coefficients->errors.message);
    return coefficients;
  }

  Coefficients() {
    cinfo.err = jpeg_detail::use_errors(errors);
    jpeg_create_decompress(&cinfo);
  }

  ~Coefficients() { jpeg_destroy_decompress(&cinfo); }

  // The height of a band of MCU rows, in pixel rows.
  int band_height() const { return cinfo.max_v_samp_factor * DCTSIZE; }

  // Block row `row` of component `ci`, to read or to write.
  JBLOCKROW block_row(int ci, int row, bool writable) {
    return (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[ci],
                                            static_cast<JDIMENSION>(row), 1, writable ? TRUE : FALSE)[0];
  }

  // Copies every block of `band`, the coefficients of the rows from MCU row `first_band` on, and counts
  // the symbols of its bands and of the band after it (whose first blocks are coded against its last).
  void take_band(Coefficients& band, int first_band) {
    if (!copy_band(band, first_band)) throw std::runtime_error("jpeg: the coefficients of a band do not fit");
  }

 private:
  int bands() const { return static_cast<int>((cinfo.image_height + band_height() - 1) / band_height()); }

  void count(int band) {
    symbols[static_cast<std::size_t>(band)] =
        jpeg_detail::count_band(cinfo, arrays, band, band > 0 ? &symbols[static_cast<std::size_t>(band - 1)] : nullptr);
  }

  bool read_into(const std::string& bytes, bool count_symbols) {
    if (setjmp(errors.jump)) return false;
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    arrays = jpeg_read_coefficients(&cinfo);
    if (count_symbols) {
      symbols.resize(static_cast<std::size_t>(bands()));
      for (int band = 0; band < bands(); ++band) count(band);
    }
    return true;
  }

  bool copy_band(Coefficients& band, int first_band) {
    if (setjmp(errors.jump)) return false;
    if (setjmp(band.errors.jump)) return false;
    if (band.cinfo.num_components != cinfo.num_components) return false;
    for (int ci = 0; ci < cinfo.num_components; ++ci) {
      const jpeg_component_info& component = band.cinfo.comp_info[ci];
      const int first_row = first_band * component.v_samp_factor;
      for (int row = 0; row < static_cast<int>(component.height_in_blocks); ++row) {
        std::memcpy(block_row(ci, first_row + row, true), band.block_row(ci, row, false),
                    component.width_in_blocks * sizeof(JBLOCK));
      }
    }
    const int band_rows = static_cast<int>((band.cinfo.image_height + band_height() - 1) / band_height());
    for (int b = first_band; b <= first_band + band_rows && b < bands(); ++b) count(b);
    return true;
  }
};

namespace {

// The file of a picture `width` x `height` with `channels` written from the coefficient arrays, with
// the optimal Huffman tables for `symbols`.
std::string write_coefficients(jvirt_barray_ptr* arrays, const std::vector<jpeg_detail::BandSymbols>& symbols,
                               int width, int height, int channels, int quality) {
  jpeg_compress_struct cinfo{};
  ErrorManager errors{};
  cinfo.err = jpeg_detail::use_errors(errors);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Nothing with a destructor lives between setjmp and a possible longjmp.
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    throw std::runtime_error(std::string("jpeg: ") + errors.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  jpeg_detail::set_parameters(cinfo, channels, quality);
  jpeg_detail::set_optimal_tables(cinfo, symbols);  // what optimize_coding would make, without its pass
  jpeg_write_coefficients(&cinfo, arrays);
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

}  // namespace

JpegRows::JpegRows() = default;
JpegRows::~JpegRows() = default;

std::string JpegRows::encode(const Image& picture, int quality) {
  kept_.reset();
  whole_.clear();
  width_ = height_ = channels_ = quality_ = 0;
  std::string bytes = encode_jpeg(picture, quality);
  whole_ = bytes;
  width_ = picture.width(), height_ = picture.height(), channels_ = picture.channels(), quality_ = quality;
  return bytes;
}

std::string JpegRows::encode(const Image& picture, int quality, const std::vector<RowSpan>& changed) {
  const bool same = picture.width() == width_ && picture.height() == height_ && picture.channels() == channels_ &&
                    quality == quality_ && !picture.empty();
  if (!same) return encode(picture, quality);
  try {
    if (!kept_) kept_ = Coefficients::read(whole_, true);
    // Which bands of MCU rows the changes reach.
    const int band = kept_->band_height(), bands = (height_ + band - 1) / band;
    std::vector<bool> reached(static_cast<std::size_t>(bands), false);
    for (const RowSpan& span : changed) {
      const int top = std::max(span.top, 0), bottom = std::min(span.bottom, height_);
      for (int b = top / band; top < bottom && b <= (bottom - 1) / band; ++b) reached[static_cast<std::size_t>(b)] = true;
    }
    if (std::all_of(reached.begin(), reached.end(), [](bool r) { return r; })) return encode(picture, quality);
    // Each run of reached bands is encoded on its own, as a picture of its rows, and read back: the
    // same coefficients as the whole picture's, since the encoder works on whole MCU rows and pads
    // the last one from the picture's last rows either way.
    for (int first = 0; first < bands;) {
      if (!reached[static_cast<std::size_t>(first)]) {
        ++first;
        continue;
      }
      int end = first;
      while (end < bands && reached[static_cast<std::size_t>(end)]) ++end;
      const std::string rows = jpeg_detail::compress_rows(picture, first * band, std::min(end * band, height_), quality, false);
      kept_->take_band(*Coefficients::read(rows, false), first);
      first = end;
    }
    std::string bytes = write_coefficients(kept_->arrays, kept_->symbols, width_, height_, channels_, quality_);
    whole_.clear();  // the coefficients are now the only copy of the picture kept
    return bytes;
  } catch (...) {
    // Half-updated coefficients must never be the base of a later frame.
    kept_.reset();
    whole_.clear();
    width_ = height_ = channels_ = quality_ = 0;
    throw;
  }
}

}  // namespace velmora::image
