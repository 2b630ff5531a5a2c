// Private to the link's senders: the process record of an id and the two
// ways of waiting for a reply.
#pragma once

#include <cstdint>
#include <functional>

struct proces_header;

// Process 0 names the init process.
proces_header* ds_process_record(int32_t pid);
// Flushes and waits for the process's reply, the whole machine waiting:
// 1 the reply, -1 a reply error.
int ds_blocking_reply(int32_t pid);
// The cooperative wait: `send` (then a flush) only while the request-sent
// bit of the process's display flags is clear; 0 while no reply is there
// (the bit and the waiting-for-input bit set, the slice given up), else
// the reply state with both bits cleared.
int ds_cooperative_reply(int32_t pid, uint32_t bit, const std::function<void()>& send);
// A number of the process's reply (0 when absent).
int32_t ds_reply_long(int32_t pid, int id);
