// The display protocol library: one include for its callers.
#pragma once

#include "ui/lib/ds_1/ds_attr.h"
#include "ui/lib/ds_1/ds_error.h"
#include "ui/lib/ds_1/ds_frame.h"
#include "ui/lib/ds_1/ds_gif.h"
#include "ui/lib/ds_1/ds_hooks.h"
#include "ui/lib/ds_1/ds_reply.h"
#include "ui/lib/ds_1/ds_request.h"
#include "ui/lib/ds_1/ds_types.h"
#include "ui/lib/ds_1/ds_vocab.h"
#include "ui/lib/ds_1/ds_container.h"
