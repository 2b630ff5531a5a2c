// Every write, truncate, sync and rename of an audit file goes through
// these calls, so that tests can make the n-th of them fail or end the
// process there: the environment variable KSE_AUDIT_IO_FAULT="<n>:fail"
// (the call fails with EIO), "<n>:kill" (the process is killed with
// SIGKILL before the call) or "<n>:stop" (the process stops itself with
// SIGSTOP before the call and makes it when continued, so that another
// process can act in between), counted from the process start; several
// settings are separated by commas ("8:stop,9:fail").
#pragma once

#include <sys/types.h>

#include <cstddef>

// Writes all of size bytes at offset; 0, or -1 with errno.
int aud_pwrite(int fd, const void* data, size_t size, off_t offset);
// The same for several buffers one after the other, in one call.
int aud_pwritev(int fd, const struct iovec* parts, int count, off_t offset);
int aud_ftruncate(int fd, off_t length);
int aud_fsync(int fd);
int aud_rename(const char* from, const char* to);
// Calls made so far (tests), and a new fault setting read from the
// environment (tests that change it within one process).
long aud_io_calls();
void aud_io_reset();
