// Byte store and load built-ins. The buffer is the storage of the text
// argument; a buffer shorter than the value is a run-time error, so that no
// byte outside it is read or written.
#include "logic/mir/mir/builtins/bi_bytes.h"

#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

// The storage of argument k with at least `need` bytes, or null after the
// run-time error.
uint8_t* buffer_arg(int k, int32_t need, const char* builtin) {
  Symbol* sym = vm_arg(k);
  char* address = nullptr;
  int32_t size = 0;
  if (!(sym->flags & symflags::STRING) || get_adrs_and_size(sym, &address, &size) < 0 || address == nullptr) {
    mul_kvs_error("%s: the buffer '%s' is no text variable", builtin, sym->name ? sym->name : "");
    return nullptr;
  }
  if (size < need) {
    mul_kvs_error("%s: the buffer '%s' holds %d bytes, %d needed", builtin, sym->name ? sym->name : "",
                  static_cast<int>(size), static_cast<int>(need));
    return nullptr;
  }
  return reinterpret_cast<uint8_t*>(address);
}

// The swap argument counts only when given and exactly 1.
bool swap_arg(int argc) { return argc == 2 && get_lval(vm_arg(1)) == 1; }

int store_byte(int) {
  int32_t value = get_lval(vm_arg(0));
  if (uint8_t* b = buffer_arg(1, 1, "store.byte")) b[0] = static_cast<uint8_t>(value);
  return 5;
}
int store_short(int) {
  int32_t value = get_lval(vm_arg(0));
  if (uint8_t* b = buffer_arg(1, 2, "store.short")) bytes_store_short(b, value);
  return 5;
}
int store_long(int) {
  int32_t value = get_lval(vm_arg(0));
  if (uint8_t* b = buffer_arg(1, 4, "store.long")) bytes_store_long(b, value);
  return 5;
}
int store_float(int) {
  double value = get_dval(vm_arg(0));
  if (uint8_t* b = buffer_arg(1, 4, "store.float")) bytes_store_float(b, value);
  return 5;
}
int store_double(int) {
  double value = get_dval(vm_arg(0));
  if (uint8_t* b = buffer_arg(1, 8, "store.double")) bytes_store_double(b, value);
  return 5;
}
int load_byte(int) {
  const uint8_t* b = buffer_arg(0, 1, "load.byte");
  ret_lval(b ? b[0] : 0);
  return 1;
}
int load_short(int argc) {
  bool swap = swap_arg(argc);
  const uint8_t* b = buffer_arg(0, 2, "load.short");
  ret_lval(b ? bytes_load_short(b, swap) : 0);
  return 1;
}
int load_long(int argc) {
  bool swap = swap_arg(argc);
  const uint8_t* b = buffer_arg(0, 4, "load.long");
  ret_lval(b ? bytes_load_long(b, swap) : 0);
  return 1;
}
int load_float(int argc) {
  bool swap = swap_arg(argc);
  const uint8_t* b = buffer_arg(0, 4, "load.float");
  ret_dval(b ? bytes_load_float(b, swap) : 0.0);
  return 1;
}
int load_double(int argc) {
  bool swap = swap_arg(argc);
  const uint8_t* b = buffer_arg(0, 8, "load.double");
  ret_dval(b ? bytes_load_double(b, swap) : 0.0);
  return 1;
}

}  // namespace

const ExecBuiltin bytes_builtins_rows[] = {
    {"store.byte", store_byte},   {"store.short", store_short},   {"store.long", store_long},
    {"store.float", store_float}, {"store.double", store_double}, {"load.byte", load_byte},
    {"load.short", load_short},   {"load.long", load_long},       {"load.float", load_float},
    {"load.double", load_double},
};
const ExecBuiltinTable bytes_builtins = bytes_builtins_rows;
