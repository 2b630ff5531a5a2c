// Descriptor sets of the wait loop: registered read and exception sets of up
// to 64 descriptors each, the working sets a wait fills with what is ready,
// and the wait itself.
#pragma once

#include <cstdint>

inline constexpr int AL_SELECT_MAX = 64;

struct AlFdSet {
  int count;  // descriptors in fds
  int fds[AL_SELECT_MAX];
};

struct select_fds {
  AlFdSet rfds;      // working read set
  AlFdSet reg_rfds;  // registered read set
  AlFdSet efds;      // working exception set
  AlFdSet reg_efds;  // registered exception set
  int max_rfd;       // highest registered read descriptor + 1
  int max_efd;       // highest registered exception descriptor + 1
};

void clear_select_fds(select_fds* sets);
void clear_select_set_rfds(select_fds* sets);
void clear_select_set_efds(select_fds* sets);
// Registering is ignored when the set holds 64 descriptors or the
// descriptor already.
void add_select_rfd(int descriptor, select_fds* sets);
void add_select_efd(int descriptor, select_fds* sets);
void remove_select_rfd(int descriptor, select_fds* sets);
void remove_select_efd(int descriptor, select_fds* sets);
void set_rfd_bit(int descriptor, select_fds* sets);
void set_efd_bit(int descriptor, select_fds* sets);
void clr_rfd_bit(int descriptor, AlFdSet* set);
int rfd_isset(int descriptor, const select_fds* sets);
int efd_isset(int descriptor, const select_fds* sets);

// Waits until a registered descriptor is ready for reading or has an
// exceptional condition, at most timeout microseconds (-1 without limit, 0
// polls). The working sets then hold the ready descriptors. The count of
// ready descriptors (one per set membership), 0 on timeout, or -1.
int al_select(int32_t timeout, select_fds* sets);
