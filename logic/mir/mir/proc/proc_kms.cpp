// KMS messages and buckets.
#include "logic/mir/mir/proc/proc_int.h"

void kms_send_startup(proces_header*, int) {}
void kms_send_exit(proces_header*, int) {}
void kms_try_to_send_shutdown(proces_header*) {}
