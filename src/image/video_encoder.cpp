/*
 * Encodes a live sequence of RGB pictures with libvpx, one picture in and one frame out per call.
 * Each picture is converted to I420 in a buffer allocated once, encoded at a running microsecond
 * timestamp, and the resulting packets are copied into the returned frame. The settings stay in
 * the codec state, and a bitrate change or a refresh edits them there and hands the whole set to
 * libvpx again. The buffer, settings and timestamp are shared between calls without a lock, so
 * calls on one encoder must not overlap.
 */
#include "image/video_encoder.hpp"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <stdexcept>

namespace velmora::image {

namespace {
// Quantizers (0..63): the range of ordinary frames, and the one a refresh frame is held to.
constexpr unsigned MIN_Q = 2, MAX_Q = 52, REFRESH_Q = 4;
constexpr int THREADS = 2;

// Turns a libvpx status into an exception. `codec` may be null for calls made before a context
// exists; otherwise the library's own detail is added when it has one.
void check(vpx_codec_err_t status, vpx_codec_ctx_t* codec, const char* what) {
  if (status == VPX_CODEC_OK) return;
  std::string detail = codec && codec->err_detail ? std::string(": ") + codec->err_detail : "";
  throw std::runtime_error(std::string("video encoder: ") + what + ": " + vpx_codec_err_to_string(status) + detail);
}

std::uint8_t clamp_byte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }
}  // namespace

void rgb_to_i420(const Image& picture, std::uint8_t* y_plane, int y_stride, std::uint8_t* u_plane, int u_stride,
                 std::uint8_t* v_plane, int v_stride) {
  const int width = picture.width(), height = picture.height();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* rgb = picture.row(y);
    std::uint8_t* out = y_plane + static_cast<std::ptrdiff_t>(y) * y_stride;
    // Weights are in 1/256, with 128 added for rounding. White gives (56100 + 128) >> 8 = 219,
    // plus 16 = 235; black gives 16.
    for (int x = 0; x < width; ++x, rgb += 3) out[x] = clamp_byte(((66 * rgb[0] + 129 * rgb[1] + 25 * rgb[2] + 128) >> 8) + 16);
  }
  // Chroma of each 2 x 2 block from its mean colour; the last row and column repeat at odd sizes.
  for (int y = 0; y < (height + 1) / 2; ++y) {
    const std::uint8_t* top = picture.row(2 * y);
    // At height 5 the last chroma row has y = 2 and reads row 4 twice, since row 5 does not exist.
    const std::uint8_t* bottom = picture.row(std::min(2 * y + 1, height - 1));
    std::uint8_t* u_out = u_plane + static_cast<std::ptrdiff_t>(y) * u_stride;
    std::uint8_t* v_out = v_plane + static_cast<std::ptrdiff_t>(y) * v_stride;
    for (int x = 0; x < (width + 1) / 2; ++x) {
      // Byte offsets of the block's two columns, three bytes a pixel. At width 5 and x = 2 both
      // are 12, so the last column counts twice.
      const int left = 6 * x, right = 3 * std::min(2 * x + 1, width - 1);
      int sum[3];
      for (int c = 0; c < 3; ++c) sum[c] = top[left + c] + top[right + c] + bottom[left + c] + bottom[right + c];
      const int r = sum[0], g = sum[1], b = sum[2];  // four times the mean
      // The sums are four times the mean, hence a shift by 10 instead of 8 and 512 for rounding.
      // Pure blue has b = 1020: (114240 + 512) >> 10 = 112, plus 128 = 240. The weights add up to
      // zero, so greys give 128.
      u_out[x] = clamp_byte(((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128);
      v_out[x] = clamp_byte(((112 * r - 94 * g - 18 * b + 512) >> 10) + 128);
    }
  }
}

struct VideoEncoder::Codec {
  vpx_codec_ctx_t context{};
  vpx_codec_enc_cfg_t config{};
  vpx_image_t picture{};
  // Tell the destructor which parts exist. When the constructor throws halfway, state_ is already
  // built and its destructor releases just what was obtained.
  bool open = false, allocated = false;

  ~Codec() {
    if (allocated) vpx_img_free(&picture);
    if (open) vpx_codec_destroy(&context);
  }
};

VideoEncoder::VideoEncoder(VideoCodec codec, int width, int height, int kbps)
    : codec_(codec), width_(width), height_(height), kbps_(std::max(kbps, 1)), state_(std::make_unique<Codec>()) {
  vpx_codec_iface_t* iface = codec == VideoCodec::vp9 ? vpx_codec_vp9_cx() : vpx_codec_vp8_cx();
  vpx_codec_enc_cfg_t& config = state_->config;
  check(vpx_codec_enc_config_default(iface, &config, 0), nullptr, "default settings");
  config.g_w = static_cast<unsigned>(width);
  config.g_h = static_cast<unsigned>(height);
  // One tick is a microsecond, so durations go to the encoder unconverted.
  config.g_timebase = {1, 1000000};
  config.g_threads = THREADS;
  // With no lookahead, a picture's frame comes out of the same call that put it in.
  config.g_lag_in_frames = 0;
  config.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
  config.g_pass = VPX_RC_ONE_PASS;
  config.rc_end_usage = VPX_CBR;
  config.rc_target_bitrate = static_cast<unsigned>(kbps_);
  config.rc_min_quantizer = MIN_Q;
  config.rc_max_quantizer = MAX_Q;
  config.rc_dropframe_thresh = 0;  // the stream drops frames at the source, never the encoder
  config.rc_resize_allowed = 0;
  config.rc_undershoot_pct = 50;
  config.rc_overshoot_pct = 50;
  // Buffer sizes are in milliseconds at the target bitrate: at 2000 kbps, 1000 stands for 2000
  // kilobits, and the buffer starts half full.
  config.rc_buf_sz = 1000;
  config.rc_buf_initial_sz = 500;
  config.rc_buf_optimal_sz = 600;
  config.kf_mode = VPX_KF_DISABLED;  // key frames only when asked for
  vpx_codec_ctx_t* context = &state_->context;
  check(vpx_codec_enc_init(context, iface, &config, 0), context, "init");
  state_->open = true;
  if (codec == VideoCodec::vp9) {
    // Higher values trade compression for speed.
    check(vpx_codec_control(context, VP8E_SET_CPUUSED, 8), context, "speed");
    check(vpx_codec_control(context, VP9E_SET_TUNE_CONTENT, VP9E_CONTENT_SCREEN), context, "screen content");
    check(vpx_codec_control(context, VP9E_SET_ROW_MT, 1), context, "row threads");
    // The value is a base-2 logarithm: 1 asks for two tile columns, one for each of the THREADS.
    check(vpx_codec_control(context, VP9E_SET_TILE_COLUMNS, 1), context, "tiles");
    // Cyclic refresh: blocks that stopped changing get better by turns.
    check(vpx_codec_control(context, VP9E_SET_AQ_MODE, 3), context, "adaptive quantization");
  } else {
    check(vpx_codec_control(context, VP8E_SET_CPUUSED, 12), context, "speed");
    check(vpx_codec_control(context, VP8E_SET_SCREEN_CONTENT_MODE, 1), context, "screen content");
    check(vpx_codec_control(context, VP8E_SET_NOISE_SENSITIVITY, 0), context, "noise reduction");
  }
  // A percentage of the average frame's size: at 1200 kbps and 30 frames a second a frame averages
  // 40 kilobits, so a key frame may take about 240.
  check(vpx_codec_control(context, VP8E_SET_MAX_INTRA_BITRATE_PCT, 600), context, "key frame size");
  // Rows are aligned to 32 bytes and may be longer than the picture is wide, so encode() passes on
  // the strides libvpx chose.
  if (!vpx_img_alloc(&state_->picture, VPX_IMG_FMT_I420, static_cast<unsigned>(width), static_cast<unsigned>(height), 32))
    throw std::runtime_error("video encoder: no memory for the picture");
  state_->allocated = true;
}

VideoEncoder::~VideoEncoder() = default;

void VideoEncoder::set_bitrate(int kbps) {
  kbps = std::max(kbps, 1);
  if (kbps == kbps_) return;
  kbps_ = kbps;
  // Changed in the kept settings, so that a later refresh, which sends them all again, carries the
  // new bitrate too.
  state_->config.rc_target_bitrate = static_cast<unsigned>(kbps);
  check(vpx_codec_enc_config_set(&state_->context, &state_->config), &state_->context, "bitrate");
}

VideoFrame VideoEncoder::encode(const Image& picture, std::int64_t duration_us, bool key, bool refresh) {
  // The planes were allocated for one size and the conversion reads three bytes a pixel; another
  // shape would run past a buffer.
  if (picture.width() != width_ || picture.height() != height_ || picture.channels() != 3)
    throw std::invalid_argument("video encoder: the picture is not of the stream's size");
  vpx_image_t& planes = state_->picture;
  rgb_to_i420(picture, planes.planes[VPX_PLANE_Y], planes.stride[VPX_PLANE_Y], planes.planes[VPX_PLANE_U],
              planes.stride[VPX_PLANE_U], planes.planes[VPX_PLANE_V], planes.stride[VPX_PLANE_V]);
  vpx_codec_ctx_t* context = &state_->context;
  vpx_codec_enc_cfg_t& config = state_->config;
  if (refresh) {
    // Equal limits leave the rate control no room to raise the quantizer.
    config.rc_min_quantizer = config.rc_max_quantizer = REFRESH_Q;
    check(vpx_codec_enc_config_set(context, &config), context, "refresh quantizer");
  }
  // At least one tick, because libvpx needs rising timestamps: durations of 33000 and 0 move pts_
  // to 33000 and then 33001.
  const unsigned long duration = static_cast<unsigned long>(std::max<std::int64_t>(duration_us, 1));
  // VP8's real-time modes skip the blocks that did not change whatever the quantizer: its refresh is a
  // key frame.
  const bool whole = key || (refresh && codec_ == VideoCodec::vp8);
  // The status is kept and checked only after the ordinary quantizer range is back, so a failed
  // refresh does not leave later frames pinned to REFRESH_Q.
  const vpx_codec_err_t status =
      vpx_codec_encode(context, &planes, pts_, duration, whole ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME);
  pts_ += static_cast<std::int64_t>(duration);
  if (refresh) {
    config.rc_min_quantizer = MIN_Q;
    config.rc_max_quantizer = MAX_Q;
    check(vpx_codec_enc_config_set(context, &config), context, "quantizer");
  }
  check(status, context, "encode");
  VideoFrame frame;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(context, &iter)) {
    if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    // The packet's memory belongs to the encoder, so the bytes are copied. If no frame packet
    // comes, the result has empty data and `key` false.
    frame.data.append(static_cast<const char*>(packet->data.frame.buf), packet->data.frame.sz);
    frame.key = frame.key || (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
  }
  return frame;
}

}  // namespace velmora::image
