// Named message pipes: a pipe "\\.\PIPE\<name>" is a Unix-domain
// sequenced-packet socket "<name>" in this user's owner-only folder of pipes
// and message windows (al_private_dir), so that every message keeps its
// bounds as a message-mode pipe does. The server makes the pipe and waits
// for one client at a time; a client of another user is refused. Used by
// the bulk-import threads of the SQL Server administration library and by
// the importer that reports to them.
#pragma once

#include <cstddef>
#include <string>

namespace npipe {

// The longest message a read returns; longer ones are cut.
inline constexpr size_t kMaxMessage = 1000;

// The socket path of a pipe path "\\.\PIPE\<name>" (the word PIPE in any
// case); false when the path is not one or the name is empty, holds a
// slash or does not fit into a socket address.
bool socket_path(const std::string& pipe_path, std::string* out);

// Makes the pipe (mode 0600, up to `instances` waiting clients): the
// listening descriptor, or -1 with errno set. A socket left by an earlier
// server of the same name is replaced.
int create(const std::string& pipe_path, int instances);
// Waits up to timeout_ms (negative: without limit) for a client of this
// user: its descriptor, or -1 with errno (ETIMEDOUT when the time ran out).
int accept_client(int listener, int timeout_ms);
// Removes the pipe's name and closes the listening descriptor.
void remove(const std::string& pipe_path, int listener);

// Opens the pipe as a client: the descriptor, or -1 with errno (EACCES when
// the pipe belongs to another user).
int open(const std::string& pipe_path);

// Reads one message (at most max bytes kept), waiting up to timeout_ms
// (negative: without limit): 0, or -1 with errno (EPIPE when the other end
// has closed, ETIMEDOUT when the time ran out).
int read_message(int fd, std::string* text, int timeout_ms, size_t max = kMaxMessage);
// Writes text as one message: 0, or -1 with errno.
int write_message(int fd, const std::string& text);

}  // namespace npipe
