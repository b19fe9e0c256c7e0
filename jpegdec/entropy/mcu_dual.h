/* The per-MCU record of the two-thread scheme (52 bytes). Plain C. */
#ifndef PELM_JPEGDEC_MCU_DUAL_H
#define PELM_JPEGDEC_MCU_DUAL_H

#include <stdint.h>

#include "pelm_jpegdual.h"

PELM_EXTERN_C_BEGIN

/* Record flags. */
#define TELVJ_DCREC_INSUFFICIENT 1 /* the insufficient-data flag after the MCU */
#define TELVJ_DCREC_NOT_DECODED 2  /* the flag was already set: nothing decoded */
#define TELVJ_DCREC_VALID 4

/* Packed to 4 so that the 64-bit word does not pad the record to 56. */
#pragma pack(push, 4)
struct TELVJ_DcRecord {
  int32_t streamPos;    /* stream position after the reader's last refill */
  int32_t marker;       /* unreadMarker */
  uint64_t bitBuffer;   /* the 32-bit bit buffer after the MCU; upper half 0 */
  uint16_t bytesLeft;   /* unread bytes of the reader's chunk */
  uint16_t restartWord; /* compared by the synchronising decoders; not written by the recorder */
  uint16_t rstNumber;   /* nextRestartNum of the marker state */
  int32_t bitsLeft;
  uint8_t flags;        /* TELVJ_DCREC_* */
  int16_t dcDiff[10];   /* per block of the MCU, before prediction */
};
#pragma pack(pop)

PELM_EXTERN_C_END

#endif
