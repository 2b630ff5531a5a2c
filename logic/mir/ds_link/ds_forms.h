// The forms' window requests on the display server: their screen
// operations made of the character-window senders.
#pragma once

// Installs the senders as the forms' screen operations (frm_set_screen_ops).
void ds_install_form_screen();
