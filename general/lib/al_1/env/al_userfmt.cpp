// The user settings read by the date and number formats (defaults until the
// user environment sets them).
#include "general/lib/al_1/env/al_userfmt.h"

AlUserFormats& al_user_formats() {
  static AlUserFormats formats;
  return formats;
}
