// Placeholder until the harness lands.
#include "logic/mir/mir/vm/testkit/kvmtest.h"
