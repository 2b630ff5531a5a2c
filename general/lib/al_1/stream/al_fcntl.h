// Byte-range locks in the system's own numbering (commands 6 and 7, types 0
// unlock, 1 shared, 2 exclusive) over open-file-description locks, and the
// close that releases a descriptor's locks first.
#pragma once

#include <cstdint>

enum : int {
  AL_F_SETLK = 6,   // set a lock, fail at once on a conflict
  AL_F_SETLKW = 7,  // set a lock, wait for it
};
enum : int {
  AL_F_UNLCK = 0,
  AL_F_RDLCK = 1,  // shared
  AL_F_WRLCK = 2,  // exclusive
};

// A lock request: whence 0 file start, 1 current position, 2 end of file; a
// length of 0 runs to the end of the file (and beyond), a negative length
// counts backwards from the start.
struct AlFlock {
  int16_t l_type;
  int16_t l_whence;
  int32_t l_start;
  int32_t l_len;
};

// The request replaces, within its range, whatever the descriptor holds;
// it succeeds whole or leaves the held locks as they were. 0, or -1 with
// errno: 13 for a conflict with a lock held through another open of the
// file, 22 for an unknown command or type, 9 when the descriptor now names
// another file than at its first lock (close locked descriptors with
// win_close).
int win_fcntl(int descriptor, int command, const AlFlock* lock);
// Unlocks every lock held through the descriptor, forgets it and closes it;
// the result of close.
int win_close(int descriptor);
