// Resizing speed against libyuv on the 12-megapixel mosaic: RGBA8888 by
// four-sample averaging against ARGBScale with box filtering, and an 8-bit
// plane and a 4:2:0 image by area sampling against ScalePlane and I420Scale
// with box filtering, to 1/2, 1/3 and 2x. Runs alternate ours and libyuv's
// inside one loop so load on the machine hits both alike.
#include <libyuv.h>

#include <algorithm>

#include "bench_util.h"
#include "pelm_resize.h"

namespace {

struct Best {
  double ours = 1e9, peer = 1e9;
};

template <typename Ours, typename Peer>
Best time_pair(int reps, Ours ours, Peer peer) {
  Best b;
  for (int i = 0; i < reps; i++) {
    auto t0 = std::chrono::steady_clock::now();
    ours();
    b.ours = std::min(b.ours, bench::seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    peer();
    b.peer = std::min(b.peer, bench::seconds_since(t0));
  }
  return b;
}

void report(const char* what, int dw, int dh, const Best& b) {
  std::printf("%-28s -> %5dx%-5d ours %7.1f ms  libyuv %7.1f ms  speed ratio %.2f\n", what, dw, dh, b.ours * 1e3,
              b.peer * 1e3, b.peer / b.ours);
}

}  // namespace

int main() {
  const int W = 4000, H = 3000;
  std::vector<uint8_t> rgba;
  if (!bench::make_mosaic(W, H, 4, &rgba)) return 1;
  std::vector<uint8_t> plane(static_cast<size_t>(W) * H), yuv(static_cast<size_t>(W) * H * 3 / 2);
  for (size_t i = 0; i < plane.size(); i++) plane[i] = rgba[i * 4 + 1];
  libyuv::ABGRToI420(rgba.data(), W * 4, yuv.data(), W, yuv.data() + W * H, W / 2, yuv.data() + W * H * 5 / 4, W / 2,
                     W, H);
  const int reps = 5;
  std::printf("resize of a %dx%d mosaic, best of %d\n", W, H, reps);
  const int factors[][2] = {{1, 2}, {1, 3}, {1, 4}, {2, 1}};
  for (const auto& f : factors) {
    const int dw = W * f[0] / f[1], dh = H * f[0] / f[1];
    std::vector<uint8_t> a(static_cast<size_t>(dw) * dh * 4), b(a.size());
    zel_image src;
    std::memset(&src, 0, sizeof src);
    src.width = W; src.height = H; src.pixels = rgba.data(); src.format = TELV_COLOR_RGBA8888; src.stride = W;
    zel_image dst = src;
    dst.width = dw; dst.height = dh; dst.pixels = a.data(); dst.stride = dw;
    report("RGBA8888 four-sample", dw, dh, time_pair(reps, [&] { zel_resize_ex(src, dst); }, [&] {
             libyuv::ARGBScale(rgba.data(), W * 4, W, H, b.data(), dw * 4, dw, dh, libyuv::kFilterBox);
           }));
    std::vector<uint8_t> p(static_cast<size_t>(dw) * dh), q(p.size());
    report("8-bit plane area", dw, dh, time_pair(reps, [&] { zel_resize_alpha_image(plane.data(), p.data(), W, H, dw, dh); }, [&] {
             libyuv::ScalePlane(plane.data(), W, W, H, q.data(), dw, dw, dh, libyuv::kFilterBox);
           }));
    std::vector<uint8_t> y(static_cast<size_t>(dw) * dh * 2), z(y.size());
    uint8_t* sp[1] = {yuv.data()};
    // Sizes that are not multiples of 4 are delivered through row pointers.
    const int cdw = (dw + 1) / 2, cdh = (dh + 1) / 2;
    std::vector<uint8_t*> dp;
    for (int i = 0; i < dh; i++) dp.push_back(y.data() + static_cast<size_t>(i) * dw);
    for (int i = 0; i < 2 * cdh; i++) dp.push_back(y.data() + static_cast<size_t>(dw) * dh + static_cast<size_t>(i) * cdw);
    report("I420 area", dw, dh, time_pair(reps, [&] { zel_resize_yuv420(sp, dp.data(), W, H, dw, dh); }, [&] {
             libyuv::I420Scale(yuv.data(), W, yuv.data() + W * H, W / 2, yuv.data() + W * H * 5 / 4, W / 2, W, H,
                               z.data(), dw, z.data() + dw * dh, dw / 2, z.data() + dw * dh * 5 / 4, dw / 2, dw, dh,
                               libyuv::kFilterBox);
           }));
  }
  return 0;
}
