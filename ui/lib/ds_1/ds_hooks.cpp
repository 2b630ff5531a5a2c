// The entry points of the virtual machine and the display link, and the
// stand-in input reader used until the link installs its own.
#include "ui/lib/ds_1/ds_hooks.h"

#include "general/lib/al_1/env/al_log.h"
#include "ui/lib/ds_1/ds_attr.h"
#include "ui/lib/ds_1/ds_error.h"
#include "ui/lib/ds_1/ds_frame.h"
#include "ui/lib/ds_1/ds_reply.h"
#include "ui/lib/ds_1/ds_request.h"
#include "ui/lib/ds_1/ds_vocab.h"

namespace {
const char* const ds_source_file = "ui/lib/ds_1/ds_hooks.cpp";

bool no_process(int32_t, DsProcessFields*) { return false; }
void log_run_time_error(const char* text) { log_mesg(ds_source_file, __LINE__, "DS_REQERRMESS", 0, "%s", text); }

DsVmHooks hooks = {no_process, log_run_time_error, ds_minimal_read_input};
}  // namespace

void DsSetVmHooks(const DsVmHooks& h) {
  if (h.process) hooks.process = h.process;
  if (h.run_time_error) hooks.run_time_error = h.run_time_error;
  if (h.read_input) hooks.read_input = h.read_input;
}

void DsResetVmHooks() { hooks = {no_process, log_run_time_error, ds_minimal_read_input}; }

bool ds_process_fields(int32_t pid, DsProcessFields* out) { return hooks.process(pid, out); }
void ds_run_time_error(const char* text) { hooks.run_time_error(text); }
int DsReadInput() { return hooks.read_input(); }

int ds_minimal_read_input() {
  int last = 0;
  while (!ds_aborted && DsSomeThingPending(0)) {
    if (!DsReadMessageNumber()) return 0;
    int cls = DsReadMessageClass();
    if (ds_input_failed()) return 0;
    last = cls;
    switch (cls) {
      case DS_CLASS_REPLY:
        DsReadReply();
        break;
      case DS_CLASS_REPLY_ERROR:
        DsReadReplyError();
        break;
      case DS_CLASS_SYNC:
        return DS_CLASS_SYNC;
      case DS_CLASS_FATAL:
        // Like a sync, it ends the read: the sync wait raises the error
        // for each one, and later messages stay for the next read.
        DsReadMulFatalError();
        return DS_CLASS_FATAL;
      case DS_CLASS_EVENT: {
        DsEvent event{};
        DsReadEvent(&event);
        break;
      }
      case DS_CLASS_SIGNAL: {
        int kind;
        int32_t first, second;
        DsReadSignal(&kind, &first, &second);
        break;
      }
      case DS_CLASS_DLL: {
        char text[256];
        DsReadDLL(text, sizeof text);
        break;
      }
      case DS_CLASS_EXT_EVENT: {
        DsEvent event{};
        DsEventAttributes block{};
        DsReadExtEvent(&event, &block);
        DsCleanMessage(block.slots);
        break;
      }
      default:
        DS_REPORT(DS_SEVERITY_ERROR, DS_UNKNOWNMESSCLASS, cls);
        break;
    }
  }
  return last;
}
