// Generic display objects and sub-objects of any class: attribute and
// value pairs (and argument lists standing in for them) into requests,
// placeholders for get requests, the reply's values back into the pairs'
// variables; the class, resource and event-class queries and
// get.class.name$.
#include <algorithm>

#include "logic/mir/ds_link/ds_arglist.h"
#include "logic/mir/ds_link/ds_connect.h"
#include "logic/mir/ds_link/ds_gfx.h"
#include "logic/mir/ds_link/ds_gfx_int.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "ui/lib/ds_1/ds.h"

using namespace dsgfx;

namespace {

// While this is off, pairs naming DsNwindowName are passed over both when a request is built and
// when its reply is copied back. It is one flag for the whole machine, not one per process.
bool window_names = false;

// Pairs of these types may carry a third argument, the count. Both pairs_to_request and
// reply_to_pairs step through the arguments by this test, so a type added here changes how later
// pairs are found in both.
bool counted(int type) { return type == DS_TYPE_BLOCK || type == DS_TYPE_LONGS || type == DS_TYPE_POINTS; }

bool skipped(int32_t id) { return id == 0 || (id == DsNwindowName && !window_names); }

// Tested before get_aval, so that a variable of another kind or with another number of dimensions
// just drops its pair.
bool is_array(const Symbol* v, int ndims) {
  return (v->flags & symflags::ARRAY) && sym_kind(v) == symflags::LONG && v->ndims == ndims;
}

// The variable holds the number of an argument list of the current process, not the list itself.
// Null comes back only after the run-time error was raised, and the callers turn it into false to
// stop the request.
AttributeArgList* list_of(Symbol* v) {
  AttributeArgList* list = ds_find_arglist(pid(), get_lval(v));
  if (!list) mul_kvs_error(MR_NOARGLIST, pid());
  return list;
}

void unknown_type(int type) { mul_kvs_error("Unknown attribute type %d in process %d", type, pid()); }

// One value pair into the pending request.
bool send_pair(int32_t id, Symbol* v, bool has_count, int32_t count, DsRequestKeep* keep) {
  // The result is false only for a failed argument list or an unknown type. A variable whose kind
  // does not fit the attribute adds nothing and still gives true, so the other pairs go out.
  const int type = ds_attribute_type(id);
  const bool number = !(v->flags & symflags::ARRAY) && (sym_kind(v) & (symflags::LONG | symflags::DOUBLE));
  const bool string = !(v->flags & symflags::ARRAY) && (sym_kind(v) & symflags::STRING);
  // A negative count sends nothing for the pair.
  if (counted(type) && has_count && count < 0) return true;
  switch (type) {
    case DS_TYPE_INT:
    case DS_TYPE_LONG:
      if (number) DsSetAttribute(id, get_lval(v));
      return true;
    case DS_TYPE_STRING:
      // Once ten texts are kept for the request, further strings are left out without an error.
      if (string && keep->text_count < 10) {
        char* text = nullptr;
        int32_t length = 0;
        get_sval(v, &text, &length, 0);
        // The copy belongs to `keep`, which send_request holds until after DsSendRequest, so the
        // pointer given to DsSetAttribute stays valid while the request is pending. Adding at the
        // front does not move the earlier texts.
        keep->texts.emplace_front(text ? text : "", static_cast<size_t>(std::max<int32_t>(length, 0)));
        ++keep->text_count;
        DsSetAttribute(id, keep->texts.front().c_str());
      }
      return true;
    case DS_TYPE_BLOCK:
      if (string && has_count) {
        char* text = nullptr;
        int32_t length = 0;
        get_sval(v, &text, &length, 0);
        // The smaller of count and string length is sent: a count of 10 on a 4-byte string gives 4
        // bytes. Unlike a string attribute, no copy is put in `keep`.
        DsSetAttribute(id, text ? text : "", std::min(count, std::max<int32_t>(length, 0)));
      }
      return true;
    case DS_TYPE_LONGS:
    case DS_TYPE_POINTS: {
      const int ndims = type == DS_TYPE_LONGS ? 1 : 2;
      if (!has_count || !is_array(v, ndims)) return true;
      char* base = nullptr;
      // The second size stays 1 for a one-dimensional array; get_aval supplies the real sizes.
      int32_t sizes[2] = {0, 1};
      if (get_aval(v, &base, symflags::LONG, ndims, sizes) != 0) return true;
      // The count is in rows, while n is in longs. For points, a count of 5 on a 3 by 2 array
      // gives min(5, 3) * 2 = 6; for a plain array of 3 longs the same count gives 3.
      const int32_t n = std::min(count, sizes[0]) * (ndims == 2 ? sizes[1] : 1);
      DsSetAttribute(id, base, n);
      return true;
    }
    case DS_TYPE_ARGLIST: {
      AttributeArgList* list = list_of(v);
      return list && ds_arglist_to_request(list, false, keep);
    }
    default:
      unknown_type(type);
      return false;
  }
}

// Only the attribute's type decides what is sent, so the variable's present value does not matter,
// except for an argument list, where it is needed to find the list.
bool send_placeholder(int32_t id, Symbol* v, DsRequestKeep* keep) {
  const int type = ds_attribute_type(id);
  static const int32_t none[1] = {0};
  switch (type) {
    case DS_TYPE_INT:
    case DS_TYPE_LONG: DsSetAttribute(id, 0); return true;
    case DS_TYPE_STRING: DsSetAttribute(id, ""); return true;
    case DS_TYPE_BLOCK: DsSetAttribute(id, "", 0); return true;
    case DS_TYPE_LONGS:
    case DS_TYPE_POINTS: DsSetAttribute(id, none, 0); return true;
    case DS_TYPE_ARGLIST: {
      AttributeArgList* list = list_of(v);
      return list && ds_arglist_to_request(list, true, keep);
    }
    default:
      unknown_type(type);
      return false;
  }
}

// The pairs from argument `first` into the pending request, as values or
// placeholders; false after a run-time error.
bool pairs_to_request(int argc, int first, bool placeholders, DsRequestKeep* keep) {
  // An id left over at the end without a variable is ignored.
  for (int k = first; k + 1 < argc;) {
    const int32_t id = get_lval(vm_arg(k));
    Symbol* v = vm_arg(k + 1);
    k += 2;
    const int type = ds_attribute_type(id);
    bool has_count = false;
    int32_t count = 0;
    // The argument after a counted pair is taken as its count whenever there is one, so a count
    // can be omitted only on the last pair. Without it, send_pair adds nothing for these types.
    if (counted(type) && k < argc) {
      has_count = true;
      count = get_lval(vm_arg(k++));
    }
    // Skipping comes after the count was consumed; otherwise the count would be read as the next
    // pair's id.
    if (skipped(id)) continue;
    if (!(placeholders ? send_placeholder(id, v, keep) : send_pair(id, v, has_count, count, keep))) return false;
  }
  return true;
}

// After a good reply: each pair's attribute into its variable, the copy's
// result into the count argument of types 4, 6 and 8.
void reply_to_pairs(int argc, int first) {
  const DsAttrSource source{pid(), nullptr};
  // Must walk the arguments exactly as pairs_to_request does. With a counted pair at 2, its
  // variable is 3, its count 4 and the next id 5.
  for (int k = first; k + 1 < argc;) {
    const int32_t id = get_lval(vm_arg(k));
    Symbol* v = vm_arg(k + 1);
    k += 2;
    const int type = ds_attribute_type(id);
    const bool has_count = counted(type) && k < argc;
    if (skipped(id)) {
      k += has_count;
      continue;
    }
    if (type == DS_TYPE_ARGLIST) {
      // The values go into the list's entries, and the variable keeps the list's number. The
      // lookup is made directly rather than through list_of, so a list that is gone by now is
      // passed over without an error.
      if (AttributeArgList* list = ds_find_arglist(pid(), get_lval(v)))
        for (auto* e = static_cast<AttributeArgEntry*>(DsFirstHashElement(list->entries)); e;
             e = static_cast<AttributeArgEntry*>(_DsNextHashElement(list->entries, e)))
          ds_copy_attribute_to_entry(source, e);
      continue;
    }
    const int32_t result = ds_copy_attribute(source, id, v);
    if (has_count) put_lval(vm_arg(k++), result);
  }
}

// Builds one request: `head` adds the fixed attributes, then the pairs.
// The request is sent unless a pair raised a run-time error.
bool send_request(int type, int32_t object, int argc, int first, bool placeholders, int32_t parent = -1,
                  int32_t object_type = -1, bool parent_first = true) {
  // Declared here so that the kept texts outlive DsSendRequest.
  DsRequestKeep keep;
  DsSetRequest(type, pid(), object);
  // The type goes before the parent for create.object and after it for create.sub.object. A
  // negative parent or type, which is also the default, leaves that attribute out.
  if (object_type >= 0 && !parent_first) DsSetAttribute(DsNobjectType, object_type);
  if (parent >= 0) DsSetAttribute(DsNparent, parent);
  if (object_type >= 0 && parent_first) DsSetAttribute(DsNobjectType, object_type);
  if (!pairs_to_request(argc, first, placeholders, &keep)) return false;
  DsSendRequest();
  return true;
}

// Takes the type, then the parent, then the pairs. The id is allocated on this side, so the call
// answers at once without waiting for a reply.
int go_create_object(int argc) {
  if (argc < 2) return ret(0);
  const int32_t id = ds_gfx_alloc_id(pid());
  send_request(CreateObject, id, argc, 2, false, arg(argc, 1), arg(argc, 0), false);
  return ret(id);
}

int go_change_object(int argc) {
  if (argc >= 2) send_request(ChangeObject, arg(argc, 0), argc, 1, false);
  return kNone;
}

// These fit the callback form of ds_reply_step. The get forms send empty placeholders, while the
// query forms send the variables' current values; both have the reply copied into the same
// variables.
void send_get_object(int argc) { send_request(GetObject, arg(argc, 0), argc, 1, true); }
void send_query_object(int argc) { send_request(QueryObject, arg(argc, 0), argc, 1, false); }
void send_get_sub_object(int argc) { send_request(GetSubObject, arg(argc, 1), argc, 2, true, arg(argc, 0)); }
void send_query_sub_object(int argc) { send_request(QuerySubObject, arg(argc, 1), argc, 2, false, arg(argc, 0)); }

// `send` is handed to ds_reply_step instead of being called here. State 0 means the reply is still
// awaited and no variable has been touched; a negative state answers 0, and only a positive one
// copies the values and answers 1.
int wait_and_copy(int argc, int first, void (*send)(int)) {
  if (argc < first + 1) return ret(0);
  const int state = ds_reply_step(send, argc);
  if (state == 0) return ds_wait_again();
  if (state < 0) return ret(0);
  reply_to_pairs(argc, first);
  return ret(1);
}

int go_get_object(int argc) { return wait_and_copy(argc, 1, send_get_object); }
int go_query_object(int argc) { return wait_and_copy(argc, 1, send_query_object); }
int go_get_sub_object(int argc) { return wait_and_copy(argc, 2, send_get_sub_object); }
int go_query_sub_object(int argc) { return wait_and_copy(argc, 2, send_query_sub_object); }

int go_destroy_object(int argc) {
  DsSetRequest(DestroyObject, pid(), arg(argc, 0));
  DsSendRequest();
  return kNone;
}

// The parent comes before the type here, the reverse of create.object.
int go_create_sub_object(int argc) {
  if (argc < 2) return ret(0);
  const int32_t id = ds_gfx_alloc_id(pid());
  send_request(CreateSubObject, id, argc, 2, false, arg(argc, 0), arg(argc, 1));
  return ret(id);
}

// The caller picks the id, as argument 1, so none is allocated and the pairs start one argument
// later, at 3.
int go_create_sub_object_by_id(int argc) {
  if (argc < 3) return ret(0);
  const int32_t id = arg(argc, 1);
  send_request(CreateSubObject, id, argc, 3, false, arg(argc, 0), arg(argc, 2));
  return ret(id);
}

int go_change_sub_object(int argc) {
  send_request(ChangeSubObject, arg(argc, 1), argc, 2, false, arg(argc, 0));
  return kNone;
}

// Unlike destroy.object, this may carry attribute pairs after the two ids.
int go_destroy_sub_object(int argc) {
  send_request(DestroySubObject, arg(argc, 1), argc, 2, false, arg(argc, 0));
  return kNone;
}

// ---- Class queries --------------------------------------------------------

// Copies reply attributes into the arguments: ids[k] into argument k
// (0 ids are skipped).
void reply_to_args(int argc, const int* ids, int n) {
  const DsAttrSource source{pid(), nullptr};
  for (int k = 0; k < n && k < argc; ++k)
    if (ids[k]) ds_copy_attribute(source, ids[k], vm_arg(k));
}

// `ids` needs one entry for each of the `wanted` arguments, since the exact count checked here is
// what bounds the copying in reply_to_args.
int class_query(int argc, int wanted, void (*send)(int), const int* ids) {
  if (argc != wanted) return ret(0);
  const int state = ds_reply_step(send, argc);
  if (state == 0) return ds_wait_again();
  if (state < 0) return ret(0);
  reply_to_args(argc, ids, argc);
  return ret(1);
}

void send_plain(int type, int32_t object) {
  DsSetRequest(type, pid(), object);
  DsSendRequest();
}

void send_class_list(int) { send_plain(GetObjectClassList, 0); }
void send_object_class(int argc) { send_plain(GetObjectClass, arg(argc, 0)); }
void send_sub_object_class(int argc) {
  DsSetRequest(GetSubObjectClass, pid(), arg(argc, 0));
  DsSetAttribute(DsNsubObjectClass, arg(argc, 1));
  DsSendRequest();
}
void send_resource(int argc) { send_plain(GetResource, arg(argc, 0)); }
void send_event_class(int argc) { send_plain(GetEventClass, arg(argc, 0)); }

int go_get_object_class_list(int argc) {
  // Both arguments receive results, so there is no leading 0 as in the other queries.
  static const int ids[] = {DsNnumObjectClasses, DsNobjectClassList};
  return class_query(argc, 2, send_class_list, ids);
}
int go_get_object_class(int argc) {
  // The 0 stands for argument 0, the class asked about, which must not be overwritten by the
  // reply.
  static const int ids[] = {0,           DsNobjectClassName,     DsNnumResources,        DsNresourceList,
                            DsNresourceAccessList, DsNnumSubObjectClasses, DsNsubObjectClassList, DsNnumEvents,
                            DsNeventList};
  return class_query(argc, 9, send_object_class, ids);
}
int go_get_sub_object_class(int argc) {
  // Two zeros, because the object class and the sub-object class are both inputs; results start at
  // argument 2.
  static const int ids[] = {0, 0, DsNsubObjectClassName, DsNnumResources, DsNresourceList, DsNresourceAccessList};
  return class_query(argc, 6, send_sub_object_class, ids);
}
int go_get_resource_class(int argc) {
  static const int ids[] = {0, DsNresourceName, DsNresourceType};
  return class_query(argc, 3, send_resource, ids);
}
int go_get_event_class(int argc) {
  static const int ids[] = {0, DsNeventName, DsNeventMaskName, DsNeventMask};
  return class_query(argc, 4, send_event_class, ids);
}

int go_get_class_name(int) {
  // A fixed name is answered when no program id is set, so the program gets a string either way.
  const char* id = dslink::ds_get_prog_id();
  if (!id) id = "Kelo.Application";
  s_assign_top(id, -1);
  return kString;
}

const ExecBuiltin rows[] = {
    {"create.object", go_create_object},
    {"change.object", go_change_object},
    {"get.object", go_get_object},
    {"query.object", go_query_object},
    {"destroy.object", go_destroy_object},
    {"create.sub.object", go_create_sub_object},
    {"create.sub.object.by.id", go_create_sub_object_by_id},
    {"change.sub.object", go_change_sub_object},
    {"get.sub.object", go_get_sub_object},
    {"query.sub.object", go_query_sub_object},
    {"destroy.sub.object", go_destroy_sub_object},
    {"get.object.class.list", go_get_object_class_list},
    {"get.object.class", go_get_object_class},
    {"get.sub.object.class", go_get_sub_object_class},
    {"get.resource.class", go_get_resource_class},
    {"get.event.class", go_get_event_class},
    {"get.class.name$", go_get_class_name},
};

}  // namespace

const ExecBuiltinTable ds_object_builtins = rows;

// Best changed between calls: a get or query reads the flag once when sending and again when
// copying the reply.
void ds_set_window_names(bool on) { window_names = on; }
