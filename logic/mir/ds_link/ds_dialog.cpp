// dialog(kind, format, values...): a user message of kind 1 (message),
// 2 (warning), 3 (error) or 4 (fatal error) made by the machine's own
// printf-style formatting, sent as every user message is.
#include <cstddef>

#include "logic/mir/ds_link/ds_gfx_int.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/mir/builtins/bi_format.h"

using namespace dsgfx;

namespace {

int bi_dialog(int argc) {
  char format[256];
  text(argc, 1, format, sizeof format);
  char message[4096];
  // The values follow the format's slot; a text that does not fit is sent
  // as far as it fitted.
  message[0] = '\0';
  if (argc >= 2) (void)sym_sprintf(cpu.sym_sp + 1, argc - 2, message, sizeof message, format);
  ds_send_message(pid(), arg(argc, 0), "%s", message);
  return kNone;
}

const ExecBuiltin rows[] = {{"dialog", bi_dialog}};

}  // namespace

const ExecBuiltinTable ds_dialog_builtins = rows;
