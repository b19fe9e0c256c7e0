/* EXIF reading: the record filled from a JPEG's APP1 "Exif" segment, the
   TIFF-structure walk behind it, and the locator of embedded thumbnails
   (JFIF/JFXX APP0, Photoshop APP13, EXIF IFD1). */
#ifndef PELM_EXIF_H
#define PELM_EXIF_H

#include <stdint.h>

#include "pelm_decinfo.h"
#include "pelm_export.h"
#include "pelm_stream.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

/* TIFF field types (element size in brackets). */
enum {
  TELVJ_EXIF_BYTE = 1,      /* 1 */
  TELVJ_EXIF_ASCII = 2,     /* 1 */
  TELVJ_EXIF_SHORT = 3,     /* 2 */
  TELVJ_EXIF_LONG = 4,      /* 4 */
  TELVJ_EXIF_RATIONAL = 5,  /* 8 */
  TELVJ_EXIF_SBYTE = 6,     /* 1 */
  TELVJ_EXIF_UNDEFINED = 7, /* 1 */
  TELVJ_EXIF_SSHORT = 8,    /* 2 */
  TELVJ_EXIF_SLONG = 9,     /* 4 */
  TELVJ_EXIF_SRATIONAL = 10, /* 8 */
  TELVJ_EXIF_FLOAT = 11,    /* 4 */
  TELVJ_EXIF_DOUBLE = 12    /* 8 */
};

/* One decoded 12-byte IFD entry. value is the inline value (one SHORT or
   LONG), or the offset of the field's bytes inside the TIFF data (for
   inline 1-byte data: the offset of the entry's value bytes). */
typedef struct TELVJ_ExifField {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t byteLength; /* count x element size */
  uint32_t value;
} TELVJ_ExifField;

/* Thumbnail described by IFD1 (or found by the thumbnail locator).
   compression: 1 uncompressed RGB, 6 JPEG (JFXX or EXIF), 7 JPEG
   (Photoshop), 0 uncompressed EXIF strips, else the IFD1 Compression. */
typedef struct TELVJ_ThumbnailInfo {
  int32_t present; /* 1 when length > 0 */
  int32_t width;
  int32_t height;
  int32_t compression;
  int32_t photometric;
  int32_t length;  /* bytes */
  int32_t tag4173; /* IFD1 tag 0x104D, stored as read */
  int32_t planar;
  int32_t offset;  /* stream offset of the first thumbnail byte */
} TELVJ_ThumbnailInfo;

/* GPS IFD. Rationals are numerator, denominator pairs. */
typedef struct TELVJ_GpsInfo {
  uint8_t version[4];
  uint8_t latitudeRef[2];
  uint32_t latitude[6];   /* degrees, minutes, seconds */
  uint8_t longitudeRef[2];
  uint32_t longitude[6];
  uint8_t altitudeRef;
  uint32_t altitude[2];
  uint32_t timeStamp[6];
  char* mapDatum;             /* owned, zero-terminated */
  uint8_t* processingMethod;  /* owned; the field's bytes (a zero byte follows them) */
  uint8_t dateStamp[12];      /* 11 bytes and a zero byte */
} TELVJ_GpsInfo;

/* The EXIF record. Rationals are {numerator, denominator}; strings are
   owned zero-terminated copies; NULL or 0 for absent tags. */
typedef struct TELVJ_ExifInfo {
  uint32_t bitsPerSample[3];
  uint32_t compression;
  char* make;
  char* model;
  uint32_t orientation; /* 0 when absent */
  uint32_t xResolution[2];
  uint32_t yResolution[2];
  uint32_t resolutionUnit;
  char* software;
  uint32_t yCbCrPositioning;
  char* rightsNotice;
  uint32_t exposureTime[2];
  uint8_t* exifVersion; /* owned 4 bytes, not terminated */
  char* dateTime;
  char* dateTimeOriginal;
  char* dateTimeDigitized;
  uint32_t flash;
  uint32_t colorSpace;
  uint32_t pixelXDimension;
  uint32_t pixelYDimension;
  uint32_t exposureMode;
  uint32_t whiteBalance;
  uint32_t digitalZoomRatio[2];
  uint32_t focalLength[2];
  uint32_t isoSpeed;
  int32_t exposureBias[2];
  uint32_t fNumber[2];
  int32_t shutterSpeed[2];
  TELVJ_ThumbnailInfo thumbnail;
  TELVJ_GpsInfo* gps; /* owned; NULL without a GPS IFD */
  /* Set with orientation, for patching it in a copied APP1 segment:
     offset of the value counted from the first byte of the APP1 length
     field, the APP1 length field's value, 1 for "II" data, 0 for "MM". */
  uint32_t orientationPosition;
  uint32_t app1Length;
  uint32_t littleEndian;
} TELVJ_ExifInfo;

/* Header facts for the thumbnail locator. The caller zero-fills it before
   the first TELVJ_ParseFileHeader call. */
typedef struct TELVJ_FileHeaderInfo {
  int32_t width;       /* frame size from SOF0, SOF1 or SOF2 */
  int32_t height;
  int32_t progressive; /* set to 1 by SOF2, never cleared */
  TELVJ_ThumbnailInfo thumbnail;
} TELVJ_FileHeaderInfo;

/* Record creation; NULL without EXIF, on malformed headers or no memory.
   Every record is released with TELVJ_DestroyExifInfo. */
PELM_EXPORT TELVJ_ExifInfo* TELVJ_CreatExifInfo(TELV_DecInfo* decInfo);
PELM_EXPORT TELVJ_ExifInfo* ZAVROTELV_CreateExifInfoFromFile(const char* path);
PELM_EXPORT TELVJ_ExifInfo* ZAVROTELV_CreateExifInfoFromBuffer(const uint8_t* buffer, int32_t size);
/* segment starts at the 0xFF 0xE1 marker; thumbnail offsets are then
   counted from that 0xFF. */
PELM_EXPORT TELVJ_ExifInfo* TELVJ_CreatExifInfoUseExifBuffer(const uint8_t* segment, int32_t size);
/* 1, or 0 for NULL. */
PELM_EXPORT int32_t TELVJ_DestroyExifInfo(TELVJ_ExifInfo* info);

/* Finds the APP1 "Exif" segment from SOI and reads it. 1 or 0. */
PELM_EXPORT int32_t TELVJ_GetExifInfo(TELV_StreamReader* reader, TELVJ_ExifInfo* info);
PELM_EXPORT int32_t TELVJ_GetTiffInfo(TELV_StreamReader* reader, TELVJ_ExifInfo* info);

/* TIFF walk over memory. data holds length bytes of TIFF data whose first
   byte lies at stream offset base. */
PELM_EXPORT int32_t TELVJ_ReadExifInfo(const uint8_t* data, int32_t base, uint32_t length,
                                       TELVJ_ExifInfo* info);
/* Each returns the IFD's next-IFD offset, or 0. */
PELM_EXPORT uint32_t TELVJ_Read0thIFDInfo(const uint8_t* data, uint32_t ifdOffset, uint32_t length,
                                          int32_t littleEndian, TELVJ_ExifInfo* info);
PELM_EXPORT uint32_t TELVJ_ReadExifIFDInfo(const uint8_t* data, uint32_t ifdOffset, uint32_t length,
                                           int32_t littleEndian, TELVJ_ExifInfo* info);
PELM_EXPORT uint32_t TELVJ_ReadGpsIFDInfo(const uint8_t* data, uint32_t ifdOffset, uint32_t length,
                                          int32_t littleEndian, TELVJ_GpsInfo* gps);
/* Decodes the entry at entryOffset; 1 when the field is valid. */
PELM_EXPORT int32_t TELVJ_ReadExifField(const uint8_t* data, uint32_t entryOffset, uint32_t length,
                                        int32_t littleEndian, TELVJ_ExifField* field);
/* Frame size of an embedded JPEG: 200 when SOS is reached, else 201. */
PELM_EXPORT int32_t TELVJ_GetJPEGResolution(const uint8_t* data, int32_t length, int32_t* width,
                                            int32_t* height);

/* TIFF file over a stream positioned at its header (stream offset 0):
   walks IFD0 and its SubIFDs and stores a JPEGInterchangeFormat offset in
   the decoder info's soiOffset. 1 walked, 0 not TIFF, 201 no input. */
PELM_EXPORT int32_t TELVJ_ReadTiffInfo(TELV_DecInfo* decInfo, TELV_StreamReader* reader,
                                       int32_t reserved, int32_t length, int32_t reserved2);
PELM_EXPORT uint32_t TELVJ_ReadTiffIFDInfo(TELV_DecInfo* decInfo, TELV_StreamReader* reader,
                                           uint32_t ifdOffset, int32_t length, int32_t littleEndian,
                                           int32_t reserved);
/* Does nothing; 1. */
PELM_EXPORT int32_t TELVJ_DecodeUncompressThumbnail(void);

/* Walks the markers up to the first SOS and records the frame size, the
   progressive flag and the embedded thumbnail. reader is positioned where
   the JPEG starts; mode must be 8 or 2. 200 at SOS, 201 on failure. */
PELM_EXPORT int32_t TELVJ_ParseFileHeader(TELV_StreamReader* reader, int32_t mode,
                                          TELVJ_FileHeaderInfo* header);

PELM_EXTERN_C_END

#endif
