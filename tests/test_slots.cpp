// Start of decompression and slot choice: the reader's switch to entropy
// data, the window converters, component sizes and the MCU-decoder slots.
#include <gtest/gtest.h>

#include <vector>

#include "jpegdec/jpegdec.h"
#include "support/jstate_util.h"

namespace {

using pt::Bytes;
using pt::JpegHeader;
using pt::ParsedJpeg;

struct Started {
  ParsedJpeg p;
  std::vector<uint8_t> out;
  TELVJ_DecodeRequest req{};
  Started(const Bytes& jpg, int w, int h, int mode = 0, bool window = false, bool map = false)
      : p(jpg, 0, TELV_STREAM_MEMORY, TELV_COLOR_RGBA8888, false) {
    out.resize(static_cast<size_t>(w) * h * 4 + 64);
    req.output = out.data();
    req.width = w;
    req.height = h;
    TELV_DecInfo* d = p.decInfo();
    d->decodeMode = mode;
    if (window) {
      d->partial = 1;
      d->partialWidth = w;
      d->partialRows = h;
    }
    static int32_t builtMap = 0;
    if (map) d->regionMap = reinterpret_cast<TELVJ_RegionMap*>(&builtMap);
    p.set_state(TELVJ_Initialize(d, p.reader(), &req));
    if (map) d->regionMap = nullptr;  // not ours to free
  }
  TELVJ_DecoderInfo* s() { return p.state(); }
};

Bytes Frame(int w, int h) {
  JpegHeader jh;
  jh.width = w;
  jh.height = h;
  jh.entropy = Bytes{0xAB, 0xCD, 0x00, 0x00};
  return jh.build();
}

TEST(Slots, ReaderPointsAtTheEntropyData) {
  Started st(Frame(40, 24), 40, 24);
  ASSERT_NE(st.s(), nullptr);
  EXPECT_EQ(st.s()->reader->readOffset, 0);
  EXPECT_EQ(st.s()->reader->buffer[0], 0xAB);
  EXPECT_EQ(st.s()->reader->buffer[1], 0xCD);
  EXPECT_EQ(st.s()->mcuWidth, 16);
  EXPECT_EQ(st.s()->mcuHeight, 16);
  EXPECT_EQ(st.s()->inputImcuRow, 0);
  EXPECT_EQ(st.s()->outputFuncs->converter, &TELVJ_DoYcbcrToRgb);
  // Whole decodes get the window defaults of the request.
  EXPECT_EQ(st.p.decInfo()->partialWidth, 40);
  EXPECT_EQ(st.p.decInfo()->partialRows, 24);
}

TEST(Slots, StaleWindowDefaultsAreCapped) {
  // A decoder info decoded before at a larger size keeps its defaults;
  // the next, smaller decode must not write rows of the old width.
  ParsedJpeg p(Frame(320, 240), 0, TELV_STREAM_MEMORY, TELV_COLOR_RGBA8888, false);
  p.decInfo()->partialWidth = 320;
  p.decInfo()->partialRows = 240;
  std::vector<uint8_t> out(160 * 120 * 4);
  TELVJ_DecodeRequest req{};
  req.output = out.data();
  req.width = 160;
  req.height = 120;
  p.set_state(TELVJ_Initialize(p.decInfo(), p.reader(), &req));
  ASSERT_NE(p.state(), nullptr);
  EXPECT_EQ(p.decInfo()->partialWidth, 160);
  EXPECT_EQ(p.decInfo()->partialRows, 120);
}

TEST(Slots, WindowConverters) {
  struct Case {
    int iw, ih, w, h, mode;
    bool fast;
  } cases[] = {
      {320, 240, 90, 68, 0, true},    // small window
      {320, 240, 120, 90, 0, false},
      {320, 240, 120, 90, 2, true},   // the fast modes point-sample
      {240, 120, 140, 70, 1, true},   // keeps exactly 7/12 of the scaled size
      {240, 120, 136, 68, 1, false},  // a little less than 7/12
  };
  for (const Case& c : cases) {
    Started st(Frame(c.iw, c.ih), c.w, c.h, c.mode, true);
    ASSERT_NE(st.s(), nullptr) << c.w << "x" << c.h << " mode " << c.mode;
    TELVJ_ConverterFn want = c.fast ? &TELVJ_DoFastYcbcrToRgb_Partial : &TELVJ_DoYcbcrToRgb_Partial;
    EXPECT_EQ(st.s()->outputFuncs->converter, want) << c.w << "x" << c.h << " mode " << c.mode;
  }
}

TEST(Slots, ComponentSizes) {
  Started st(Frame(333, 217), 167, 109);  // 1/2
  ASSERT_NE(st.s(), nullptr);
  TELVJ_DecoderInfo* s = st.s();
  EXPECT_EQ(s->scaleIndex, 1);
  EXPECT_EQ(s->imcuRows, 14);
  const TELVJ_ComponentInfo& y = s->components[0];
  const TELVJ_ComponentInfo& cb = s->components[1];
  EXPECT_EQ(y.widthInBlocks, 42);
  EXPECT_EQ(y.heightInBlocks, 28);
  EXPECT_EQ(y.downsampledWidth, 333);
  EXPECT_EQ(cb.widthInBlocks, 21);
  EXPECT_EQ(cb.downsampledWidth, 167);
  EXPECT_EQ(cb.downsampledHeight, 109);
  EXPECT_EQ(y.scaledCompWidth, 167);
  EXPECT_EQ(cb.scaledCompWidth, 84);
}

TEST(Slots, McuDecoderSlots) {
  struct Case {
    int w, h;
    bool map;
    int idx;
    TELVJ_McuDecoderFn mcu, scaled;
  } cases[] = {
      {160, 120, false, 1, &TELVJ_DecodeMcu, &TELVJ_DecodeMcu_2to1},
      {80, 60, false, 2, &TELVJ_DecodeMcu, &TELVJ_DecodeMcu_4to1},
      // A region map changes no slot: region decodes restore their
      // snapshots around the ordinary decoders.
      {160, 120, true, 1, &TELVJ_DecodeMcu, &TELVJ_DecodeMcu_2to1},
  };
  for (const Case& c : cases) {
    Started st(Frame(320, 240), c.w, c.h, 0, false, c.map);
    ASSERT_NE(st.s(), nullptr);
    EXPECT_EQ(st.s()->scaleIndex, c.idx);
    EXPECT_EQ(st.s()->onePass, 1);
    EXPECT_EQ(st.s()->mcuDecoder, c.mcu) << c.w;
    EXPECT_EQ(st.s()->scaledMcuDecoder, c.scaled) << c.w;
    {
      EXPECT_EQ(st.s()->coefController->rowDecoder, &TELVJ_DecompressOnepass) << c.w;
    }
  }
  // 1/8 is never one pass: the fixed-scale iMCU-row decoder.
  Started eighth(Frame(320, 240), 40, 30);
  ASSERT_NE(eighth.s(), nullptr);
  EXPECT_EQ(eighth.s()->onePass, 0);
  EXPECT_EQ(eighth.s()->coefController->rowDecoder, &TELVJ_DecodeSingleiMcuResize8to1);
  // Full size is not one pass: its row controller calls the decoders.
  Started full(Frame(320, 240), 320, 240);
  ASSERT_NE(full.s(), nullptr);
  EXPECT_EQ(full.s()->mcuDecoder, nullptr);
}

TEST(Slots, MarkersBetweenScansAfterTheStart) {
  // After the start the reader holds the entropy decoders' view (buffer at
  // the next byte); the marker parser still finds every further scan, also
  // after some entropy bytes were taken.
  Bytes jpg = pt::cjpeg(pt::synthetic(120, 80, 3, 6), "-progressive");
  for (int taken : {0, 7}) {
    Started st(jpg, 120, 80);
    ASSERT_NE(st.s(), nullptr);
    TELV_StreamReader* r = st.s()->reader;
    ASSERT_GE(r->bytesLeft, taken);
    r->buffer += taken;
    r->bytesLeft -= taken;
    int scans = 1;
    for (;;) {
      uint32_t status = 0;
      uint32_t marker = TELVJ_ParseNextMarker(st.s(), &status);
      if (status != TELVJ_OK) break;
      EXPECT_EQ(marker, 0xDAu);
      EXPECT_EQ(r->readOffset, 0);  // back in the entropy view
      ++scans;
    }
    EXPECT_EQ(scans, 10) << taken;
  }
}

}  // namespace
