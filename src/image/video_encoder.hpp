#pragma once
// One live screen's video: RGB pictures in, VP8 or VP9 frames out, tuned for screen content and
// real-time (no frames held back, none dropped inside the encoder).
#include <cstdint>
#include <memory>
#include <string>

#include "image/image.hpp"

namespace velmora::image {

enum class VideoCodec { vp8, vp9 };

struct VideoFrame {
  std::string data;  // the frame as the encoder wrote it
  bool key = false;
};

class VideoEncoder {
 public:
  // A stream of `width` x `height` pictures at `kbps` kilobits per second. Throws std::runtime_error when
  // libvpx refuses the settings.
  VideoEncoder(VideoCodec codec, int width, int height, int kbps);
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // Encodes `picture` (RGB, the stream's size) shown `duration_us` after the previous one: the rate
  // control spends about kbps x duration on it. `key` forces a key frame; `refresh` encodes this frame
  // at a low quantizer whatever the bitrate, to sharpen a picture that stopped changing. Throws
  // std::runtime_error when the encoder fails.
  VideoFrame encode(const Image& picture, std::int64_t duration_us, bool key = false, bool refresh = false);
  // The target bitrate from the next frame on.
  void set_bitrate(int kbps);

  VideoCodec codec() const { return codec_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int bitrate() const { return kbps_; }

  struct Codec;

 private:
  VideoCodec codec_;
  int width_, height_, kbps_;
  std::int64_t pts_ = 0;  // microseconds
  std::unique_ptr<Codec> state_;
};

// RGB -> I420 with BT.601's studio range, as decoders assume for a stream that names no colour space.
// The planes are `width` x `height` and their halves rounded up; strides as given.
void rgb_to_i420(const Image& picture, std::uint8_t* y, int y_stride, std::uint8_t* u, int u_stride, std::uint8_t* v,
                 int v_stride);

}  // namespace velmora::image
