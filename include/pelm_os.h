/* OS layer: the thin wrappers of the C library and POSIX threads through
   which the decoders, the encoder and the resizer allocate, read files,
   sleep and run threads, plus the 16-byte-aligned allocator. */
#ifndef PELM_OS_H
#define PELM_OS_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "pelm_export.h"

PELM_EXTERN_C_BEGIN

/* Memory. */
PELM_EXPORT void* ZAVROTELV_OsMalloc(size_t size);
PELM_EXPORT void* ZAVROTELV_OsRealloc(void* block, size_t size);
PELM_EXPORT void* ZAVROTELV_OsMemset(void* dst, int32_t value, size_t count);
/* The ranges must not overlap. */
PELM_EXPORT void* ZAVROTELV_OsMemcpy(void* dst, const void* src, size_t count);
PELM_EXPORT void ZAVROTELV_OsFree(void* block); /* NULL is ignored */

/* Sleep and status. */
PELM_EXPORT void ZAVROTELV_OsSleep(uint32_t microseconds);
/* Writes the platform's status for running decodes: 0 go on, positive pause
   that many microseconds, negative stop. This library always reports 0. */
PELM_EXPORT void ZAVROTELV_CheckExStatus(int32_t* status);

/* Files. Opening for reading ("r...") never blocks and refuses anything but
   a regular file (directories, FIFOs, devices, sockets). A null path, mode
   or file gives NULL, -1 (seeks, positions, EOF for closing) or 0 (reads
   and writes; also for a null buffer). */
PELM_EXPORT FILE* ZAVROTELV_OsFopen(const char* path, const char* mode);
PELM_EXPORT FILE* ZAVROTELV_OpenFile(const char* path); /* "rb" */
PELM_EXPORT int32_t ZAVROTELV_OsFclose(FILE* file);
PELM_EXPORT void ZAVROTELV_CloseFile(FILE* file);
PELM_EXPORT int32_t ZAVROTELV_OsFseek(FILE* file, long offset, int32_t whence);
PELM_EXPORT long ZAVROTELV_OsFtell(FILE* file);
/* Seeks, then reports the file position (unchanged when the seek failed). */
PELM_EXPORT int32_t ZAVROTELV_SeekFile(FILE* file, int32_t offset, int32_t whence);
PELM_EXPORT size_t ZAVROTELV_OsFread(void* dst, size_t elementSize, size_t count, FILE* file);
PELM_EXPORT int32_t ZAVROTELV_ReadFile(FILE* file, void* dst, int32_t count);
PELM_EXPORT size_t ZAVROTELV_OsFwrite(const void* src, size_t elementSize, size_t count, FILE* file);

/* Threads and mutexes. Every thread is joined by its creator. */
typedef void* (*ZAVROTELV_ThreadFn)(void* arg);
/* 1 started (id written), 0 failed (id untouched), also for a null fn or
   id. */
PELM_EXPORT int32_t ZAVROTELV_OsThreadCreate(ZAVROTELV_ThreadFn fn, void* arg, pthread_t* id);
/* Joins the thread; the second word is not used. Result of pthread_join. */
PELM_EXPORT int32_t ZAVROTELV_OsThreadWait(pthread_t id, uint32_t unused);
PELM_EXPORT int32_t ZAVROTELV_OsThreadMutex_Init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr);
PELM_EXPORT int32_t ZAVROTELV_OsThreadMutex_Lock(pthread_mutex_t* mutex);
PELM_EXPORT int32_t ZAVROTELV_OsThreadMutex_Unlock(pthread_mutex_t* mutex);
PELM_EXPORT void ZAVROTELV_OsThreadMutex_Close(pthread_mutex_t* mutex); /* mutexes are never destroyed */

PELM_EXPORT clock_t ZAVROTELV_OsClock(void);

/* 16-byte-aligned blocks; the underlying block address sits in the pointer
   slot just below the returned address. At least size + 13 usable bytes.
   The owner argument is not used. */
PELM_EXPORT void* TELV_FakeMalloc(void* owner, size_t size);
PELM_EXPORT void TELV_FakeFree(void* p); /* NULL is ignored */

/* value rounded up to a multiple of alignment (a power of two). */
PELM_EXPORT size_t round_up_pow2(size_t value, size_t alignment);

PELM_EXTERN_C_END

#endif
