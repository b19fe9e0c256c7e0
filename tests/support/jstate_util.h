// Test helpers for the JPEG decoder state: parsing a byte string into a
// decoder state, and a builder of small synthetic JPEG headers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "jpegdec/jpegdec.h"
#include "support/test_util.h"

namespace pt {

// A decoder info over a copy of the bytes (memory stream), its reader, and
// the state parsed from them (NULL when the parse failed). Cleans up all.
class ParsedJpeg {
 public:
  // kind: TELV_STREAM_MEMORY, or TELV_STREAM_CALLBACK (reads from the copy).
  explicit ParsedJpeg(const Bytes& jpg, uint32_t options = 0, int32_t kind = TELV_STREAM_MEMORY,
                      TELV_ColorFormat format = TELV_COLOR_RGBA8888, bool parse = true);
  ~ParsedJpeg();
  ParsedJpeg(const ParsedJpeg&) = delete;
  ParsedJpeg& operator=(const ParsedJpeg&) = delete;

  TELVJ_DecoderInfo* state() const { return state_; }
  TELV_DecInfo* decInfo() const { return d_; }
  TELV_StreamReader* reader() { return &reader_; }
  // Takes the state over (the caller deletes and frees it).
  TELVJ_DecoderInfo* release() {
    TELVJ_DecoderInfo* s = state_;
    state_ = nullptr;
    return s;
  }
  void set_state(TELVJ_DecoderInfo* s) { state_ = s; }

  Bytes bytes;  // the stream's own copy
  size_t read_pos = 0;

 private:
  TELV_DecInfo* d_ = nullptr;
  TELV_StreamReader reader_{};
  uint8_t* chunk_ = nullptr;
  TELVJ_DecoderInfo* state_ = nullptr;
};

// Segments of a small baseline JPEG header, each editable before build().
struct JpegHeader {
  struct Comp {
    int id, h, v, tq, td, ta;
  };
  int width = 16, height = 16;
  int precision = 8;
  int sof = 0xC0;
  std::vector<Comp> comps{{1, 2, 2, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
  bool app0 = true;
  int adobe_transform = -1;  // >= 0 writes an Adobe APP14 segment
  int restart = -1;          // >= 0 writes DRI
  int ss = 0, se = 63, ah = 0, al = 0;
  int scan_count = -1;  // components named by the SOS; -1: all, in frame order
  Bytes extra_before_sos;  // raw bytes inserted before SOS
  Bytes entropy{0x00, 0x00, 0x00, 0x00};

  Bytes build() const;
  static Bytes dqt(int number, bool wide, int base);
  static Bytes dht(int cls, int number, int codes_of_length_1, int codes_of_length_2);
  static Bytes segment(int marker, const Bytes& payload);
};

}  // namespace pt
