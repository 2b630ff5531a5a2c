// System information texts for the application built-ins, and mailslots:
// one-way message boxes between processes of the same user on this machine.
// A box is a Unix datagram socket in the user's owner-only folder below
// KSE_TMP; its id is a 16-bit atom that other processes map back to the
// box's name. Messages from another user are dropped by the reader.
#pragma once

#include <cstddef>
#include <cstdint>

// Each fills the caller's buffer when the text fits (or leaves it unchanged).
void SitGetOsName(char* buffer, size_t size);
void SitGetOsVersion(char* buffer, size_t size);
void SitGetIpAddress(char* buffer, size_t size);
void SitGetHWName(char* buffer, size_t size);
void SitGetHWType(char* buffer, size_t size);
void SitGetTargetOsVersion(char* buffer, size_t size);
void SitGetDbmsVersion(char* buffer, size_t size);
void SitGetBaseKitVersion(char* buffer, size_t size);
void SitGetPortNumber(char* buffer, size_t size);

// Largest message on the wire and largest text.
inline constexpr int MSLT_MAX_MESSAGE = 4104;
inline constexpr int MSLT_MAX_TEXT = 4099;

// Opens box number `number` of `name`: with create, makes it (this process
// becomes its reader); without, finds an existing one. The box id, or -1
// (errno EEXIST when another box holds the name).
int32_t MSltOpen(int32_t number, const char* name, int create);
// Sends a typed text (at most length characters, cut at its NUL). True on
// success; false with errno ENOENT (no such box, or its reader has gone)
// or EIO.
bool MSltSend(int32_t box, int32_t type, const char* data, int32_t length);
// Receives one message of `wanted` type (0: any) within `timeout`
// milliseconds (-1: no limit, 0: only what is there). Returns its type, the
// text in buffer (cut to *length - 1 characters) and its length in *length;
// -1 on errors, for an empty message and on time-out (errno EINTR).
int32_t MSltRecv(int32_t box, int32_t wanted, int32_t timeout, char* buffer, int32_t* length);
// Closes a box of this process and forgets its name.
void MSltClose(int32_t box);
