// The video encoder against libvpx's own decoder: sizes, key frames, and a still picture sharpened to
// near-lossless by one refresh frame.
#include <gtest/gtest.h>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "image/video_encoder.hpp"
#include "util/files.hpp"

namespace velmora::image {
namespace {

// Decodes one stream's frames into RGB (BT.601's studio range, as the encoder wrote it).
class Decoder {
 public:
  // The checks here are EXPECT and not ASSERT, because a fatal gtest assertion returns from the
  // enclosing function and cannot stand in a constructor.
  explicit Decoder(VideoCodec codec) {
    vpx_codec_dec_cfg_t config{};
    config.threads = 1;
    EXPECT_EQ(vpx_codec_dec_init(&context_, codec == VideoCodec::vp9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx(), &config, 0),
              VPX_CODEC_OK);
  }
  ~Decoder() { vpx_codec_destroy(&context_); }

  // Takes one compressed frame and returns the first picture it yields, or a default Image when
  // none comes out. Frames must arrive in stream order on the same Decoder, since a frame that is
  // not a key frame builds on references held in context_.
  Image decode(const std::string& frame) {
    EXPECT_EQ(vpx_codec_decode(&context_, reinterpret_cast<const std::uint8_t*>(frame.data()),
                               static_cast<unsigned>(frame.size()), nullptr, 0),
              VPX_CODEC_OK);
    vpx_codec_iter_t iter = nullptr;
    // The planes belong to the codec context and last only until its next decode call, so the
    // pixels are converted into an Image of our own.
    const vpx_image_t* planes = vpx_codec_get_frame(&context_, &iter);
    if (!planes) return Image();
    Image rgb(static_cast<int>(planes->d_w), static_cast<int>(planes->d_h));
    for (int y = 0; y < rgb.height(); ++y) {
      for (int x = 0; x < rgb.width(); ++x) {
        const int c = planes->planes[0][y * planes->stride[0] + x] - 16;
        // One chroma sample serves a block of 2 x 2 pixels, hence the halved coordinates. Rows are
        // stepped by stride, which may exceed the visible width.
        const int d = planes->planes[1][(y / 2) * planes->stride[1] + x / 2] - 128;
        const int e = planes->planes[2][(y / 2) * planes->stride[2] + x / 2] - 128;
        std::uint8_t* out = rgb.pixel(x, y);
        // Fixed point with 8 fraction bits; 128 rounds to the nearest. Luma 235 with neutral
        // chroma gives c = 219, and (298 * 219 + 128) >> 8 = 255. The clamp catches combinations
        // outside RGB's range, which would wrap in the cast.
        out[0] = static_cast<std::uint8_t>(std::clamp((298 * c + 409 * e + 128) >> 8, 0, 255));
        out[1] = static_cast<std::uint8_t>(std::clamp((298 * c - 100 * d - 208 * e + 128) >> 8, 0, 255));
        out[2] = static_cast<std::uint8_t>(std::clamp((298 * c + 516 * d + 128) >> 8, 0, 255));
      }
    }
    return rgb;
  }

 private:
  vpx_codec_ctx_t context_{};
};

// The mean absolute difference per channel (of 255).
double mean_difference(const Image& a, const Image& b) {
  double sum = 0;
  const std::size_t bytes = a.stride() * static_cast<std::size_t>(a.height());
  // The bytes promote to int before the subtraction, so a negative difference survives until abs.
  // The count comes from a alone, so b must have the same size and channels.
  for (std::size_t i = 0; i < bytes; ++i) sum += std::abs(a.data()[i] - b.data()[i]);
  return sum / static_cast<double>(bytes);
}

TEST(VideoEncoder, KeyFramesAndAStillPictureSharpenedToNearLossless) {
  const Image text = decode_png(read_file(std::string(VELMORA_IMAGE_FIXTURES) + "/xterm_screenshot.png"));
  struct Case {
    VideoCodec codec;
    const char* name;
  };
  for (const Case& c : {Case{VideoCodec::vp9, "VP9"}, Case{VideoCodec::vp8, "VP8"}}) {
    SCOPED_TRACE(c.name);
    // 640 x 360 at the bitrate a quarter of 1280 x 720 gets.
    VideoEncoder encoder(c.codec, text.width(), text.height(), 300);
    Decoder decoder(c.codec);
    constexpr std::int64_t FRAME = 66'667;  // microseconds: 15 frames per second

    const VideoFrame first = encoder.encode(text, FRAME);
    ASSERT_TRUE(first.key);
    const Image shown = decoder.decode(first.data);
    ASSERT_EQ(shown.width(), text.width());
    ASSERT_EQ(shown.height(), text.height());

    const VideoFrame same = encoder.encode(text, FRAME);
    EXPECT_FALSE(same.key);
    EXPECT_LT(same.data.size(), first.data.size() / 4) << "an unchanged picture costs next to nothing";
    // Its picture is not needed, but the decoder must still see this frame to stay in step with
    // the encoder before the refresh.
    decoder.decode(same.data);

    // The last argument asks for the refresh. VP8 is expected to answer with a key frame and VP9
    // with an ordinary one.
    const VideoFrame refresh = encoder.encode(text, FRAME, false, true);
    EXPECT_EQ(refresh.key, c.codec == VideoCodec::vp8);
    const double before = mean_difference(shown, text), after = mean_difference(decoder.decode(refresh.data), text);
    EXPECT_LE(after, 2.0) << "before the refresh " << before;

    // Back at the ordinary quantizers, a forced key frame restarts the stream for a new decoder.
    encoder.set_bitrate(200);
    const VideoFrame key = encoder.encode(text, FRAME, true);
    EXPECT_TRUE(key.key);
    // A new decoder holds no references, so it can only start from a key frame.
    Decoder fresh(c.codec);
    EXPECT_EQ(fresh.decode(key.data).width(), text.width());
    std::printf("%s: key %zu B (MAD %.2f), unchanged %zu B, refresh %zu B (MAD %.2f), key at 200 kbit/s %zu B\n", c.name,
                first.data.size(), before, same.data.size(), refresh.data.size(), after, key.data.size());
  }
}

}  // namespace
}  // namespace velmora::image
