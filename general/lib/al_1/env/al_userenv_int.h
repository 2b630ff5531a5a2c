// Private seams of the user environment: the base resource table, the hooks
// it installs in the modules below it, and what the tests reset or replace.
#pragma once

#include <cstdint>

#include "general/lib/al_1/env/al_userenv.h"

struct AlResource;

// The base resource table and its values.
AlResource* al_base_res_table();
AlBaseResources& al_base_res_values();

// Installs the user environment's providers in the log records (user type,
// language, user name, terminal, kdb_errno and its text) and the time-zone
// module (the user's zone setting). Idempotent.
void al_userenv_install_providers();
// Fills the separators and the datecurr lookups of al_user_formats().
void al_install_user_formats();

// Tests: the clock of the working-hours check (seconds since 1970; null: the
// system clock), and a return to the state before any init function.
void al_userenv_set_clock(int32_t (*now)());
void al_userenv_reset();
void al_userres_reset();
