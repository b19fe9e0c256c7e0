// Test helpers of window and region decoding: one decode of a whole image
// or of a window (the decoder info's window fields) into a guarded buffer,
// and the rectangle of a whole decode that a window must equal, laid out
// as a window buffer of that format.
#pragma once
#include <cstdint>
#include <string>

#include "support/test_util.h"

namespace pt {

struct WindowRect {
  int x, y, w, h;
};

struct WindowDecode {
  int32_t ok = 0, error = 0;
  int w = 0, h = 0;  // the buffer's image (window or request)
  bool guards_ok = true;
  Bytes out;
};

// Decodes jpg from memory into format f at request (W, H) with the given
// option word and decode mode; the whole image when `window` is null (its
// buffer the request's size), else only that window into a buffer of the
// window's size.
WindowDecode window_decode(const Bytes& jpg, int32_t f, int W, int H, uint32_t options, int32_t mode,
                           const WindowRect* window);

// Bytes of a w x h window buffer of format f (as output_bytes; GRAY8 and
// the packed formats included).
size_t window_bytes(int32_t f, int w, int h);

// The rectangle r of a whole W x H buffer of format f, as a window buffer:
// every plane cut at (x, y) (chroma planes at x / 2, y / 2 where they are
// subsampled, so r's corner is even for those layouts).
Bytes window_crop(const Bytes& whole, int32_t f, int W, int H, const WindowRect& r);

// cjpeg arguments "-scans <file>" of a progressive scan script whose first
// scans hold one component each (luma, then each chroma), with successive
// approximation; the script is written into the test directory.
std::string separate_dc_scans();
// The same for a sequential scan script: one whole scan per component,
// luma, then the second chroma, then the first.
std::string separate_sequential_scans();
// A progressive script whose first scan holds luma and the first chroma,
// the second chroma's DC coming next.
std::string two_component_first_scan();

}  // namespace pt
