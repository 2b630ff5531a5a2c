// In-process driver link: the block chain of this copy of the code, the
// client's attach of a driver library and the library's server connection.
// The same code is the client side (in the virtual machine or a tool) and
// the server side (in the driver library's own copy).
#include "general/lib/nw_1/ipc_dir.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/shm/al_shlib.h"
#include "general/lib/al_1/shm/al_shm.h"

namespace {

const char kSource[] = "\\general\\lib\\nw_1\\ipc_dir";

// One chain per copy of this code; a request and its reply never overlap,
// so both directions use the library's chain.
struct BlockChain {
  unsigned char* block[DIR_BLOCKS];  // allocated on first use, kept
  int write_index;
  unsigned char* write_position;
  int read_index;
  unsigned char* read_position;  // null until the first read
  int32_t pending;               // written and not yet read
  bool overflow;                 // bytes were dropped since the chain was last empty
};
BlockChain chain;

void reset_chain() {
  chain.read_index = 0;
  chain.write_index = 0;
  chain.read_position = chain.block[0];
  chain.write_position = chain.block[0];
  chain.pending = 0;
  chain.overflow = false;
}

void clear_errno(IpcConnection*) { errno = 0; }

}  // namespace

extern "C" int dir_fd_write(IpcConnection*, const void* source, int count) {
  if (count <= 0) return 0;
  errno = 0;
  // Where the write starts, counted from the chain's start.
  const int64_t offset =
      int64_t{chain.write_index} * DIR_BLOCK_SIZE + (chain.write_position && chain.block[chain.write_index]
                                                         ? chain.write_position - chain.block[chain.write_index]
                                                         : 0);
  if (chain.overflow) return count;
  // What does not fit is dropped; the driver answers the cut request or
  // replaces its cut reply with an error reply (dir_chain_overflowed).
  int remaining = count;
  if (offset + count > DIR_CAPACITY) {
    log_mesg(kSource, __LINE__, "dir_fd_write", 0, "Buffer overflow in combined Kshell/driver.");
    chain.overflow = true;
    remaining = static_cast<int>(DIR_CAPACITY - offset);
  }
  auto* from = static_cast<const unsigned char*>(source);
  while (remaining > 0) {
    if (!chain.block[chain.write_index]) {
      chain.block[chain.write_index] = static_cast<unsigned char*>(al_malloc(DIR_BLOCK_SIZE));
      if (!chain.block[chain.write_index]) {
        log_mesg(kSource, __LINE__, "dir_fd_write", 0, "Buffer overflow in combined Kshell/driver.");
        chain.overflow = true;
        return count;
      }
      chain.write_position = chain.block[chain.write_index];
    }
    const int room = static_cast<int>(chain.block[chain.write_index] + DIR_BLOCK_SIZE - chain.write_position);
    const int n = remaining < room ? remaining : room;
    std::memcpy(chain.write_position, from, static_cast<size_t>(n));
    from += n;
    if (remaining < room) {
      chain.write_position += n;
    } else {
      // The block is full: the next one (the capacity check keeps the
      // index below the end).
      ++chain.write_index;
      chain.write_position = chain.block[chain.write_index];
    }
    remaining -= n;
    chain.pending += n;
  }
  return count;
}

extern "C" int dir_fd_read(IpcConnection*, void* destination, int count) {
  if (count <= 0) return 0;
  errno = 0;
  bool reset = false;
  if (count >= chain.pending) {
    count = chain.pending;
    reset = true;
  }
  if (!chain.read_position) chain.read_position = chain.block[chain.read_index];
  auto* to = static_cast<unsigned char*>(destination);
  int remaining = count;
  while (remaining > 0) {
    const int available = static_cast<int>(chain.block[chain.read_index] + DIR_BLOCK_SIZE - chain.read_position);
    const int n = remaining < available ? remaining : available;
    std::memcpy(to, chain.read_position, static_cast<size_t>(n));
    to += n;
    if (remaining < available) {
      chain.read_position += n;
    } else {
      ++chain.read_index;
      chain.read_position = chain.read_index < DIR_BLOCKS ? chain.block[chain.read_index] : nullptr;
    }
    remaining -= n;
  }
  if (reset) {
    // Everything written has been read: the chain starts again at block 0.
    const bool overflow = chain.overflow;
    reset_chain();
    chain.overflow = overflow;
    return count;
  }
  chain.pending -= count;
  return count;
}

int dir_chain_overflowed(AlStream* input) {
  if (!chain.overflow) return 0;
  reset_chain();
  if (input) {
    // What the stream read ahead belongs to the cut request.
    input->read_count = 0;
    if (input->buffer) input->position = input->buffer;
    input->flags &= static_cast<uint16_t>(~(AL_S_READAHEAD | AL_S_EOF));
  }
  return 1;
}

int dir_close(IpcConnection* c) {
  // The library goes with the connection's second close: its transfer
  // operations stay in use until then (the other stream may still flush).
  if ((c->flags & IPC_CLOSING) && c->library) {
    if (sli_close(c->library) != 0)
      log_mesg(kSource, __LINE__, "ipc", 0, "Error %d in close of db-driver handle", errno);
    c->library = nullptr;
    c->driver_init = nullptr;
    c->driver_main_loop = nullptr;
  }
  return detach_ipc_connect(c, clear_errno);
}

int d_attach(IpcServerInfo* info, AlStream* streams[2], int, int, char**) {
  void* library = sli_open(info->path, nullptr);
  if (!library) {
    log_mesg(kSource, __LINE__, "ipc", 0, "Error %d: cannot link library '%s'", errno, info->path);
    return -1;
  }
  static const char* const names[] = {"driver_init", "driver_main_loop", "dir_fd_read", "dir_fd_write", "AlSetCombo"};
  void* entry[5];
  for (int i = 0; i < 5; ++i) {
    entry[i] = sli_sym(library, names[i]);
    if (!entry[i]) {
      log_mesg(kSource, __LINE__, "ipc", 0, "Error %d: cannot find '%s' in '%s'", errno, names[i], info->path);
      sli_close(library);
      return -1;
    }
  }
  // The driver uses this process's shared-memory attachment.
  const ShmHostFunctions host = shm_host_functions();
  reinterpret_cast<decltype(&AlSetCombo)>(entry[4])(
      host.shm_brk, host.alloc_m_seg, host.print_m_seg, host.clean_shm, host.unlink_shm, host.shm_linked, host.link_shm,
      host.lock_shm, host.unlock_shm, host.reset_shm, host.ShmStatGet, host.SetShmBrkErrHandler, host.ShmGetNode);
  (void)reinterpret_cast<DirDriverInit>(entry[0])(0, nullptr, nullptr, nullptr);
  IpcConnection* c = creat_ipc_connect(info->flags, -1, reinterpret_cast<IpcReadOp>(entry[2]),
                                       reinterpret_cast<IpcWriteOp>(entry[3]), dir_close);
  if (!c) {
    sli_close(library);
    return -1;
  }
  c->library = library;
  c->driver_init = entry[0];
  c->driver_main_loop = entry[1];
  streams[0] = c->input;
  streams[1] = c->output;
  return 0;
}

int d_main(int, char**, IpcServerInfo* info, AlStream* streams[2]) {
  // Only a library that a client attached (and handed its shared-memory
  // operations first) serves in-process; a program started with these
  // flags has nobody at the other end of its chain.
  if (!shm_forwarding()) {
    log_mesg(kSource, __LINE__, "ipc", 0, "%s: Protocol -%o- not supported", "", static_cast<unsigned>(info->flags));
    return -1;
  }
  IpcConnection* c = creat_ipc_connect(info->flags, -1, dir_fd_read, dir_fd_write, dir_close);
  if (!c) return -1;
  c->peer_pid = getpid();
  streams[0] = c->input;
  streams[1] = c->output;
  return 0;
}

int dir_call_driver(AlStream* output) {
  IpcConnection* c = ipc_connection_of(output);
  if (!c || !(c->flags & IPC_DIRECT) || !c->driver_main_loop) return 0;
  // The request is usually flushed already: a flush with nothing to write
  // would only take the stream's write room, sending the next request's
  // first byte down the slow path.
  if ((output->flags & AL_S_PENDING) && sflush(output) != 0) return -1;
  reinterpret_cast<DirDriverMainLoop>(c->driver_main_loop)();
  return 1;
}
