// The screen-frame path beside its peers, in one run on the same 1920 x 1080 desktop picture:
//   frame       scale to 1280 wide (Lanczos) + JPEG quality 55 with optimised tables + MD5, as the live
//               screen stream makes its frames;
//   screenshot  the same with the coordinate grid, its labels and the pointer marker, JPEG quality 70,
//               as the screenshot tool does after its capture;
//   line frame  the live screen's next frame after one line of text changed: the scaled rows it reaches
//               made again, the JPEG's MCU rows they reach encoded again, the file written, MD5;
//   video       the scaled 1280 x 720 picture scrolled by 8 rows each frame, one VP9 or VP8 frame each
//               (RGB to I420 included) at the live screen's settings and its bitrate cap, 1200 kbit/s.
// Peers: Pillow (LANCZOS resize, the same JPEG settings, the grid drawn through an RGBA overlay) and
// ffmpeg (swscale Lanczos + its MJPEG encoder with optimal Huffman tables, one thread, MD5 of every
// frame; the grid as drawbox/drawtext filters, the marker's ring left out).
//
//   screen_bench [rounds=40] [ffmpeg frames=40]
//
// The picture is drawn here (wallpaper, windows with text, a photo-like area) and written as PNG and
// raw RGB into a temporary folder for the peers. Figures are medians of processor time (user time for
// ffmpeg) in milliseconds per frame, which the other work on a shared machine disturbs far less than
// wall-clock time.
//
// The Windows build (run under Wine: make bench-windows) measures ours only: the peers are the host's
// programs, measured by the x11 run. Windows counts a process's time in ticks of 10-16 ms, longer than
// a frame, so there the figure is the processor time of all rounds over their number.
#include <openssl/evp.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "desktop/screen.hpp"
#include "image/image.hpp"
#include "image/jpeg_rows.hpp"
#include "image/resize.hpp"
#include "image/text.hpp"
#include "image/video_encoder.hpp"
#include "platform/process.hpp"
#include "util/files.hpp"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int WIDTH = 1920, HEIGHT = 1080, TARGET = 1280;
constexpr platform::Point POINTER{960, 540};

std::string md5_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  std::string hex;
  char part[3];
  for (unsigned i = 0; i < size; ++i) std::snprintf(part, sizeof part, "%02x", digest[i]), hex += part;
  return hex;
}

// A desktop as the stream sees it: a gradient wallpaper with a little grain, five windows with title
// bars and lines of text, and a photo-like area of smooth noise.
image::Image make_desktop() {
  image::Image desk(WIDTH, HEIGHT);
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int y = 0; y < HEIGHT; ++y) {
    for (int x = 0; x < WIDTH; ++x) {
      std::uint8_t* p = desk.pixel(x, y);
      const int grain = static_cast<int>(next() % 7) - 3;
      p[0] = static_cast<std::uint8_t>(20 + y / 12 + grain), p[1] = static_cast<std::uint8_t>(50 + x / 30 + grain);
      p[2] = static_cast<std::uint8_t>(110 + (x + y) / 40);
    }
  }
  const auto font = image::Font::standard(13);
  const char* words[] = {"velmora", "screen", "frame", "window", "Lanczos", "quality", "pointer", "grid", "1280", "label"};
  for (int w = 0; w < 5; ++w) {
    const int x0 = 60 + w * 330, y0 = 80 + w * 140;
    image::fill_rect(desk, x0 + 6, y0 + 6, x0 + 706, y0 + 506, {0, 0, 0, 70});
    image::fill_rect(desk, x0, y0, x0 + 700, y0 + 500, {246, 246, 246, 255});
    image::fill_rect(desk, x0, y0, x0 + 700, y0 + 30, {45, 90, 165, 255});
    image::draw_text(desk, x0 + 10, y0 + 8, "Document " + std::to_string(w + 1) + " - Editor", *font, {255, 255, 255, 255});
    for (int line = 0; line < 28; ++line) {
      std::string text;
      for (int k = 0; k < 9; ++k) text += std::string(words[next() % 10]) + (k % 3 == 2 ? ", " : " ");
      image::draw_text(desk, x0 + 12, y0 + 40 + line * 16, text, *font, {25, 25, 25, 255});
    }
  }
  for (int y = 700; y < 1040; ++y) {  // the photo
    for (int x = 1400; x < 1880; ++x) {
      std::uint8_t* p = desk.pixel(x, y);
      const int n = static_cast<int>(next() % 24);
      p[0] = static_cast<std::uint8_t>(120 + (x - 1400) / 6 + n), p[1] = static_cast<std::uint8_t>(90 + (y - 700) / 5 + n);
      p[2] = static_cast<std::uint8_t>(60 + n * 2);
    }
  }
  return desk;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

#ifdef _WIN32
constexpr bool HOST_PEERS = false;
constexpr const char* ROUND_FIGURE = "mean processor time";

// The processor time of this process (user and kernel) in milliseconds; std::clock is wall-clock time
// in Windows' C runtime.
double process_ms() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto ticks = [](FILETIME t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e4;  // 100 ns units
}

// Processor milliseconds of `fn` per round over `rounds`, after one warm-up call.
double time_ms(int rounds, const std::function<void()>& fn) {
  fn();
  const double start = process_ms();
  for (int i = 0; i < rounds; ++i) fn();
  return (process_ms() - start) / rounds;
}
#else
constexpr bool HOST_PEERS = true;
constexpr const char* ROUND_FIGURE = "medians of processor time";

// Median processor milliseconds of `fn` over `rounds`, after one warm-up call.
double time_ms(int rounds, const std::function<void()>& fn) {
  fn();
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const std::clock_t start = std::clock();
    fn();
    times.push_back(static_cast<double>(std::clock() - start) * 1000.0 / CLOCKS_PER_SEC);
  }
  return median(times);
}
#endif

// The standard output of a program; its error output too when `err` is given.
std::string run(const std::vector<std::string>& argv, std::string* err = nullptr) {
  auto child = platform::Process::start({.argv = argv, .capture_stderr = err != nullptr});
  std::string out;
  child.read_to_end(&out, err, Clock::time_point::max());
  child.wait(Clock::time_point::max());
  return out;
}

// The user time that ffmpeg's -benchmark reports, in milliseconds.
double ffmpeg_user_ms(const std::vector<std::string>& argv) {
  std::string err;
  run(argv, &err);
  const std::size_t at = err.find("bench: utime=");
  if (at == std::string::npos) throw std::runtime_error("ffmpeg failed: " + err);
  return std::stod(err.substr(at + 13)) * 1000.0;
}

// The grid and marker of the screenshot as ffmpeg filters on the scaled picture.
std::string ffmpeg_grid_filters(const std::string& font_file) {
  const double scale = static_cast<double>(TARGET) / WIDTH;
  std::ostringstream f;
  f << "scale=" << TARGET << ":720:flags=lanczos,format=yuvj420p";
  auto box = [&f](int x, int y, int w, int h, const char* colour) {
    f << ",drawbox=x=" << x << ":y=" << y << ":w=" << w << ":h=" << h << ":color=" << colour << ":t=fill";
  };
  auto text = [&f, &font_file](int x, int y, int label) {
    f << ",drawtext=fontfile=" << font_file << ":text=" << label << ":x=" << x << ":y=" << y
      << ":fontsize=12:fontcolor=0xC80000";
  };
  for (int gx = 100; gx < WIDTH; gx += 100) {
    const int px = static_cast<int>(gx * scale), chars = static_cast<int>(std::to_string(gx).size());
    box(px, 0, 1, 720, "0xFF2828@0.235");
    box(px + 1, 0, 7 * chars + 3, 14, "white@0.745");
    text(px + 2, 0, gx);
  }
  for (int gy = 100; gy < HEIGHT; gy += 100) {
    const int py = static_cast<int>(gy * scale), chars = static_cast<int>(std::to_string(gy).size());
    box(0, py, TARGET, 1, "0xFF2828@0.235");
    box(0, py + 1, 7 * chars + 4, 14, "white@0.745");
    text(1, py + 1, gy);
  }
  const int cx = static_cast<int>(POINTER.x * scale), cy = static_cast<int>(POINTER.y * scale);
  box(cx - 10, cy, 21, 1, "0x008CFF");
  box(cx, cy - 10, 1, 21, "0x008CFF");
  return f.str();
}

// ffmpeg's milliseconds per frame: the user time of 1 + n frames less that of 1 frame, over n; the
// median of three such pairs. Also the size of one frame's JPEG.
std::pair<double, std::size_t> ffmpeg_ms(const fs::path& raw, const fs::path& filter_script, int quality_scale, int frames) {
  auto args = [&](int count, const std::string& muxer, const std::string& output) {
    return std::vector<std::string>{"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "info", "-benchmark", "-nostdin", "-threads", "1", "-filter_threads", "1",
                                    "-stream_loop", std::to_string(count - 1), "-f", "rawvideo", "-pix_fmt", "rgb24",
                                    "-s", std::to_string(WIDTH) + "x" + std::to_string(HEIGHT), "-i", raw.string(),
                                    "-filter_script:v", filter_script.string(), "-c:v", "mjpeg", "-q:v",
                                    std::to_string(quality_scale), "-huffman", "optimal", "-threads", "1", "-f", muxer, output};
  };
  std::vector<double> per_frame;
  for (int pass = 0; pass < 3; ++pass) {
    const double one = ffmpeg_user_ms(args(1, "framemd5", "-"));
    const double many = ffmpeg_user_ms(args(1 + frames, "framemd5", "-"));
    per_frame.push_back((many - one) / frames);
  }
  const std::string jpeg = run(args(1, "image2pipe", "-"));
  return {median(per_frame), jpeg.size()};
}

struct Figures {
  double ms = 0;
  std::size_t bytes = 0;
};

struct Peers {
  Figures pillow_frame, pillow_shot, ffmpeg_frame, ffmpeg_shot;
};

// Pillow's and ffmpeg's figures on the same picture; none in the Windows build.
std::optional<Peers> measure_peers(const fs::path& folder, const fs::path& png, const fs::path& raw, int rounds,
                                   int frames) {
  if (!HOST_PEERS) return std::nullopt;
  Peers peers;
  std::istringstream pillow(run({"/usr/bin/python3", VELMORA_PILLOW_PEER, png.string(), std::to_string(rounds),
                                 std::to_string(POINTER.x), std::to_string(POINTER.y)}));
  std::string label;
  pillow >> label >> peers.pillow_frame.ms >> peers.pillow_frame.bytes >> label >> peers.pillow_shot.ms >>
      peers.pillow_shot.bytes;

  // ffmpeg: MJPEG's quantiser scale has no quality 55 or 70; -q:v 7 and 5 give files of about the same
  // size as ours (printed below).
  const fs::path frame_filters = folder / "frame.filters", grid_filters = folder / "grid.filters";
  write_file_atomic(frame_filters, "scale=1280:720:flags=lanczos,format=yuvj420p");
  write_file_atomic(grid_filters, ffmpeg_grid_filters(image::Font::standard(12)->source()));
  std::tie(peers.ffmpeg_frame.ms, peers.ffmpeg_frame.bytes) = ffmpeg_ms(raw, frame_filters, 7, frames);
  std::tie(peers.ffmpeg_shot.ms, peers.ffmpeg_shot.bytes) = ffmpeg_ms(raw, grid_filters, 5, frames);
  return peers;
}

void print_row(const char* name, Figures peer, double ours) {
  std::printf("  %-28s %9.2f ms %9zu bytes   ours is %.2fx faster\n", name, peer.ms, peer.bytes, peer.ms / ours);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 40;
  const fs::path folder = fs::temp_directory_path() / "velmora-screen-bench";
  fs::create_directories(folder);
  const image::Image desktop = make_desktop();
  const fs::path png = folder / "desktop.png", raw = folder / "desktop.rgb";
  write_file_atomic(png, image::encode_png(desktop));
  write_file_atomic(raw, std::string(reinterpret_cast<const char*>(desktop.data()), desktop.stride() * HEIGHT));

  // Ours.
  std::string frame_jpeg, shot_jpeg;
  const double frame_ms = time_ms(rounds, [&] {
    const image::Image small = image::resize_lanczos(desktop, TARGET, 720);
    frame_jpeg = image::encode_jpeg(small, 55);
    md5_hex(frame_jpeg);
  });
  const double shot_ms = time_ms(rounds, [&] {
    const desktop::Screenshot shot = desktop::compose_screenshot({desktop, {0, 0, WIDTH, HEIGHT}}, TARGET, true, POINTER);
    shot_jpeg = image::encode_jpeg(shot.picture, 70);
    md5_hex(shot_jpeg);
  });
  const double resize_ms = time_ms(rounds, [&] { image::resize_lanczos(desktop, TARGET, 720); });
  const image::Image small = image::resize_lanczos(desktop, TARGET, 720);
  const double jpeg_ms = time_ms(rounds, [&] { image::encode_jpeg(small, 55); });
  write_file_atomic(folder / "ours-screenshot.jpg", shot_jpeg);

  // One line of text in the first window, written anew each round with other words, as a terminal does.
  image::Image live = desktop;
  image::Image live_small = image::resize_lanczos(live, TARGET, 720);
  image::JpegRows live_jpeg;
  live_jpeg.encode(live_small, 55);
  const auto line_font = image::Font::standard(13);
  const int line_top = 80 + 40 + 27 * 16, line_bottom = line_top + 16;
  int line_round = 0;
  std::string line_frame;
  const double line_ms = time_ms(rounds, [&] {
    image::fill_rect(live, 72, line_top, 759, line_bottom - 1, {246, 246, 246, 255});
    image::draw_text(live, 72, line_top, "$ echo line " + std::to_string(++line_round), *line_font, {25, 25, 25, 255});
    const auto [first, last] = image::resize_lanczos_rows(live, live_small, line_top, line_bottom);
    line_frame = live_jpeg.encode(live_small, 55, {{first, last}});
    md5_hex(line_frame);
  });
  if (line_frame != image::encode_jpeg(live_small, 55)) throw std::runtime_error("the line frame differs from a whole encode");

  // A page scrolled by 8 rows each frame, back and forth, encoded as the live screen's video.
  image::Image scrolled = small;
  for (int y = 0; y < scrolled.height(); ++y)
    std::copy_n(small.row((y + 8) % small.height()), small.stride(), scrolled.row(y));
  struct Video {
    const char* name;
    image::VideoCodec codec;
    double ms = 0;
    double bytes = 0;
  };
  std::vector<Video> videos = {{"VP9", image::VideoCodec::vp9}, {"VP8", image::VideoCodec::vp8}};
  for (Video& video : videos) {
    image::VideoEncoder encoder(video.codec, small.width(), small.height(), 1200);
    encoder.encode(small, 66'667);  // the key frame
    int round = 0;
    std::size_t bytes = 0;
    video.ms = time_ms(rounds, [&] { bytes += encoder.encode(++round % 2 ? scrolled : small, 66'667).data.size(); });
    video.bytes = static_cast<double>(bytes) / round;
  }

  const std::optional<Peers> peers = measure_peers(folder, png, raw, rounds, frames);

  std::printf("screen path on a %dx%d desktop to %d wide, %s per frame (%d rounds", WIDTH, HEIGHT, TARGET,
              ROUND_FIGURE, rounds);
  std::printf(peers ? ", ffmpeg %d frames)\n" : ")\n", frames);
  std::printf("frame: scale + JPEG q55 optimised + MD5\n");
  std::printf("  %-28s %9.2f ms %9zu bytes   (resize %.2f ms, JPEG %.2f ms)\n", "ours", frame_ms, frame_jpeg.size(),
              resize_ms, jpeg_ms);
  if (peers) {
    print_row("Pillow", peers->pillow_frame, frame_ms);
    print_row("ffmpeg (swscale + mjpeg)", peers->ffmpeg_frame, frame_ms);
  }
  std::printf("line frame: one line of text changed, its rows scaled and encoded again + MD5\n");
  std::printf("  %-28s %9.2f ms %9zu bytes   (%.2f of a whole frame)\n", "ours", line_ms, line_frame.size(), line_ms / frame_ms);
  std::printf("video: the scaled picture scrolled by 8 rows a frame, 1200 kbit/s, RGB to I420 + encode\n");
  for (const Video& video : videos)
    std::printf("  %-28s %9.2f ms %9.0f bytes   (%.0f kbit/s at 15 frames per second; JPEG q55 of a frame %.2f ms)\n",
                video.name, video.ms, video.bytes, video.bytes * 8 * 15 / 1000, jpeg_ms);
  std::printf("screenshot: scale + grid + labels + marker + JPEG q70 optimised + MD5\n");
  std::printf("  %-28s %9.2f ms %9zu bytes\n", "ours", shot_ms, shot_jpeg.size());
  if (peers) {
    print_row("Pillow", peers->pillow_shot, shot_ms);
    print_row("ffmpeg (filters + mjpeg)", peers->ffmpeg_shot, shot_ms);
  } else {
    std::printf("peers: not run here; Pillow and ffmpeg are the host's programs, measured by the x11 run\n");
  }
  std::printf("goal: resize at most 3 ms, frame at most 8 ms, at least 5x faster than Pillow and 1.6x faster than ffmpeg\n");
  return 0;
}
