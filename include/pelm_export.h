/* Export macro: the library is built with hidden visibility, and only the
   calls declared with PELM_EXPORT in these headers leave the shared object. */
#ifndef PELM_EXPORT_H
#define PELM_EXPORT_H

#if defined(PELM_BUILDING)
#define PELM_EXPORT __attribute__((visibility("default")))
#else
#define PELM_EXPORT
#endif

#ifdef __cplusplus
#define PELM_EXTERN_C_BEGIN extern "C" {
#define PELM_EXTERN_C_END }
#else
#define PELM_EXTERN_C_BEGIN
#define PELM_EXTERN_C_END
#endif

#endif
