// Retry points of a process: resumable positions that the database error
// policy (and jump.retry.point) return to after unwinding the calls made
// since.
#pragma once

#include <cstdint>

// Jumps the current process back to its retry point `number`: 0 after the
// jump (the process continues there when it next runs), -1 when there is no
// valid point. The first argument is not used.
int jump_to_retry_point(int ignored, int32_t number);
// The jump count of the point; -1 none, -2 its function has returned.
int level_of_retry_point(int32_t number);
// Sets the jump count of the point to 0.
void reset_level_of_retry_point(int32_t number);
// The retry settings, read from the environment once (on first use, or
// again by init_retry_settings at start-up): MAX_RETRY (default 10, never
// below 0) and TEST_RETRY (0 off, also when unset, empty or negative; 1 is
// read as 2 with the warning "warning: TEST_RETRY set to 2 (should be > 1)";
// at most MAX_RETRY).
void init_retry_settings();
int max_retry_setting();
// The TEST_RETRY setting.
int check_test_retry();
