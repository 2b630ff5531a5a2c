// Host layer, private: what the sources of this folder share.
#pragma once

#include "general/lib/hal/hal.h"

// The allocator in force (HAL_set_allocator); both members are set.
const HalAllocator& hal_allocator();
