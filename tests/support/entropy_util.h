// Test helpers for the entropy decoders: a JPEG decoder state set up over
// memory or a short-reading callback stream, and MCU loops that decode a
// scan's blocks into per-component coefficient planes.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"
#include "support/test_util.h"

namespace pt {

// Coefficient planes by frame component: blocks row-major, 64 per block.
struct CoefPlanes {
  struct Plane {
    int w = 0, h = 0;  // in blocks
    std::vector<int16_t> c;
    int16_t* block(int bx, int by) { return &c[(static_cast<size_t>(by) * w + bx) * 64]; }
  };
  std::vector<Plane> p;
};

// A decoder state made by TELVJ_Initialize over the bytes, at full size
// unless a smaller request is given.
class EntropyDecoder {
 public:
  // maxRead > 0: a callback stream that delivers at most that many bytes
  // per read once the header is parsed. options go to the decoder info
  // (0x4000 asks for AC-skip tables at full size).
  EntropyDecoder(const Bytes& jpg, int32_t maxRead, uint32_t options, int reqW = 0, int reqH = 0);
  ~EntropyDecoder();
  EntropyDecoder(const EntropyDecoder&) = delete;
  EntropyDecoder& operator=(const EntropyDecoder&) = delete;

  TELVJ_DecoderInfo* st = nullptr;
  TELV_DecInfo* d = nullptr;

  // Allocates planes for the frame (sizes rounded up to whole MCUs).
  void make_planes(CoefPlanes* out) const;
  // Block pointers of the MCU at (row, col) of the current scan.
  void gather(CoefPlanes* planes, int row, int col, int16_t** blocks) const;
  // gather, with the state's MCU row and column set to (row, col).
  void at(CoefPlanes* planes, int row, int col, int16_t** blocks);
  // Visits every MCU of the current scan in raster order: sets the MCU
  // position, gathers the block pointers into the planes and calls fn.
  // Returns the number of calls that returned 0.
  int for_each_mcu(CoefPlanes* planes, const std::function<int32_t(int16_t**, int, int)>& fn);
  // Moves to the next scan of a progressive file: parses its header from
  // the marker that ended the current scan and sets it up. false at EOI.
  bool next_scan();

  struct Source {
    Bytes bytes;
    size_t pos = 0;
    int32_t maxRead = 0;
  } src;

 private:
  TELV_StreamReader reader_{};
  uint8_t* chunk_ = nullptr;
  std::vector<uint8_t> out_;
  std::vector<size_t> scanHeaders_;  // offsets of the markers that follow each scan's data
  size_t scanIndex_ = 0;
};

// Offsets of the first marker after each scan's entropy-coded data.
std::vector<size_t> markers_after_scans(const Bytes& jpg);
// Offset just past the last entropy-coded byte of the last scan.
size_t entropy_end(const Bytes& jpg);
// Entropy-coded data bits a reader has taken: the data bytes before the
// first byte still in its chunk (stuffed zeros, fill bytes and markers are
// not data) less the bits it holds unused. Two readers that fill their bit
// buffers at different moments agree on this.
int64_t data_bit(const Bytes& jpg, int32_t pos, int32_t bytesLeft, int32_t bitsLeft);

}  // namespace pt
