// Object reader: DLL objects are read for their prototypes when a called
// function is not defined in the source.
#include "logic/kic/kic_objread.h"

#include "logic/kic/kic_symbol.h"

KicDll* load_next_dll() {
  for (KicDll* d = kic_dll_list(); d; d = d->next)
    if (!d->read) {
      d->read = 1;
      return d;
    }
  return nullptr;
}
