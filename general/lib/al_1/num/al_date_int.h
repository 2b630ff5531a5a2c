// Inside the date code: test access to the process-wide week settings.
#pragma once

// Restores the start-up week settings (weekday numbers from Sunday, weeks
// from Monday), which set_first_day_of_week cannot make.
void al_reset_week_settings();
