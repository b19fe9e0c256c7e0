/* Decoder handles: a process-wide table of 255 opened inputs, each with an
   empty decoder info that binding fills and parses, kept between calls and
   named by a small integer (1..255). */
#ifndef PELM_HANDLE_H
#define PELM_HANDLE_H

#include <stdint.h>
#include <stdio.h>

#include "pelm_decinfo.h"
#include "pelm_export.h"
#include "pelm_stream.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

#define ZEL_DEC_HANDLE_MAX 255

/* Input kinds a handle accepts. */
enum { ZEL_HANDLE_PATH = 0, ZEL_HANDLE_MEMORY = 1, ZEL_HANDLE_CALLBACKS = 4 };

/* The holder of a handle's decoder info. */
typedef struct zel_dec_info {
  uint32_t options;      /* copied into the decoder info at binding; caller-settable */
  TELV_DecInfo* decInfo; /* zero-filled, over a zero-filled stream of its own */
  int32_t spare;         /* caller-settable */
} zel_dec_info;

/* One used slot of the table (zero-filled when created). */
typedef struct zel_dec_handle {
  int32_t kind;                  /* ZEL_HANDLE_* */
  FILE* file;                    /* opened for a path */
  void* source;                  /* the caller's path (not copied), memory or callback context */
  int32_t size;                  /* bytes; for a path opened with 0, the file length */
  TELV_ColorFormat outputFormat; /* set at binding */
  int32_t width;                 /* from the first successful parse */
  int32_t height;
  TELV_ImageType parsedType;     /* 0: not parsed yet */
  zel_dec_info* holder;          /* owned */
  TELV_StreamReadFn read;        /* kind 4 */
  TELV_StreamSkipFn skip;
  TELV_StreamResetFn reset;
} zel_dec_handle;

/* Opens a handle on a path (kind 0; size 0 measures the file) or a memory
   image (kind 1, size >= 1). The handle, or 0 for bad arguments, a full
   table, no memory or a path that cannot be opened (no slot is taken). */
PELM_EXPORT int32_t ZAVROTELV_OpenDecHandle(void* source, int32_t size, int32_t kind);
PELM_EXPORT int32_t zel_dec_handle_open(void* source, int32_t size, int32_t kind);
/* As above, and kind 4: read, skip and reset callbacks over the context
   (read and skip must be given; reset may be NULL). Other kinds give 0. */
PELM_EXPORT int32_t ZAVROTELV_OpenDecHandle_Stream(void* source, int32_t size, int32_t kind,
                                                   TELV_StreamReadFn read, TELV_StreamSkipFn skip,
                                                   TELV_StreamResetFn reset);
PELM_EXPORT int32_t zel_dec_handle_open_stream(void* source, int32_t size, int32_t kind,
                                               TELV_StreamReadFn read, TELV_StreamSkipFn skip,
                                               TELV_StreamResetFn reset);

/* Binds the handle's input to its decoder info with the output format and
   parses the header once (callback inputs are not parsed here). The
   decoder info (owned by the handle), or NULL for an unknown handle. */
PELM_EXPORT TELV_DecInfo* ZAVROTELV_SetDecInfoFromHandle(int32_t handle, TELV_ColorFormat format);
PELM_EXPORT TELV_DecInfo* zel_set_decinfo_from_handle(zel_dec_handle* record, TELV_ColorFormat format);
/* The bound decoder info with the handle's output format re-applied (and a
   header not parsed yet parsed). NULL for an unknown handle and for one
   that was never bound: its decoder info has no input to read. */
PELM_EXPORT TELV_DecInfo* ZAVROTELV_GetDecInfoFromHandle(int32_t handle);
PELM_EXPORT TELV_DecInfo* zel_get_decinfo_from_handle(zel_dec_handle* record);
/* Copies the handle's input into its decoder info's stream. */
PELM_EXPORT void __zel_codec_ctrl_set_dec_info(zel_dec_handle* record, TELV_ColorFormat format,
                                               uint32_t options);

/* Closes the handle: its file (once, by whoever owns it), a buffer the
   decoder loaded from a callback input, the JPEG decoder state, the
   decoder info and the slot. 1 closed, 0 not a handle. */
PELM_EXPORT int32_t ZAVROTELV_CloseDecHandle(int32_t handle);
PELM_EXPORT int32_t zel_dec_handle_close(int32_t handle);

/* Holder with a zero-filled decoder info and stream, or NULL. */
PELM_EXPORT zel_dec_info* zel_create_dec_info(void);
/* Destroys the holder's JPEG decoder state and decoder info, then the
   holder; NULL is ignored. */
PELM_EXPORT void zel_destroy_dec_info(zel_dec_info* holder);

/* The table itself. The table is locked: these calls may come from
   several threads, but one handle must not be closed while another thread
   still uses it. */
PELM_EXPORT int32_t zel_dec_handle_create(void);
/* The record of slot 1..255; NULL for an empty slot or another number. */
PELM_EXPORT zel_dec_handle* zel_dec_handle_get_struct(int32_t handle);
/* Frees the record of slot 1..255 and empties the slot: 1, or 0. */
PELM_EXPORT int32_t zel_dec_handle_destory(int32_t handle);
/* command 0 create (*outIndex = the slot), 1 get (*outRecord), 2 destroy
   (index); 1 done, 0 otherwise (any other command too). */
PELM_EXPORT int32_t __zel_dec_handle_contorl(int32_t index, int32_t* outIndex, zel_dec_handle** outRecord,
                                             int32_t command);

PELM_EXTERN_C_END

#endif
