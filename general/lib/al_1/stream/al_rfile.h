// Remote files and file operations by name: a name "machine!file_path" or
// ":user:passwd:kse@machine!file_path" names a file served by the remote
// file server on that machine (one connection per machine and logon name,
// started through the interprocess layer); every other name is expanded by
// the logical file names and handled on this machine. Remote failures set
// errno to the server's code; a malformed reply fails the request with
// EPROTO and drops that server's connection.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "general/lib/al_1/stream/al_stream.h"

// One connection to a remote file server.
struct FileServerLink {
  char host[32];   // host name
  char logon[32];  // logon name; empty for the "machine!file_path" form
  AlStream* input;   // from the server
  AlStream* output;  // to the server
  FileServerLink* next;
  bool broken;  // dropped after a malformed reply or ended: never used again
  int users;    // open remote streams and directory handles on it
};

// The interprocess layer's attach (attach_process), installed by that
// layer when it is linked: without it remote names fail with errno 2.
using AlRemoteAttach = int (*)(const char* name, AlStream* streams[2], int start_mode, int argc, char** argv);
void al_set_remote_attach(AlRemoteAttach attach);

int stream_stat(const char* name, struct stat* status);
int stream_fstat(AlStream* stream, struct stat* status);
int stream_chmod(const char* name, int mode);
int stream_chown(const char* name, const char* owner, const char* group);
int stream_access(const char* name, int mode);  // 0 existence, 2 write, 4 read, 6 both
int stream_mkdir(const char* name);              // 1 made, 0 already there (local), -1
int stream_rmdir(const char* name);              // 1, or the failure result
int stream_unlink(const char* name);             // 0 or -1
int stream_rm(const char* name);                 // 1, or the failure result

// Directory listings: a handle, or null.
struct StreamDir;
StreamDir* stream_opendir(const char* name);
StreamDir* stream_opentree(const char* name, int32_t depth);
// The next entry's name (valid until the next call on the handle), or null
// at the end (the outputs then stay as they were).
const char* stream_readdir(StreamDir* dir, int filter, int* kind, int32_t* value1, int32_t* value2);
int stream_rewinddir(StreamDir* dir);
int stream_closedir(StreamDir* dir);  // the handle is freed in both cases

int stream_diskinfo(const char* name, int* drive_kind, char* volume, size_t volume_size, uint32_t* serial);
// 0; -1 a file could not be opened (or a name not expanded or no server:
// errno 2 or 22); -2 read error; -3 short write or the server's failure;
// -4 the source of a move could not be removed.
int stream_cp(const char* from, const char* to);
int stream_mv(const char* from, const char* to);

// Types: 1 read lock of a range, 2 write lock of a range, 3 read lock of the
// whole file, 4 write lock of the whole file.
int stream_lock(AlStream* stream, int type, int32_t offset, int32_t length);
int stream_unlock(AlStream* stream, int type, int32_t offset, int32_t length);
int stream_islocked(AlStream* stream, int type, int32_t offset, int32_t length);

// Sends quit to every server and ends every connection.
int close_stream_servers();

int get_explode_fname(const char* name);
int stream_stat_with_explode(const char* name, struct stat* status);

int set_close_on_exec(int descriptor);    // the descriptor is not inherited
int reset_close_on_exec(int descriptor);  // the descriptor is inherited
