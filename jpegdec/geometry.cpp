// Output geometry of a frame decode: delivered size and fit, DCT scale
// choice, decode-mode shifts, crop, placement in the caller's box and the
// output pointers and steps (quarter turns included).
#include <cstring>

#include "jpegdec/jpegdec.h"

namespace {

inline int32_t CeilDiv(int64_t num, int64_t den) {
  return den <= 0 ? 0 : static_cast<int32_t>((num + den - 1) / den);
}

// Size of one CMYK/YCCK output plane from the frame's largest sampling and
// the component's own factors (progressive frames included): a 1x1
// component of a 2x2 or 2x1 frame has a halved plane.
int64_t PlaneSize(const TELVJ_DecoderInfo* state, int comp, int64_t rw, int64_t rh) {
  const int64_t n = rw * rh;
  if (!state->components || comp >= state->componentCount) return n;
  const uint8_t h = state->components[comp].hSampling, v = state->components[comp].vSampling;
  if (state->maxHSampling == 2 && state->maxVSampling == 2) {
    if (h == 1 && v == 1) return ((rh + 1) >> 1) * ((rw + 1) >> 1);
  } else if (state->maxHSampling == 2 && state->maxVSampling == 1) {
    if (h == 1 && v == 1) return ((rw + 1) >> 1) * rh;
  }
  return n;
}

}  // namespace

namespace {

// The region-map variant (region) rounds fitted sides down, scales down to
// 1/64, keeps one-pass decoding at 1/1 and sizes its rows differently.
int32_t ChooseGeometry(TELV_DecInfo* d, TELVJ_DecodeRequest* request, TELVJ_DecoderInfo* state,
                       bool region) {
  if (!d || !request || !state || !state->markerState) return TELVJ_FAIL;
  const uint32_t options = d->options;
  const uint32_t fit = options & TELV_OPT_FIT_MASK;
  const int32_t ss = d->sampleSize;
  const int64_t IW = state->imageWidth, IH = state->imageHeight;
  const bool progressive = state->markerState->frameKind == TELVJ_FRAME_PROGRESSIVE;

  // 1. Seed the output size from the request.
  int32_t rw = request->width, rh = request->height;
  if (ss != 0 && state->decodeMode == 6 && !(IW > rw || IH > rh)) {
    rw = static_cast<int32_t>(IW);
    rh = static_cast<int32_t>(IH);
    request->width = rw;
    request->height = rh;
  }
  // 2.
  state->rotation = static_cast<int32_t>(options & 12u);
  state->mirror = request->mirror ? 1 : 0;
  const bool quarterTurn = (options & TELV_OPT_ROTATE_90) != 0;

  // 3. A zero request side means "the whole image" (divided by the sample
  // size when one is given); it stands in for the request from here on.
  int32_t outW = rw, outH = rh;
  if (ss == 0) {
    if (rw <= 0) rw = static_cast<int32_t>(IW);
    if (rh <= 0) rh = static_cast<int32_t>(IH);
  } else {
    if (rw <= 0) rw = static_cast<int32_t>(IW / static_cast<double>(ss) + 0.5);
    if (rh <= 0) rh = static_cast<int32_t>(IH / static_cast<double>(ss) + 0.5);
  }
  if (rw <= 0) rw = 1;
  if (rh <= 0) rh = 1;
  state->requestedWidth = rw;
  state->requestedHeight = rh;
  request->width = rw;
  request->height = rh;
  // The image is decoded in source orientation: a quarter turn swaps the
  // box's sides for the fit (every non-empty request is swapped at once,
  // so no later swap is needed).
  if (quarterTurn) {
    request->width = rh;
    request->height = rw;
  }
  const int64_t W = request->width, H = request->height;
  if (ss == 0) {
    // Clamped in source orientation, after the turn has been undone.
    outW = W > IW ? static_cast<int32_t>(IW) : static_cast<int32_t>(W);
    outH = H > IH ? static_cast<int32_t>(IH) : static_cast<int32_t>(H);
  } else {
    outW = static_cast<int32_t>(W);
    outH = static_cast<int32_t>(H);
  }

  // 4. Fit.
  state->scaleNumerator = 1;
  state->scaleIndex = 0;
  state->oneToOne = 0;
  const bool shrinking = !(IW <= W && IH <= H);
  if (!shrinking) {
    if (fit == TELV_OPT_FIT_STRETCH) {
      outW = static_cast<int32_t>(W);
      outH = static_cast<int32_t>(H);
      state->oneToOne = (IW == W && IH == H) ? 1 : 0;
    } else {
      state->oneToOne = 1;
    }
  } else if ((IH * W / IW == H || H * IW / IH == W) && W <= IW && H <= IH) {
    outW = static_cast<int32_t>(W);
    outH = static_cast<int32_t>(H);
  } else if (fit == TELV_OPT_FIT_STRETCH) {
    outW = static_cast<int32_t>(W);
    outH = static_cast<int32_t>(H);
  } else {
    // Aspect-keeping fits start from the whole image and narrow it.
    auto derive = [region](int64_t num, int64_t den) -> int64_t {
      return region ? (den > 0 ? num / den : 0) : CeilDiv(num, den);
    };
    int64_t fw = IW, fh = IH;
    if (IW > W) {
      fw = W;
      fh = derive(IH * W, IW);
    }
    if (fit == 0x300u) {
      if (H > fh) {
        fw = derive(H * IW, IH);
        fh = H;
      }
      if (fw > IW || fh > IH) {
        fw = IW;
        fh = IH;
      }
    } else if (H < fh) {
      fw = derive(H * IW, IH);
      fh = H;
    }
    outW = static_cast<int32_t>(fw);
    outH = static_cast<int32_t>(fh);
  }
  if (outW <= 0) outW = 1;
  if (outH <= 0) outH = 1;

  // 5. Scale: the smallest reduction whose result is not more than half a
  // pixel smaller than the output on the demanding axis.
  if (shrinking) {
    // A scaled side is never below one pixel, so an output side of one
    // pixel fits every scale and leaves the choice to the other side (the
    // half-pixel slack below would otherwise let it pick a scale the other
    // side must be enlarged from, or keep 1/2 where the other asks for 1/8).
    const bool oneWide = outW == 1 && !region, oneTall = outH == 1 && !region;
    double t, s;
    if (oneTall && !oneWide) {
      t = outW;
      s = static_cast<double>(IW);
    } else if (oneWide && !oneTall) {
      t = outH;
      s = static_cast<double>(IH);
    } else if (static_cast<int64_t>(outH) * IW > static_cast<int64_t>(outW) * IH) {
      t = outH;
      s = static_cast<double>(IH);
    } else {
      t = outW;
      s = static_cast<double>(IW);
    }
    // A region map decodes down to 1/64 from DC values.
    const int32_t deepest = region ? 6 : 3;
    state->scaleIndex = oneWide && oneTall ? deepest : 0;
    for (int32_t k = deepest; k >= 1 && state->scaleIndex == 0; --k) {
      if (t <= s / static_cast<double>(1 << k) + 0.5) state->scaleIndex = k;
    }
  }
  state->decodedWidth = outW;
  state->decodedHeight = outH;

  // 7. Decode modes trade quality for speed by one more scale step.
  switch (state->decodeMode) {
    case 4:
      state->scaleIndex = 3;
      state->scaleNumerator = 1;
      state->oneToOne = 0;
      break;
    case 2:
      if (state->scaleIndex == 1) {
        state->scaleIndex = 3;
        state->scaleNumerator = 3;
      } else {
        state->scaleIndex += 1;
      }
      break;
    case 3:
      if (state->scaleIndex == 0) {
        state->scaleIndex = 3;
        state->scaleNumerator = 3;
      } else {
        state->scaleIndex += 1;
      }
      break;
    default:
      break;
  }
  if (progressive) {
    if (state->scaleNumerator == 3) {
      state->scaleIndex = 1;
      state->scaleNumerator = 1;
      state->oneToOne = 0;
    }
    if (!region) {
      if (state->scaleIndex > 3) state->scaleIndex = 3;
      d->midPointPhase = 0;
    }
  }
  if (state->scaleIndex > 6) state->scaleIndex = 6;
  const int32_t idx = state->scaleIndex, num = state->scaleNumerator;

  // 8. Scaled size.
  if (idx == 0) {
    state->scaledWidth = static_cast<uint16_t>(num * IW);
    state->scaledHeight = static_cast<uint16_t>(num * IH);
  } else {
    const double f = 1.0 / static_cast<double>(1 << idx);
    state->scaledWidth = static_cast<uint16_t>(num * IW * f + 0.5);
    state->scaledHeight = static_cast<uint16_t>(num * IH * f + 0.5);
  }
  if (state->scaledWidth == 0) state->scaledWidth = 1;
  if (state->scaledHeight == 0) state->scaledHeight = 1;
  if (outW == state->scaledWidth - 1) state->scaledWidth = static_cast<uint16_t>(outW);
  if (outH == state->scaledHeight - 1) state->scaledHeight = static_cast<uint16_t>(outH);

  // 9.
  // A sequential frame whose components come in separate scans is decoded
  // in one pass too (its row-by-row scan road transforms as the interleaved
  // twin does), except by a region map, whose transforms have one block
  // size.
  state->onePass = (state->componentCount >= 2 && !progressive &&
                    state->markerState->frameKind == TELVJ_FRAME_SEQUENTIAL &&
                    (!region || state->firstScanComponents <= 0) &&
                    (region || idx != 0) && idx != 3 && num != 3)
                       ? 1
                       : 0;

  // 10. Rows per upsampler call.
  if (region) {
    state->upsampleRows[0] = 8;
    state->upsampleRows[1] = 8;
    if (outW == state->scaledWidth && outH == state->scaledHeight) {
      state->oneToOne = 1;
      if (outW > 7 && state->decodeMode == 0) {
        const int64_t ratio = IW / outW;
        const int32_t rows = ratio > 0 ? static_cast<int32_t>(8 / ratio) : 8;
        state->upsampleRows[0] = rows > 0 ? rows : 1;
        state->upsampleRows[1] = rows;
      }
    }
  } else {
    state->upsampleRows[0] = 8;
    state->upsampleRows[1] = 8;
    int32_t f = 1;
    if (idx <= 3)
      f = 1 << idx;
    else
      f = static_cast<int32_t>(IW / outW) > 1 ? static_cast<int32_t>(IW / outW) : 1;
    const int32_t g = 8 / f > 1 ? 8 / f : 1;
    if (outW == state->scaledWidth && outH == state->scaledHeight) {
      state->oneToOne = 1;
      // Also for outputs narrower than a block: the one-pass transform takes
      // its block size from here, and 8 would write a full-size image.
      state->upsampleRows[0] = state->onePass ? 2 * g : g;
      state->upsampleRows[1] = g;
      state->upsampleRows[2] = g;
      state->upsampleRows[3] = g;
    } else if (state->onePass) {
      state->upsampleRows[0] = 2 * g;
      state->upsampleRows[1] = g;
      state->upsampleRows[2] = g;
      state->upsampleRows[3] = g;
    }
  }

  // 11. Divisor and crop (cover fit crops the excess evenly).
  state->scaleDivisor = num == 3 ? 3 : (1 << idx);
  state->cropScaledWidth = state->scaledWidth;
  state->rowLimit = state->scaledHeight;
  state->cropOutputWidth = outW;
  state->cropOutputHeight = outH;
  state->skipColumns = 0;
  state->skipRows = 0;
  if (fit == 0x300u) {
    if (W < outW) {
      state->cropOutputWidth = static_cast<int32_t>(W);
      state->cropScaledWidth = CeilDiv(static_cast<int64_t>(state->scaledWidth) * W, outW);
      state->skipColumns = (state->scaledWidth - state->cropScaledWidth) >> 1;
    }
    if (H < outH) {
      state->cropOutputHeight = static_cast<int32_t>(H);
      state->rowLimit = CeilDiv(static_cast<int64_t>(state->scaledHeight) * H, outH);
      state->skipRows = (state->scaledHeight - state->rowLimit) >> 1;
    }
  }

  // A caller's window of 0 rows runs to the bottom of the output; the
  // placement and the row loops need its real height (restored after the
  // decode).
  if (d->partial && !d->restartSkip && d->partialRows == 0 && d->partialFirstRow >= 0 &&
      d->partialFirstRow < state->cropOutputHeight)
    d->partialRows = state->cropOutputHeight - d->partialFirstRow;

  if (IW == 0 || IH == 0) return TELVJ_FAIL;
  return TELVJ_OK;
}

// Start pointer and signed steps of a w x h packed image at base with bpp
// bytes a pixel, turned by the state's rotation: quarter turns walk rows of
// quarterStride pixels, the half turn rows of halfStride, no turn rows of
// straightStride.
void PlaceTurned(TELVJ_DecoderInfo* state, uint8_t* base, int64_t bpp, int64_t w, int64_t h,
                 int64_t quarterStride, int64_t halfStride, int64_t straightStride) {
  switch (state->rotation) {
    case 4:  // rows become columns, right to left
      state->pixelStep = static_cast<int32_t>(bpp * quarterStride);
      state->rowStep = static_cast<int32_t>(-bpp);
      state->outPlane0 = base + (h - 1) * bpp;
      break;
    case 8:
      state->pixelStep = static_cast<int32_t>(-bpp);
      state->rowStep = static_cast<int32_t>(-bpp * halfStride);
      state->outPlane0 = base + ((h - 1) * halfStride + w - 1) * bpp;
      break;
    case 12:
      state->pixelStep = static_cast<int32_t>(-bpp * quarterStride);
      state->rowStep = static_cast<int32_t>(bpp);
      state->outPlane0 = base + (w - 1) * quarterStride * bpp;
      break;
    default:
      state->pixelStep = static_cast<int32_t>(bpp);
      state->rowStep = static_cast<int32_t>(bpp * straightStride);
      state->outPlane0 = base;
      break;
  }
  if (!state->mirror) return;
  // A mirror after the turn: the horizontal step changes sign and the first
  // pixel moves from output column c to (width - 1 - c).
  const bool quarter = state->rotation == 4 || state->rotation == 12;
  const int64_t width = quarter ? h : w;
  int64_t column;
  switch (state->rotation) {
    case 4: column = h - 1; break;
    case 8: column = w - 1; break;
    default: column = 0; break;
  }
  state->outPlane0 += (width - 1 - 2 * column) * bpp;
  if (quarter) state->rowStep = -state->rowStep;
  else state->pixelStep = -state->pixelStep;
}

// Output pointers of a window decode (see SetPointers), then the shared
// tail: accumulation rows and the row counters.
int32_t GeometryTail(TELV_DecInfo* d, TELVJ_DecoderInfo* state, bool region);

int32_t WindowPointers(TELV_DecInfo* d, TELVJ_DecoderInfo* state, uint8_t* P) {
  const int64_t pw = d->partialWidth, ph = d->partialRows;
  const int64_t cw = (pw + 1) >> 1, ch = (ph + 1) >> 1;
  state->outPlane0 = P;
  state->rowStep = static_cast<int32_t>(pw);
  switch (state->outputFormat) {
    case TELV_COLOR_RGB888:
    case TELV_COLOR_ARGB8888:
    case TELV_COLOR_RGBA8888:
    case TELV_COLOR_BGRA8888: {
      const int64_t bpp = state->outputFormat == TELV_COLOR_RGB888 ? 3 : 4;
      // The window's own buffer: turned rows are ph pixels long.
      PlaceTurned(state, P, bpp, pw, ph, ph, pw, pw);
      break;
    }
    case TELV_COLOR_I420:
      state->outPlane2 = P + pw * ph;
      state->outPlane1 = state->outPlane2 + cw * ch;
      state->pixelStep = 1;
      break;
    case TELV_COLOR_NV21:
    case TELV_COLOR_NV12:
      state->outPlane2 = P + pw * ph;
      state->outPlane1 = state->outPlane2 + 1;
      state->pixelStep = 1;
      break;
    case TELV_COLOR_YUYV:
      state->outPlane2 = P + 1;
      state->outPlane1 = P + 3;
      state->rowStep = static_cast<int32_t>((2 * pw + 3) & ~static_cast<int64_t>(3));
      break;
    case TELV_COLOR_YUV422P:
      state->outPlane2 = P + pw * ph;
      state->outPlane1 = state->outPlane2 + cw * ph;
      break;
    case TELV_COLOR_YUV440P:
      state->outPlane2 = P + pw * ph;
      state->outPlane1 = state->outPlane2 + pw * ch;
      break;
    case TELV_COLOR_YUV444P:
      state->outPlane2 = P + pw * ph;
      state->outPlane1 = state->outPlane2 + pw * ph;
      break;
    case TELV_COLOR_GRAY8:
      break;
    case TELV_COLOR_DCT:
      break;
    case TELV_COLOR_CMYK:
    case TELV_COLOR_YCCK:
      state->outPlane2 = P + PlaneSize(state, 0, pw, ph);
      state->outPlane1 = state->outPlane2 + PlaneSize(state, 1, pw, ph);
      state->outPlane3 = state->outPlane1 + PlaneSize(state, 2, pw, ph);
      break;
    default:
      state->outPlane0 = nullptr;
      break;
  }
  return GeometryTail(d, state, false);
}

int32_t SetPointers(TELV_DecInfo* d, TELVJ_DecodeRequest* request, TELVJ_DecoderInfo* state,
                    bool region) {
  if (!d || !request || !state) return TELVJ_FAIL;
  const uint32_t fit = d->options & TELV_OPT_FIT_MASK;
  const int64_t IW = state->imageWidth, IH = state->imageHeight;
  const int32_t outW = state->decodedWidth, outH = state->decodedHeight;
  const int32_t idx = state->scaleIndex;

  // 14.
  request->sourceWidth = static_cast<int32_t>(IW);
  request->sourceHeight = static_cast<int32_t>(IH);
  d->outputWidth = outW;
  d->outputHeight = outH;

  // 15. Placement in the box: centred, or top-left with 0x100 / 0x200.
  const bool turned = state->rotation == 4 || state->rotation == 12;
  const int32_t cw = turned ? state->cropOutputHeight : state->cropOutputWidth;
  const int32_t ch = turned ? state->cropOutputWidth : state->cropOutputHeight;
  int32_t x0 = (state->requestedWidth - cw) >> 1;
  int32_t y0 = (state->requestedHeight - ch) >> 1;
  if (fit == TELV_OPT_FIT_EXACT) {
    x0 = y0 = 0;
    // The buffer is exactly the delivered image, in output orientation.
    state->requestedWidth = cw;
    state->requestedHeight = ch;
  } else if (fit == 0x200u) {
    x0 = y0 = 0;
  }
  const bool band = d->midPoint || d->bandJobs || d->partial;
  // A whole-image decode must land inside the caller's box.
  if (!band && (x0 < 0 || y0 < 0)) return TELVJ_FAIL;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;

  // 16. Output pointers and steps.
  uint8_t* P = request->output;
  const int64_t RW = state->requestedWidth, RH = state->requestedHeight;
  // The corners of a turn follow the rows and columns actually written.
  const int64_t w = state->cropOutputWidth, h = state->cropOutputHeight;
  const int64_t Wp = d->partial ? d->partialWidth : RW;
  // Planes are laid out in the buffer the caller sized: the window of a
  // window decode, else the box (the window defaults of a whole decode can
  // exceed the box in the fast modes).
  const bool window = d->partial && !d->restartSkip;
  const int64_t pw = window ? d->partialWidth : RW;
  const int64_t ph = window ? d->partialRows : RH;
  const int64_t yWin = d->partial ? d->partialFirstRow : y0;  // formats 2, 15, 17-19
  const int64_t yRst = d->restartSkip ? d->partialFirstRow : y0;  // formats 3, 14
  // The bands of a threaded decode place their planes by their first row
  // at every scale.
  const bool bandPlanes = d->partial && d->restartSkip && !region;
  state->outPlane0 = state->outPlane1 = state->outPlane2 = state->outPlane3 = nullptr;
  if (P && region) {
    // A region decode writes only packed pixels, I420, NV21 and planar
    // 4:2:2; its planes are the window's.
    switch (state->outputFormat) {
      case TELV_COLOR_RGB888:
      case TELV_COLOR_ARGB8888:
      case TELV_COLOR_RGBA8888:
      case TELV_COLOR_BGRA8888:
        break;  // below, with the ordinary packed layout
      case TELV_COLOR_I420:
      case TELV_COLOR_NV21: {
        const int64_t rpw = d->partialWidth, rph = d->partialRows;
        state->outPlane0 = P;
        state->outPlane2 = P + rpw * rph;
        state->outPlane1 = state->outputFormat == TELV_COLOR_I420
                               ? state->outPlane2 + ((rpw + 1) >> 1) * ((rph + 1) >> 1)
                               : state->outPlane2 + 1;
        state->pixelStep = 1;
        state->rowStep = static_cast<int32_t>(d->partial ? d->partialWidth : RW);
        break;
      }
      case TELV_COLOR_YUV422P: {
        state->outPlane2 = P + RW * RH;
        state->outPlane1 = state->outPlane2 + ((RW + 1) >> 1) * RH;
        state->outPlane0 = P + RW * y0 + x0;
        const int64_t c = y0 * ((RW + 1) >> 1) + (x0 >> 1);
        state->outPlane1 += c;
        state->outPlane2 += c;
        break;
      }
      default:
        break;
    }
  }
  // A window decode (not a band of a threaded decode) writes into a buffer
  // of the window's own size, for every format: packed rows and planes
  // partialWidth wide and partialRows high, the window's top-left pixel
  // first, chroma planes by the format's rounding. A turn turns the window
  // inside that buffer.
  if (P && window && !region) return WindowPointers(d, state, P);
  const bool packed = state->outputFormat == TELV_COLOR_RGB888 ||
                      state->outputFormat == TELV_COLOR_ARGB8888 ||
                      state->outputFormat == TELV_COLOR_RGBA8888 ||
                      state->outputFormat == TELV_COLOR_BGRA8888;
  if (P && (!region || packed)) {
    switch (state->outputFormat) {
      case TELV_COLOR_RGB888:
      case TELV_COLOR_ARGB8888:
      case TELV_COLOR_RGBA8888:
      case TELV_COLOR_BGRA8888: {
        const int64_t bpp = state->outputFormat == TELV_COLOR_RGB888 ? 3 : 4;
        // The band's first row, except for 32-bit pixels of a region decode;
        // a band of a threaded decode starts that many row steps (which carry
        // the turn) into the image.
        const bool bandRow =
            (d->midPoint || d->bandJobs || (d->partial && d->restartSkip)) && !(region && bpp == 4);
        const int64_t y = bandRow ? 0 : y0;
        uint8_t* base = P + (y * RW + x0) * bpp;
        PlaceTurned(state, base, bpp, w, h, RW, RW, Wp);
        if (bandRow) state->outPlane0 += static_cast<int64_t>(d->partialFirstRow) * state->rowStep;
        break;
      }
      case TELV_COLOR_I420: {
        state->outPlane0 = P;
        state->outPlane2 = P + pw * ph;
        state->outPlane1 = state->outPlane2 + ((pw + 1) >> 1) * ((ph + 1) >> 1);
        if (idx == 0 || bandPlanes) {
          const int64_t x = idx == 0 ? x0 : 0;
          state->outPlane0 += pw * yWin + x;
          const int64_t c = ((pw + 1) >> 1) * (yWin >> 1) + (x >> 1);
          state->outPlane1 += c;
          state->outPlane2 += c;
        }
        state->pixelStep = 1;
        state->rowStep = static_cast<int32_t>(Wp);
        break;
      }
      case TELV_COLOR_NV21:
      case TELV_COLOR_NV12: {
        state->outPlane0 = P;
        state->outPlane2 = P + pw * ph;
        if (idx == 0 || bandPlanes) {
          const int64_t x = idx == 0 ? x0 : 0;
          state->outPlane0 += pw * yWin + x;
          state->outPlane2 += ((pw + 1) & ~static_cast<int64_t>(1)) * (yWin >> 1) + x;
        }
        state->outPlane1 = state->outPlane2 + 1;
        state->pixelStep = 1;
        state->rowStep = static_cast<int32_t>(Wp);
        break;
      }
      case TELV_COLOR_YUYV: {
        state->outPlane0 = P;
        if (idx == 0 || bandPlanes) {
          const int64_t b = idx == 0 ? (2 * static_cast<int64_t>(x0) + 3) & ~static_cast<int64_t>(3) : 0;
          const int64_t r = (2 * RW + 3) & ~static_cast<int64_t>(3);
          state->outPlane0 = P + r * yWin + b;
        }
        state->outPlane2 = state->outPlane0 + 1;
        state->outPlane1 = state->outPlane0 + 3;
        break;
      }
      case TELV_COLOR_YUV422P: {
        state->outPlane2 = P + RW * RH;
        state->outPlane1 = state->outPlane2 + ((RW + 1) >> 1) * RH;
        state->outPlane0 = P + yRst * RW + x0;
        const int64_t c = yRst * ((RW + 1) >> 1) + (x0 >> 1);
        state->outPlane1 += c;
        state->outPlane2 += c;
        state->rowStep = static_cast<int32_t>(Wp);
        break;
      }
      case TELV_COLOR_YUV440P: {
        state->outPlane2 = P + RW * RH;
        state->outPlane1 = state->outPlane2 + ((RH + 1) >> 1) * RW;
        state->outPlane0 = P + yRst * RW + x0;
        const int64_t c = ((yRst + 1) >> 1) * RW + x0;
        state->outPlane1 += c;
        state->outPlane2 += c;
        state->rowStep = static_cast<int32_t>(Wp);
        break;
      }
      case TELV_COLOR_YUV444P: {
        const int64_t n = pw * ph;
        state->outPlane0 = P;
        state->outPlane2 = P + n;
        state->outPlane1 = state->outPlane2 + n;
        if (idx == 0 || bandPlanes) {
          const int64_t c = pw * yWin + (idx == 0 ? x0 : 0);
          state->outPlane0 += c;
          state->outPlane1 += c;
          state->outPlane2 += c;
        }
        state->rowStep = static_cast<int32_t>(Wp);
        break;
      }
      case TELV_COLOR_GRAY8: {
        state->outPlane0 = P;
        if (idx == 0) {
          const int64_t y = y0 + (d->partial ? d->partialFirstRow : 0);
          state->outPlane0 += pw * y + x0;
        }
        state->rowStep = static_cast<int32_t>(pw);
        break;
      }
      case TELV_COLOR_DCT:
        state->outPlane0 = P;
        break;
      case TELV_COLOR_CMYK:
      case TELV_COLOR_YCCK: {
        // Four planes of the buffer (or of the window), each as wide as
        // its component's share; the writers step rows by rowStep.
        state->outPlane0 = P;
        state->outPlane2 = P + PlaneSize(state, 0, pw, ph);
        state->outPlane1 = state->outPlane2 + PlaneSize(state, 1, pw, ph);
        state->outPlane3 = state->outPlane1 + PlaneSize(state, 2, pw, ph);
        state->rowStep = static_cast<int32_t>(pw);
        // A band of a threaded decode starts at its first row of each plane,
        // counted as the writers step them (halved planes by half rows,
        // halved in height on even rows only).
        if (bandPlanes && state->components && state->componentCount >= 4) {
          uint8_t** planes[4] = {&state->outPlane0, &state->outPlane2, &state->outPlane1, &state->outPlane3};
          for (int c = 0; c < 4; ++c) {
            const TELVJ_ComponentInfo* comp = &state->components[c];
            const bool full = comp->hSampling == state->maxHSampling && comp->vSampling == state->maxVSampling;
            const int64_t rows = full || state->maxVSampling != 2 ? yWin : (yWin + 1) >> 1;
            *planes[c] += rows * (full ? pw : (pw + 1) >> 1);
          }
        }
        break;
      }
      default:
        break;
    }
  }

  return GeometryTail(d, state, region);
}

int32_t GeometryTail(TELV_DecInfo* d, TELVJ_DecoderInfo* state, bool region) {
  const int64_t IW = state->imageWidth, IH = state->imageHeight;
  const int32_t outW = state->decodedWidth, outH = state->decodedHeight;
  // 17. Shrinking converters accumulate into these rows.
  if (!state->oneToOne) {
    // One spare cell: the shrinking converters may touch the cell after
    // the last output column.
    const size_t wn = static_cast<size_t>(outW) + 1;
    state->accumRow0 = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(wn * 4));
    state->accumRow1 = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(wn * 4));
    if (!state->accumRow0 || !state->accumRow1) return TELVJ_FAIL;
    std::memset(state->accumRow0, 0, wn * 4);
    std::memset(state->accumRow1, 0, wn * 4);
    if (!region) {
      state->accumWideRow0 = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(wn * 8));
      state->accumWideRow1 = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(wn * 8));
      if (!state->accumWideRow0 || !state->accumWideRow1) return TELVJ_FAIL;
      std::memset(state->accumWideRow0, 0, wn * 8);
      std::memset(state->accumWideRow1, 0, wn * 8);
    }
  }

  // 18.
  d->imageWidth = static_cast<int32_t>(IW);
  d->imageHeight = static_cast<int32_t>(IH);
  state->outputEndRow = outH + 1;
  state->rowDda = 0;
  state->rowDdaQuarter = static_cast<int32_t>(IH >> 2);
  state->rowDdaThreeQuarter = static_cast<int32_t>((IH * 3) >> 2);
  return TELVJ_OK;
}

}  // namespace

int32_t TELVJ_ChooseOutputGeometry(TELV_DecInfo* d, TELVJ_DecodeRequest* request,
                                   TELVJ_DecoderInfo* state) {
  return ChooseGeometry(d, request, state, false);
}

int32_t TELVJ_SetOutputPointers(TELV_DecInfo* d, TELVJ_DecodeRequest* request,
                                TELVJ_DecoderInfo* state) {
  return SetPointers(d, request, state, false);
}

int32_t TELVJ_ChooseRegionGeometry(TELV_DecInfo* d, TELVJ_DecodeRequest* request,
                                   TELVJ_DecoderInfo* state) {
  return ChooseGeometry(d, request, state, true);
}

int32_t TELVJ_SetRegionOutputPointers(TELV_DecInfo* d, TELVJ_DecodeRequest* request,
                                      TELVJ_DecoderInfo* state) {
  return SetPointers(d, request, state, true);
}
