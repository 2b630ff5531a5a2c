// The keyboard requests of the display server and the keyboard built-ins.
#include "logic/mir/ds_link/ds_keyboard.h"

#include "logic/mir/ds_link/ds_gfx_int.h"
#include "logic/mir/ds_link/ds_window_int.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "ui/lib/ds_1/ds.h"

using namespace dsgfx;

// Builds the ChangeServer requests about a display's keyboard and offers linking and unlinking as
// built-ins. Both built-ins share one helper, which asks for the state of the cooperative reply:
// at 0 the process sleeps until the reply comes, otherwise the reply is marked as taken and the
// result is returned. The language change is sent without a reply being asked for.
int ds_link_keyboard(int32_t pid, int kind, int32_t display, int32_t other) {
  return ds_cooperative_reply(pid, DS_PROC_REPLY_SENT_A, [&] {
    DsSetRequest(ChangeServer, pid, display);
    DsSetAttribute(DsNtype, kind);
    if (kind == DS_LINK_KEYBOARD) DsSetAttribute(DsNdisplay, other);
    DsSendRequest();
  });
}

void ds_change_kb_lang(int32_t pid, int32_t window, int32_t language) {
  DsSetRequest(ChangeServer, pid, 0);
  DsSetAttribute(DsNtype, 11);
  DsSetAttribute(DsNdisplay, window);
  DsSetAttribute(DsNkeyboardLang, language);
  DsSendRequest();
}

void ds_kb_lang(proces_header* proc, int32_t language) {
  if (proc != nullptr) ds_change_kb_lang(proc->pid, proc->ds_mwindow, language);
}

namespace {

int keyboard(int kind, int32_t display, int32_t other) {
  const int state = ds_link_keyboard(pid(), kind, display, other);
  if (state == 0) return sleep_for_reply();
  reply_taken();
  // A reply error arrives as -1, so the state is compared with 1 and not passed on as the result.
  return ret(state == 1 ? 1 : 0);
}

// link.keyboard(display, other), unlink.keyboard(display): 1 on a good
// reply, else 0.
int bi_link_keyboard(int argc) { return keyboard(DS_LINK_KEYBOARD, arg(argc, 0), arg(argc, 1)); }
int bi_unlink_keyboard(int argc) { return keyboard(DS_UNLINK_KEYBOARD, arg(argc, 0), 0); }

const ExecBuiltin rows[] = {{"link.keyboard", bi_link_keyboard}, {"unlink.keyboard", bi_unlink_keyboard}};

}  // namespace

const ExecBuiltinTable ds_keyboard_builtins = rows;
