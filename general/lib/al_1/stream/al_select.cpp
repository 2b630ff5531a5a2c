// Descriptor sets and the wait of the wait loop. The wait is poll-based, so
// descriptors of any number work (select's fixed bitmaps stop at 1,024).
#include "general/lib/al_1/stream/al_select.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "general/lib/al_1/env/al_log.h"

namespace {

// Keeps small unsorted arrays of descriptors and waits on them with one ppoll call. Registration
// changes only the registered sets and their maxima. Each wait copies the registered sets into the
// working sets, polls them, then cuts the working sets down to what is ready, which the isset
// tests read afterwards. A descriptor therefore has to be registered before the wait, and results
// last only until the next one.
const char kSource[] = "\\general\\lib\\al_1\\AL_SELCT";

bool contains(const AlFdSet* set, int descriptor) {
  for (int i = 0; i < set->count; ++i)
    if (set->fds[i] == descriptor) return true;
  return false;
}

// A full set or a duplicate is ignored without any report to the caller.
void add(AlFdSet* set, int descriptor) {
  if (set->count < AL_SELECT_MAX && !contains(set, descriptor)) set->fds[set->count++] = descriptor;
}

bool remove(AlFdSet* set, int descriptor) {
  for (int i = 0; i < set->count; ++i) {
    if (set->fds[i] == descriptor) {
      // Closes the gap by shifting the tail down, so the order of the others stays: with 5 entries
      // and a match at index 1, 3 entries move.
      std::memmove(&set->fds[i], &set->fds[i + 1], sizeof set->fds[0] * static_cast<size_t>(set->count - i - 1));
      --set->count;
      return true;
    }
  }
  return false;
}

void register_fd(AlFdSet* set, int* max, int descriptor) {
  if (descriptor < 0 || set->count >= AL_SELECT_MAX || contains(set, descriptor)) return;
  set->fds[set->count++] = descriptor;
  if (descriptor + 1 > *max) *max = descriptor + 1;
}

void unregister_fd(AlFdSet* set, int* max, int descriptor) {
  if (!remove(set, descriptor)) return;
  // Only removing the highest descriptor can lower the maximum: taking 9 out of {3, 9, 5} rescans
  // and turns 10 into 6.
  if (descriptor + 1 == *max) {
    *max = 0;
    for (int i = 0; i < set->count; ++i)
      if (set->fds[i] + 1 > *max) *max = set->fds[i] + 1;
  }
}

}  // namespace

void clear_select_fds(select_fds* sets) { std::memset(sets, 0, sizeof *sets); }
void clear_select_set_rfds(select_fds* sets) { sets->rfds.count = 0; }
void clear_select_set_efds(select_fds* sets) { sets->efds.count = 0; }
void add_select_rfd(int descriptor, select_fds* sets) { register_fd(&sets->reg_rfds, &sets->max_rfd, descriptor); }
void add_select_efd(int descriptor, select_fds* sets) { register_fd(&sets->reg_efds, &sets->max_efd, descriptor); }
void remove_select_rfd(int descriptor, select_fds* sets) { unregister_fd(&sets->reg_rfds, &sets->max_rfd, descriptor); }
void remove_select_efd(int descriptor, select_fds* sets) { unregister_fd(&sets->reg_efds, &sets->max_efd, descriptor); }
void set_rfd_bit(int descriptor, select_fds* sets) { add(&sets->rfds, descriptor); }
void set_efd_bit(int descriptor, select_fds* sets) { add(&sets->efds, descriptor); }
void clr_rfd_bit(int descriptor, AlFdSet* set) { remove(set, descriptor); }
int rfd_isset(int descriptor, const select_fds* sets) { return contains(&sets->rfds, descriptor) ? 1 : 0; }
int efd_isset(int descriptor, const select_fds* sets) { return contains(&sets->efds, descriptor) ? 1 : 0; }

int al_select(int32_t timeout, select_fds* sets) {
  sets->rfds = sets->reg_rfds;
  // Without registered exception descriptors the exception set takes no
  // part in the wait and stays as it is.
  bool exceptions = sets->reg_efds.count > 0;
  if (exceptions) sets->efds = sets->reg_efds;
  // One poll entry per descriptor of either working set.
  pollfd polls[2 * AL_SELECT_MAX];
  int n = 0;
  // Finds or appends the poll entry, so a descriptor in both sets shares one entry with both
  // events. Two sets of at most 64 cannot overrun polls.
  auto entry = [&](int descriptor) -> pollfd& {
    for (int i = 0; i < n; ++i)
      if (polls[i].fd == descriptor) return polls[i];
    polls[n] = pollfd{descriptor, 0, 0};
    return polls[n++];
  };
  for (int i = 0; i < sets->rfds.count; ++i) entry(sets->rfds.fds[i]).events |= POLLIN;
  if (exceptions)
    for (int i = 0; i < sets->efds.count; ++i) entry(sets->efds.fds[i]).events |= POLLPRI;
  // Microseconds are split into seconds and nanoseconds: 2500000 gives 2 s and 500000000 ns. A
  // negative timeout passes null instead, which waits without limit.
  timespec limit{timeout / 1000000, static_cast<long>(timeout % 1000000) * 1000};
  int r = ppoll(polls, static_cast<nfds_t>(n), timeout < 0 ? nullptr : &limit, nullptr);
  if (r >= 0) {
    for (int i = 0; i < n; ++i) {
      // ppoll reports a closed descriptor in its entry and still succeeds; select would fail with
      // EBADF, so that result is produced here.
      if (polls[i].revents & POLLNVAL) {
        r = -1;
        errno = EBADF;
        break;
      }
    }
  }
  if (r < 0) {
    // An interrupted wait also returns -1 but is not logged. On either failure the working sets
    // still hold the registered descriptors, not ready ones.
    if (errno != EINTR) {
      int saved = errno;
      log_mesg(kSource, __LINE__, "al_select", 0, "select error");
      errno = saved;
    }
    return -1;
  }
  // Keep what is ready, as select leaves its sets.
  AlFdSet ready_r{}, ready_e{};
  int count = 0;
  for (int i = 0; i < n; ++i) {
    // Hangup and error count as readable, so the caller's next read meets the end or the error.
    // They arrive unrequested, hence the check that reading was asked for.
    if ((polls[i].events & POLLIN) && (polls[i].revents & (POLLIN | POLLHUP | POLLERR))) {
      ready_r.fds[ready_r.count++] = polls[i].fd;
      ++count;
    }
    if ((polls[i].events & POLLPRI) && (polls[i].revents & POLLPRI)) {
      ready_e.fds[ready_e.count++] = polls[i].fd;
      ++count;
    }
  }
  // The working sets keep their order.
  AlFdSet r_sorted{}, e_sorted{};
  for (int i = 0; i < sets->rfds.count; ++i)
    if (contains(&ready_r, sets->rfds.fds[i])) r_sorted.fds[r_sorted.count++] = sets->rfds.fds[i];
  // Shared poll entries can change the exception order: read {5, 7} with exception {9, 7} polls 5,
  // 7, 9, and this pass restores 9, 7.
  for (int i = 0; i < sets->efds.count; ++i)
    if (contains(&ready_e, sets->efds.fds[i])) e_sorted.fds[e_sorted.count++] = sets->efds.fds[i];
  sets->rfds = r_sorted;
  if (exceptions) sets->efds = e_sorted;
  return count;
}
