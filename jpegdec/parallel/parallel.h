/* Band decoding of one image on several threads: the mid point from which
   a child decoder info continues in the middle of the entropy-coded data,
   the band job table of the pool road, the task and thread arguments, and
   the child decoder infos every threaded road decodes through. Plain C. */
#ifndef PELM_JPEGDEC_PARALLEL_H
#define PELM_JPEGDEC_PARALLEL_H

#include <stdint.h>

#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"
#include "pelm_pdecode.h"

PELM_EXTERN_C_BEGIN

/* Decoding position saved at the start of an iMCU row. */
struct TELVJ_MidPoint {
  uint32_t streamSize;
  uint16_t frameWidth;
  uint16_t frameHeight;
  uint32_t streamPos;      /* bytes taken from the stream so far */
  int32_t unreadMarker;
  uint32_t bitBuffer;
  uint16_t bytesLeft;      /* unread bytes of the reader's chunk */
  int16_t restartsToGo;
  uint8_t insufficientData;
  uint16_t nextRestartNum;
  int32_t bitsLeft;
  int16_t lastDc[4];
  int32_t startRow;        /* scaled rows delivered when it was taken */
  int32_t mcuRowCounter;
  int32_t inputImcuRow;
  int32_t mainImcuRow;
};

/* One band of the pool road. */
struct TELVJ_BandJob {
  int32_t x;
  int32_t firstRow;        /* output rows */
  int32_t width;
  int32_t rows;
  TELVJ_MidPoint* midPoint; /* null until dispatched; stays null for band 0 */
  int32_t spare;
};

/* Progress and stop of one threaded decode, shared by its bands: bands add
   the rows they have written; only the calling thread calls the caller's
   row check, with the rows of the whole image done so far, and a 0 from it
   stops every band at its next row check. */
struct TELVJ_BandProgress {
  TELV_RowCheckFn callerCheck; /* the row check the caller set */
  TELV_DecInfo* root;          /* handed to callerCheck */
  int32_t rowsDone;            /* atomic */
  int32_t pending;             /* atomic: bands queued and not finished */
  int32_t stopped;             /* atomic */
  int32_t reported;            /* last row passed to callerCheck */
};

/* Entropy tables of a pool-road decode, copied once from the calling
   thread's state when it hands on the first band and read by every band
   (whose own header names the same tables) until the pool has drained.
   Entries without a table are left zero (their `have` flag 0). */
struct TELVJ_BandTables {
  TELVJ_HuffTable huff[8];      /* as parsed: DC 0..3, then AC 0..3 */
  TELVJ_DerivedTbl derived[8];  /* their derived tables, reading huff */
  TELVJ_AcSkipTbl skip[4];      /* AC-skip tables by AC table number */
  uint8_t haveDerived[8];
  uint8_t haveSkip[4];
};

/* On the calling thread, once the first band is due: the root's copy of
   the state's tables (none when the frame is not one sequential scan of
   all its components, or without memory). */
void TELVJ_ShareBandTables(TELVJ_DecoderInfo* state);
/* The root's copy, freed once no band reads it. */
void TELVJ_FreeBandTables(TELV_DecInfo* root);
/* Scan set-up of a band: takes its root's tables for the scan's
   components when they are the ones its own header defines; false
   (nothing changed) otherwise. */
int32_t TELVJ_BorrowBandTables(TELVJ_DecoderInfo* state);

/* Row check of a band on another thread: adds its rows; 0 once stopped. */
int32_t TELVJ_BandRowCheck(TELV_DecInfo* band, int32_t row, ...);
/* Row check of the calling thread's own decode: adds its rows and calls
   the caller's check with the whole image's; 0 once stopped. */
int32_t TELVJ_CallerRowCheck(TELV_DecInfo* d, int32_t row, ...);
/* Adds what is left of a finished band's rows; with `queued`, the band no
   longer counts as pending (the last access to the progress record). */
void TELVJ_BandFinished(TELV_DecInfo* band, int32_t queued);

/* Bands of threaded decodes that ran on a thread other than the caller's,
   counted for the whole process by road (TELVJ_POOL_BANDS: pool workers;
   TELVJ_SPLIT_BANDS: band threads of the restart and two-part roads): lets
   tests see that a request really ran on several threads, and on which
   road. */
enum { TELVJ_POOL_BANDS = 0, TELVJ_SPLIT_BANDS = 1 };
uint32_t TELVJ_BandsOffCallerThread(int32_t road);
void TELVJ_CountBandOffCallerThread(int32_t road);

/* The options a decode with the EXIF-orientation option turns by: the
   requested turn composed with the file's orientation (d's options when the
   file has none or the format does not turn); *mirror 1 when the upright
   picture also needs a left-right mirror. Reads the EXIF data from d's
   stream, which it leaves positioned anywhere. */
uint32_t TELVJ_ExifOrientedOptions(TELV_DecInfo* d, int32_t* mirror);

/* ZAVROTELV_DecodeJPEG without resetting the process-wide error word, for
   band decodes on other threads. */
int32_t TELVJ_DecodeJPEGKeepError(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH);

/* The mid point of the state's current position, or null (no memory). */
TELVJ_MidPoint* TELVJ_TakeMidPoint(TELVJ_DecoderInfo* state);

/* Mid-point hook of the window row controllers: loads a child's mid point
   at its first row, or on the calling thread of the pool road saves one at
   each band start and queues that band. */
void processMidPoint(TELVJ_DecoderInfo* state);
/* Saves a mid point of the state into its decoder info: a query mid point
   (midPoints, at the index midPointsSaved) while mid points are wanted,
   else `midPoint`. */
void SAVE_MID_POINT(TELVJ_DecoderInfo* state);
/* Loads the decoder info's midPoint into the state and repositions the
   input; 1, or 0 when the input cannot be put back there (the mid point is
   freed either way). */
int32_t LOAD_MID_POINT(TELVJ_DecoderInfo* state);
/* Queues band `band` of the root on its pool (or decodes it at once when
   it cannot be queued); the band's child decodes the width x height request.
   0, or -1 when the band cannot be set up. */
int32_t partialDecodeOnThread(TELV_DecInfo* root, int32_t width, int32_t height, int32_t band);
/* The load or dispatch step of processMidPoint: 1, or 0 when a child's mid
   point cannot be loaded. */
int32_t TELVJ_DispatchMidPoint(TELVJ_DecoderInfo* state);
/* Takes a child out of its parent's table of children (under the parent's
   job mutex) and makes it a root of its own, ready to be destroyed. */
void TELVJ_UnlinkChild(TELV_DecInfo* child);
/* Pool task body; records a failing band in the root's runResult. */
int32_t decodeSubTP(TELVJ_DecodeSubTask* task);

/* Sample size of a request: the largest power of two not above the rounded
   ratio of source to requested size (2..32), else 1; 0 for a bad argument. */
int32_t getSampleSize(int32_t w, int32_t h, int32_t outW, int32_t outH);
/* 1 when the request is an exact power-of-two reduction. */
int32_t checkOneToOne(int32_t w, int32_t h, int32_t outW, int32_t outH);
int32_t GCD(uint32_t a, int32_t b);
int32_t LCM(uint32_t a, int32_t b);

PELM_EXTERN_C_END

#endif
