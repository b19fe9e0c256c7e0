/* Entropy decoding records: the per-scan Huffman decoder state, derived
   Huffman tables, the 12-bit AC-skip table and the entropy snapshot saved
   by the region pre-scan. The exported functions are in pelm_jpegdec.h. */
#ifndef PELM_JPEGDEC_ENTROPY_H
#define PELM_JPEGDEC_ENTROPY_H

#include <stdint.h>

#include "pelm_jpegdec.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

/* Lookup entry standing for a code longer than 8 bits (length 9 << 8). */
#define TELVJ_LOOKUP_LONG 0x900
/* Sentinel of maxcode[17]: larger than any 17-bit code. */
#define TELVJ_MAXCODE_SENTINEL 0xFFFFF
/* Fields of an AC-skip entry. */
#define TELVJ_SKIP_BITS_MASK 0xFF
#define TELVJ_SKIP_EOB 0x8000
/* Snapshot flags. */
#define TELVJ_SNAP_INSUFFICIENT 1
#define TELVJ_SNAP_NO_RESTART 2
#define TELVJ_SNAP_VALID 4
/* Bytes of chunk the fast path wants per block of the MCU. */
#define TELVJ_FAST_BYTES_PER_BLOCK 128
/* Stream bits looked at by the fast path's combined code-and-value look-up. */
#define TELVJ_FAST_BITS 10

/* A Huffman table in decoding form. */
struct TELVJ_DerivedTbl {
  int32_t maxcode[18];   /* largest code of each length, -1 when none; [17] sentinel */
  int32_t valoffset[17]; /* huffval index of a code c of length l: c + valoffset[l] */
  TELVJ_HuffTable* huffTable;
  int32_t lookup[256];   /* next 8 bits -> (length << 8) | symbol, or TELVJ_LOOKUP_LONG */
  /* next TELVJ_FAST_BITS bits -> a code of up to 8 bits together with its
     value bits (layout in entropy_bits.h); 0 where they do not fit, and in
     tables that the sequential build did not fill. */
  uint32_t fast[1 << TELVJ_FAST_BITS];
  /* right after fast, so that one base register reaches both: twice the
     natural index of the coefficient before each zigzag position 1..79 */
  uint8_t fastZigzag[80];
};

/* 4096 entries indexed by the next 12 stream bits: bits 0-7 consumed, 8-14
   zigzag positions advanced, bit 15 ends with an end of block; 0 when the
   next code cannot be resolved within 12 bits. */
struct TELVJ_AcSkipTbl {
  uint16_t entry[4096];
  /* the same entries in the form the skim loop reads (entropy_bits.h):
     one shift for the bits, one add for the positions, no test for 0 */
  uint32_t skim[4096];
};

/* Entropy decoder state of the current scan (zero-filled). */
struct TELVJ_HuffDecoder {
  uint8_t insufficientData; /* zeros were made up after a marker */
  uint32_t bitBuffer;       /* valid bits are the low bitsLeft bits, oldest highest */
  int32_t bitsLeft;         /* may be negative for a moment: bits owed by a skip entry */
  int32_t lastDc[4];        /* DC prediction per scan component */
  int32_t restartsToGo;
  TELVJ_DerivedTbl* dcDerived[4];
  TELVJ_DerivedTbl* acDerived[4];
  TELVJ_AcSkipTbl* acSkip[4];
  TELVJ_DerivedTbl* blockDc[10];
  TELVJ_DerivedTbl* blockAc[10];
  TELVJ_AcSkipTbl* blockSkip[10];
  int32_t* blockQuant[10];      /* dequantisation table of each block's component */
  int32_t* blockMultiplier[10]; /* stepRatios of each block's quantisation table */
  /* Scans with restart intervals: [markerScanFrom, markerFreeEnd) holds no
     marker, in the chunk that ends at markerScanChunkEnd with the stream at
     markerScanPos (the pair tells a re-read chunk from a new one). */
  const uint8_t* markerScanFrom;
  const uint8_t* markerFreeEnd;
  const uint8_t* markerScanChunkEnd;
  int32_t markerScanPos;
  /* bytes an MCU took in the skim's last segment (0: none yet); only sizes
     the next copy */
  int32_t skimMcuBytes;
};

/* Entropy state at the start of an MCU, saved by a pre-scan. */
struct TELVJ_EntropySnapshot {
  uint32_t streamPos;      /* stream position after the chunk in use */
  int32_t marker;          /* unreadMarker */
  uint32_t bitBuffer;
  int32_t eobRun;          /* progressive decoders only */
  uint16_t bytesLeft;      /* unread bytes of the chunk */
  int16_t restartsToGo;
  uint16_t nextRestartNum; /* sequential decoders only */
  int32_t bitsLeft;        /* above 32: low byte - 256 */
  uint8_t flags;           /* TELVJ_SNAP_* */
  int16_t lastDc[4];
};

/* Bit-reading record of the progressive refinement decoders. */
struct TELVJ_BitWorking {
  uint32_t bitBuffer;
  int32_t bitsLeft;
  TELVJ_DecoderInfo* state;
};

/* Snapshot table of the current scan (rows of snapshots), made zeroed by
   the region-map code; NULL when out of memory. */
void* _createEntropyState(TELVJ_DecoderInfo* state);

/* Whether a sequential scan set-up of this state makes AC-skip tables (a
   reduced, windowed or region decode passes over AC symbols with them). */
int32_t TELVJ_WantsAcSkipTable(const TELVJ_DecoderInfo* state);

/* Makes the AC-skip table of every derived AC table of the state's entropy
   decoder that has none yet, so that the states borrowing the tables find
   one (a region map's state, once its pre-scan is done). 200 or 201. */
int32_t TELVJ_MakeAcSkipTables(TELVJ_DecoderInfo* state);

/* Unpacks a snapshot's bitsLeft word. */
static inline int32_t TELVJ_SnapshotBitsLeft(int32_t stored) {
  return stored > 32 ? (int32_t)(stored & 0xFF) - 256 : stored;
}

/* count MCUs passed over as TELVJ_SkipMcu passes over each, the entropy
   state kept in registers between them: the number passed over before the
   first that failed (count when none failed). */
int32_t TELVJ_SkimMcus(TELVJ_DecoderInfo* state, int32_t count);

PELM_EXTERN_C_END

#endif
