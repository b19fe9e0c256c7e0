/* The decoder info, unit of every decode: creation over an input stream,
   destruction of what it owns, option word, decode mode, row checks with
   the caller's progress record. */
#ifndef PELM_DECINFO_H
#define PELM_DECINFO_H

#include <pthread.h>
#include <stdint.h>

#include "pelm_export.h"
#include "pelm_stream.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

struct zavro_threadpool;
struct DfePlaneRecord;

/* Option word bits. */
#define TELV_OPT_THUMB_MASK 0x3u        /* 2, 3: embedded thumbnail */
#define TELV_OPT_ROTATE_MASK 0x0Cu      /* 0x04/0x08/0x0C: 90/180/270 clockwise */
#define TELV_OPT_ROTATE_90 0x04u
#define TELV_OPT_ROTATE_180 0x08u
#define TELV_OPT_ROTATE_270 0x0Cu
#define TELV_OPT_MIRROR_MASK 0x60u      /* not read: option 0x1000 mirrors by itself */
#define TELV_OPT_FIT_MASK 0x700u        /* 0x700 stretch, 0x100 fitted size, else fit and centre */
#define TELV_OPT_FIT_STRETCH 0x700u
#define TELV_OPT_FIT_EXACT 0x100u
#define TELV_OPT_EXIF_ORIENT 0x1000u
#define TELV_OPT_PNG_MASK 0x3000u
#define TELV_OPT_VIDEO_RANGE 0x2000u
#define TELV_OPT_AC_SKIP_FULL 0x4000u
#define TELV_OPT_REGION_MAP 0x10000u
#define TELV_OPT_ALT_IDCT 0x20000u

#define TELV_DECINFO_MAX_CHILDREN 256
#define TELV_DECINFO_MAX_MIDPOINTS 5

/* Row check: called with the decoder info and the next output row after
   each group of output rows; some row controllers pass one or two further
   words, which the library's checks ignore. 0 stops the decode. */
typedef int32_t (*TELV_RowCheckFn)(TELV_DecInfo* decInfo, int32_t row, ...);

/* Caller's progress record, hung in `progress` (freed with ZAVROTELV_OsFree
   when the decoder info is destroyed). */
typedef struct TELV_ProgressCallback {
  void* user;
  /* percent = row * 100 / outputHeight; 0 asks the decode to stop. */
  int32_t (*callback)(void* user, uint32_t percent);
} TELV_ProgressCallback;

/* Caller-settable record whose twentieth word points to a further block;
   both are freed with the decoder info. */
typedef struct TELV_AuxRecord {
  int32_t words[19];
  void* block;
} TELV_AuxRecord;

/* Called once per re-encoded band; its result is not read. */
typedef int32_t (*TELV_StripCallbackFn)(struct DfePlaneRecord* record);

struct TELV_DecInfo {
  TELV_IoStream* stream;            /* owned */
  TELV_ColorFormat outputFormat;
  uint32_t options;
  uint32_t optionsCopy;
  int32_t decodeMode;               /* 0..4 */
  int32_t imageWidth;
  int32_t imageHeight;
  int32_t outputWidth;
  int32_t outputHeight;             /* percent base of the default row check */
  int32_t scaleFactor;
  TELV_ImageType imageType;
  TELV_RowCheckFn rowCheck;         /* NULL: no check */
  TELV_AuxRecord* auxRecord;        /* owned */
  TELV_ProgressCallback* progress;  /* owned */
  void* imageDecoder;               /* BMP/PNG state, or the loaded chunk; not freed here */
  TELVJ_DecoderInfo* jpegState;     /* freed only by ZAVROTELV_DestroyJpegInfo */
  int32_t rowIterate;
  int32_t gifDelaySum;
  void* ownedBlock;                 /* owned */
  int32_t sampleSize;
  TELVJ_RegionMap* regionMap;       /* owned */
  int32_t partial;
  int32_t partialX;
  int32_t partialFirstRow;
  int32_t partialWidth;
  int32_t partialRows;              /* 0: to the end */
  int32_t restartSkip;
  void* userBuffer;                 /* freed with free() by the simple decode calls */
  TELV_DecInfo* children[TELV_DECINFO_MAX_CHILDREN];
  TELV_DecInfo* parent;             /* NULL (or itself) at the root */
  int32_t childCount;
  int32_t childIndex;
  TELVJ_MidPoint* midPoints[TELV_DECINFO_MAX_MIDPOINTS]; /* each owned */
  int32_t midPointPhase;            /* 1 saving, 2 all saved */
  int32_t midPointsWanted;
  int32_t midPointsSaved;
  uint8_t* bandOutput;
  void* threadSlots;
  int32_t bandThreads;
  int32_t bandCount;
  int32_t nextBand;
  int32_t bandHighWater;
  TELVJ_BandJob* bandJobs;
  TELVJ_MidPoint* midPoint;         /* to load at the first row */
  int32_t midPointDispatch;
  int32_t handOffMode;              /* 1 publishes, 2 takes over */
  TELV_DecInfo* handOffPartner;
  int32_t handOffStop;
  pthread_mutex_t jobMutex;         /* usable zero-filled */
  int32_t handOffRowsDone;
  int32_t handOffScaledRow;
  int32_t handOffMcuRow;
  uint8_t* handOffOutPlane;
  int32_t handOffRow;
  int32_t handOffStreamPos;
  int32_t handOffBytesLeft;
  int32_t handOffInsufficient;
  uint32_t handOffBitBuffer;
  int32_t handOffBitsLeft;
  int32_t handOffDc[4];
  int32_t handOffRestartsToGo;
  int32_t handOffMarker;
  uint8_t handOffRstNumber;
  TELVJ_RegionJob* regionJobs;      /* owned */
  int32_t regionJobCount;
  int32_t nextRegionJob;
  int32_t regionJobsDone;
  int32_t soiOffset;
  int32_t quantTable0[64];          /* natural order */
  int32_t quantTable1[64];
  int32_t keepAppSegments;
  AppSegmentSlot appSegments[TELV_APP_SLOT_COUNT]; /* segment data owned */
  int32_t srcMcusPerRow;
  int32_t srcMcuRowWord;
  int32_t srcBlocksPerMcu;
  uint8_t componentFlags[8];
  uint8_t componentCount;
  uint8_t** componentSampling;      /* componentCount records of 3 bytes (id, h, v); owned */
  int32_t progressive;
  int32_t restartInterval;
  int32_t maxVSampling;
  int32_t maxHSampling;
  int32_t histogramMode;
  int32_t coefStepX;
  int32_t coefStepY;
  CoefHistogramSet* coefHistograms;
  int32_t histogramMutexReady;
  pthread_mutex_t histogramMutex;
  int32_t threadCount;
  uint8_t reencode;
  uint8_t* stripPixels;
  uint8_t* rgbBuffer;               /* owned by the root */
  uint8_t** stripBuffers;           /* stripCount buffers; owned by the root */
  int32_t* stripSizes;              /* owned by the root */
  int32_t stripHeight;
  int32_t stripCount;
  int32_t encoderOptions;           /* JPEG quality of the re-encode */
  TELV_StripCallbackFn stripCallback;
  struct zavro_threadpool* pool;
  int32_t runResult;                /* -1 at creation */
  int32_t dcOnly;
  int32_t dcOnlyWidth;
  int32_t dcOnlyHeight;
  int32_t dualThreads;
  int32_t appKeepMode;              /* 20 or 21: keep APP0 and APP2 */
  void* stripCallbackUser;          /* handed to stripCallback in the band record */
  void* dualJob;                    /* TELVJ_DualJob of a row-claiming worker decoding through this */
  struct TELVJ_BandProgress* bandProgress; /* a threaded decode's shared progress and stop; NULL otherwise */
  int32_t bandRowsSeen;             /* a band: its rows already counted in bandProgress */
  struct TELVJ_BandTables* bandTables; /* pool road: the entropy tables every band reads; NULL otherwise */
};

/* kind, source and size as ZAVROTELV_Open_IO. NULL on failure. */
PELM_EXPORT TELV_DecInfo* ZAVROTELV_CreateDecInfo(int32_t kind, void* source, int32_t size,
                                                  TELV_ColorFormat outputFormat, uint32_t options);
/* A decoder info over a kind-4 stream (ZAVROTELV_Open_Stream): NULL with
   gZAVROTELV_Error 1 for a NULL read. */
PELM_EXPORT TELV_DecInfo* ZAVROTELV_CreateDecInfoWithStream(void* context, int32_t size,
                                                            TELV_StreamReadFn read,
                                                            TELV_StreamSkipFn skip,
                                                            TELV_StreamResetFn reset,
                                                            TELV_ColorFormat outputFormat,
                                                            uint32_t options);
/* 1, or 0 for NULL. Does not free a kept JPEG decoder state, the BMP/PNG
   state, caller buffers or caller files. */
PELM_EXPORT int32_t ZAVROTELV_DestroyDecInfo(TELV_DecInfo* decInfo);
/* Frees a JPEG decoder state kept at jpegState. 0 for NULL, else 1. */
PELM_EXPORT int32_t ZAVROTELV_DestroyJpegInfo(TELV_DecInfo* decInfo);
/* Frees the buffer of a kind-1 stream (ZAVROTELV_OsFree). 1 when freed. */
PELM_EXPORT int32_t ZAVROTELV_DestroyInputBuffer(TELV_DecInfo* decInfo);
PELM_EXPORT int32_t ZAVROTELV_SetDecOption(TELV_DecInfo* decInfo, uint32_t options);
/* mode clamped to 0..4. */
PELM_EXPORT int32_t ZAVROTELV_SetDecMode(TELV_DecInfo* decInfo, int32_t mode);
/* Default row check: status query, then the progress callback on the 4th
   check and every 3rd after it (one counter for the process). */
PELM_EXPORT int32_t ZAVROTELV_CheckFn(TELV_DecInfo* decInfo, int32_t row, ...);
/* Always 1. */
PELM_EXPORT int32_t ZAVROTELV_ZoomCheckFn(TELV_DecInfo* decInfo, int32_t row, ...);

/* Tears down a kept JPEG decoder state (JPEG decoder family). */
PELM_EXPORT uint32_t TELVJ_DestroyJpegInfo(TELV_DecInfo* decInfo);

PELM_EXTERN_C_END

#endif
