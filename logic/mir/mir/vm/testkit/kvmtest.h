// kvmtest: the harness for tests of built-in handlers.
#pragma once
#include "logic/mir/mir/vm/vm.h"
