/* The saved state of one progressive scan (TELVJ_ScanInfo), loaded and
   saved again for every iMCU row. The functions are declared in
   include/pelm_jpegprog.h. Plain C. */
#ifndef PELM_JPEGDEC_PROGRESSIVE_H
#define PELM_JPEGDEC_PROGRESSIVE_H

#include <stdint.h>

#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"
#include "pelm_jpegprog.h"

PELM_EXTERN_C_BEGIN

/* One record per scan, from ZAVROTELV_OsMalloc, zeroed; kept in the
   state's scanInfos and freed with the state. The derived tables that
   `entropy` points at belong to the state. */
struct TELVJ_ScanInfo {
  uint32_t componentsInScan;   /* 1 to 4 */
  int32_t scanComponentIndex;  /* frame index of the component named last */
  int32_t Ss;
  int32_t Se;
  int32_t Ah;
  int32_t Al;
  TELVJ_HuffDecoder entropy;   /* the whole entropy state of the scan */
  int32_t resumeOffset;        /* stream offset of the scan's next unread byte */
  int32_t eobRun;
  int32_t unreadMarker;
  int32_t nextRestartNum;      /* 0..7 */
  TELVJ_ComponentInfo componentCopies[4]; /* scan component pointers point here while loaded */
  int32_t mcuMembership[TELVJ_MAX_MCU_BLOCKS];
  uint8_t blocksPerMcu;
  int32_t mcuRowsInScan;
  int32_t mcusPerRow;
  int32_t restartInterval;     /* the interval in force at the scan's header */
};

/* Snapshot tables a state can list (progSnapshotRows has this many). */
#define TELVJ_PROG_SNAPSHOT_TABLES 30

PELM_EXTERN_C_END

#endif
