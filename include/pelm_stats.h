/* Profiling statistics block: per-method records (name, time, calls) that
   outside callers fill, with calls to reset, label, merge, sort and query
   them. The library feeds nothing into it and the print calls print
   nothing. */
#ifndef PELM_STATS_H
#define PELM_STATS_H

#include <stdint.h>

#include "pelm_export.h"

PELM_EXTERN_C_BEGIN

#define JPEG_STAT_MAX_METHODS 1024
#define JPEG_STAT_NAME_SIZE 128     /* names are cut to 127 bytes */
#define JPEG_STAT_ARGUMENT_SIZE 512 /* labels are cut to 511 bytes */

typedef struct jpeg_method_stat {
  int32_t time;   /* accumulated; the queries report time / 1000 */
  int32_t calls;
  char name[JPEG_STAT_NAME_SIZE];
} jpeg_method_stat;

typedef struct jpeg_stat_info {
  char argument[JPEG_STAT_ARGUMENT_SIZE];
  int32_t argumentValues[5];
  int32_t methodCount;  /* records in use */
  jpeg_method_stat methods[JPEG_STAT_MAX_METHODS];
} jpeg_stat_info;

/* The process-wide block (zero at load, not locked). */
PELM_EXPORT extern jpeg_stat_info jsInfo;

PELM_EXPORT void jpeg_set_stat_info(jpeg_stat_info* block);
PELM_EXPORT void stat_set_info(void);
PELM_EXPORT jpeg_stat_info* jpeg_set_argument(jpeg_stat_info* block, const char* label, int32_t v0,
                                              int32_t v1, int32_t v2, int32_t v3, int32_t v4);
PELM_EXPORT jpeg_stat_info* stat_set_argument(const char* label, int32_t v0, int32_t v1, int32_t v2,
                                              int32_t v3, int32_t v4);
/* Index of the record with this name, added when missing; -1 for a NULL
   block or name, or when all records are in use. */
PELM_EXPORT int32_t jpeg_get_index(jpeg_stat_info* block, const char* name);
/* 0 destination was empty and got a copy of source; 1 counts added;
   -1 the records differ in number or names (nothing changed). */
PELM_EXPORT int32_t accumulate_stat_info(jpeg_stat_info* destination, const jpeg_stat_info* source);
PELM_EXPORT int32_t stat_accumulate(jpeg_stat_info* destination);
/* Records in use, largest time first. */
PELM_EXPORT void jpeg_stat_sort(jpeg_stat_info* block);
/* qsort comparison of two jpeg_method_stat by time, larger first. */
PELM_EXPORT int sort_func(const void* a, const void* b);

/* Exact name: time / 1000 or calls; -1 when there is no such record. */
PELM_EXPORT int32_t get_method_time(const jpeg_stat_info* block, const char* name);
PELM_EXPORT int32_t get_method_call_times(const jpeg_stat_info* block, const char* name);
/* The n-th (from 0) record whose name starts with prefix. */
PELM_EXPORT int32_t get_method_time_prefix(const jpeg_stat_info* block, const char* prefix, int32_t n);
PELM_EXPORT char* get_method_name_prefix(jpeg_stat_info* block, const char* prefix, int32_t n);
PELM_EXPORT int32_t get_method_num_of_prefix(const jpeg_stat_info* block, const char* prefix);
/* The n-th (from 0) record whose name ends with suffix. */
PELM_EXPORT int32_t get_method_time_postfix(const jpeg_stat_info* block, const char* suffix, int32_t n);
PELM_EXPORT char* get_method_name_postfix(jpeg_stat_info* block, const char* suffix, int32_t n);
PELM_EXPORT int32_t get_method_num_of_postfix(const jpeg_stat_info* block, const char* suffix);

/* Reverses a zero-terminated string in place and returns it. */
PELM_EXPORT char* reverse_string(char* s);

/* Print calls: they print nothing. */
PELM_EXPORT int32_t stat_print_argument(int32_t value);
PELM_EXPORT void jpeg_print_stat_simple_info(void);
PELM_EXPORT void jpeg_print_stat_all_info(void);
PELM_EXPORT void jpeg_print_stat_simple_telv_info(void);
PELM_EXPORT void stat_acc_print_simple_info(void);
PELM_EXPORT void stat_print_simple_info(void);
PELM_EXPORT void stat_acc_print_all_info(void);
PELM_EXPORT void stat_print_all_info(void);
PELM_EXPORT void stat_acc_print_simple_telv_info(void);
PELM_EXPORT void stat_print_simple_telv_info(void);
PELM_EXPORT void jpeg_print_telv_info(const jpeg_stat_info* block);
PELM_EXPORT void stat_acc_print_telv_info(const jpeg_stat_info* block);
PELM_EXPORT void stat_print_telv_info(void);

PELM_EXTERN_C_END

#endif
