// Private seams between the stream core and the remote files.
#pragma once

#include <cstddef>

#include "general/lib/al_1/stream/al_stream.h"

// Opens a name with "!" on its remote file server (a stream with
// AL_S_REMOTE), writing "host!<server's name>" into name_out; null with
// errno on failure.
AlStream* r_open(const char* name, const char* mode, int buffer_size, char* name_out, size_t name_size);
// The stream core's candidate iteration and last-name record.
int stream_next_candidate(const char* operation, const char* name, char* out, size_t out_size, int previous_found,
                          int index);
void stream_record_name(const char* name);
// Asks the server of a remote stream whether it passes bytes unchanged.
int rfile_bin_mode_compatible(AlStream* stream);
