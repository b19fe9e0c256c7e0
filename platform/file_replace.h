// platform/file_replace.h — the one writer of every file the library puts at
// a caller's path: the bytes go to a new file beside the destination, which
// is renamed over it only once they are all on disk, so a failed or
// interrupted write leaves the old file (often the source itself) whole.
#pragma once
#include <stdint.h>
#include <stdio.h>

struct PelmFileReplace {
  const char* path;  // the destination (the caller's string)
  char* temp;        // the temporary's path
  FILE* file;        // the open temporary; write through it
};

// Creates the temporary (a short hidden name in the destination's folder,
// mode 0666 less the umask). false, with nothing created, when it cannot or
// when the destination exists and is neither a regular file nor a symbolic
// link to one (or to nothing): devices, FIFOs, sockets and folders are
// never replaced by a file.
bool pelm_replace_begin(PelmFileReplace* r, const char* path);
// ok: flushes and syncs the temporary, gives it a regular destination's
// permission bits (setuid and setgid dropped) and renames it over the path
// (a symbolic link there is replaced, its target untouched). Otherwise, or
// on any failure, the temporary is removed and the destination left as it
// was. 1 on success, 0 otherwise. Nothing reopens the path: callers know
// the size from what they wrote.
int32_t pelm_replace_finish(PelmFileReplace* r, bool ok);

// size bytes written to path through the writer above. 1 on success.
int32_t pelm_write_bytes_atomic(const char* path, const uint8_t* data, uint32_t size);
