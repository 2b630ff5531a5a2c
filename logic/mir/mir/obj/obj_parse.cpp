// Checking and decoding a whole object image: the header, where the
// sections lie, the checksum, then every table, function trailer and domain
// reference, and last the domain lengths patched from the dictionary. The
// checksum is verified before any record is decoded or patched.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/num/al_number.h"
#include "general/lib/al_1/text/al_sum.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/obj/obj_int.h"

namespace kobj_int {
namespace {

// Turns the raw bytes of an object into the tables of its oic, or refuses them with a code and
// message. parse_image runs the stages in a fixed order: header, layout, checksum, prototypes,
// then for a full load the tables, the code check and the domain patch. Each stage relies on the
// ones before it, as section addresses are used unchecked once the layout has passed. Decoded
// names are pointers into the image, not copies, so image and tables live and die together in the
// object's pool. An image whose bytes were accepted before takes its checksum total and tables
// from the kept copy.
constexpr char kIllegal[] = "Illegal object '%s' (error type %d)";

// A run of `count` NUL-terminated names at the start of a section; each
// pointer goes into `out` (when given). The bytes used, or -1.
int64_t read_names(const uint8_t* p, size_t size, int count, const char** out) {
  // For the bytes "ab", NUL, "c", NUL and a count of 2 the names start at 0 and 3 and the result
  // is 5. Each length is measured against what is left of the section, so a name without its NUL
  // cannot run into the next section.
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    int64_t n = kobj_name_length(p + at, size - at);
    if (n < 0) return -1;
    if (out) out[i] = reinterpret_cast<const char*>(p + at);
    at += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(at);
}

// What the two prototype callbacks share: on_prototype sets the current record and its number of
// argument places, and on_argument fills the arguments of that record.
struct ProtoBuild {
  oic* o;
  OicPrototype* current;
  int arg_places;
};

int on_prototype(void* user, int, const KobjPrototype& p) {
  auto* b = static_cast<ProtoBuild*>(user);
  oic* o = b->o;
  auto* rec = static_cast<OicPrototype*>(alloc(o, sizeof(OicPrototype)));
  if (!rec) return -1;
  // Only the latest entry is compared, so signatures of one name are chained when they follow one
  // another: f, f, g gives two entries, with the second f behind the first. The walk to the end of
  // the chain keeps the signatures in file order.
  OicPrototype* previous = o->prototype_count ? o->prototypes[o->prototype_count - 1] : nullptr;
  // A further signature of the same name follows its predecessor's chain.
  while (previous && previous->next) previous = previous->next;
  if (previous && std::strcmp(previous->name, p.name) == 0) {
    rec->name = previous->name;
    previous->next = rec;
  } else {
    rec->name = p.name;
    o->prototypes[o->prototype_count++] = rec;
  }
  rec->flags = p.flags;
  rec->domain = p.domain;
  rec->mandatory = p.mandatory;
  rec->total = p.total;
  rec->owner = o;
  rec->position = p.position;
  // A total of 255 means a variable number, so only the mandatory arguments get places: mandatory
  // 2 and total 255 make 2 places, mandatory 1 and total 3 make 3. With none, args stays null.
  const int places = p.total == 255 ? p.mandatory : p.total;
  if (places > 0) {
    rec->args = static_cast<OicPrototypeArg*>(alloc(o, sizeof(OicPrototypeArg) * static_cast<size_t>(places)));
    if (!rec->args) return -1;
  }
  b->current = rec;
  b->arg_places = places;
  return 0;
}

int on_argument(void* user, int, int index, const KobjPrototypeArg& a) {
  auto* b = static_cast<ProtoBuild*>(user);
  // Arguments beyond the allocated places are passed over, not refused, so the reading goes on.
  // This test also keeps args from being touched when it is null.
  if (index >= b->arg_places) return 0;
  OicPrototypeArg& arg = b->current->args[index];
  arg.flags = a.flags;
  arg.raw_flags = a.raw_flags;
  arg.domain = a.domain;
  arg.ndims = a.ndims;
  b->current->nargs = index + 1;
  return 0;
}

int read_prototype_section(oic* o, KobjError* e) {
  const int count = oic_count(o, KOBJ_SEC_PROTOTYPES);
  // One slot for each prototype in the section is enough, because a further signature of a name is
  // chained and takes no slot.
  o->prototypes = static_cast<OicPrototype**>(alloc(o, sizeof(OicPrototype*) * (count ? count : 1)));
  if (!o->prototypes) {
    fail(e, KOBJ_E_MEMORY, true, "No memory for the prototypes of '%s'", o->path);
    return -1;
  }
  ProtoBuild build{o, nullptr, 0};
  KobjPrototypeCallbacks callbacks{on_prototype, on_argument};
  int r = kobj_read_prototypes(oic_section(o, KOBJ_SEC_PROTOTYPES), oic_section_size(o, KOBJ_SEC_PROTOTYPES), count,
                               static_cast<int>(o->header.relno), o->header.obj_revision, callbacks, &build, e->detail,
                               sizeof e->detail);
  if (r == 0) return 0;
  // A filled detail tells a malformed record from a callback that ran out of memory, as the
  // callbacks write none. This needs the detail to be empty on entry, which the loaders see to by
  // clearing *e.
  if (r == -1 && e->detail[0]) {
    fail(e, KOBJ_E_RECORDS, true, kIllegal, o->path, 3);
  } else {
    fail(e, KOBJ_E_MEMORY, true, "No memory for the prototypes of '%s'", o->path);
  }
  return -1;
}

// Sections 1, 4, 6, 7 and 10, and the trailer of every function.
int read_tables(oic* o, KobjError* e) {
  const ObjectHeader& h = o->header;
  const int relno = static_cast<int>(h.relno);
  // Writes the detail before calling fail, which reports it ahead of the general message, and
  // returns -1 so that a check can end with it directly.
  auto bad = [&](const char* what, int index) {
    std::snprintf(e->detail, sizeof e->detail, "%s %d out of bounds", what, index);
    fail(e, KOBJ_E_RECORDS, true, kIllegal, o->path, 3);
    return -1;
  };
  // One entry more than the section counts, left zero by the allocation, so even an empty section
  // has a table.
  auto table = [&](int section, size_t size) { return alloc(o, size * (oic_count(o, section) + 1)); };

  o->used_dlls = static_cast<const char**>(table(KOBJ_SEC_USED_DLLS, sizeof(char*)));
  o->builtins = static_cast<const char**>(table(KOBJ_SEC_GLOBFUN, sizeof(char*)));
  o->doubles = static_cast<const char**>(table(KOBJ_SEC_DOUBLES, sizeof(char*)));
  o->symbol_offsets = static_cast<uint32_t*>(table(KOBJ_SEC_SYMTAB, sizeof(uint32_t)));
  o->symbol_names = static_cast<const char**>(table(KOBJ_SEC_SYMTAB, sizeof(char*)));
  o->functions = static_cast<KobjFunctionRecord*>(table(KOBJ_SEC_FUNTAB, sizeof(KobjFunctionRecord)));
  o->function_names = static_cast<const char**>(table(KOBJ_SEC_FUNTAB, sizeof(char*)));
  if (!o->used_dlls || !o->builtins || !o->doubles || !o->symbol_offsets || !o->symbol_names || !o->functions ||
      !o->function_names) {
    fail(e, KOBJ_E_MEMORY, true, "No memory for the tables of '%s'", o->path);
    return -1;
  }
  // read_names does not say which name was bad, so the number in these three messages is the
  // section's count.
  if (read_names(oic_section(o, KOBJ_SEC_USED_DLLS), oic_section_size(o, KOBJ_SEC_USED_DLLS),
                 oic_count(o, KOBJ_SEC_USED_DLLS), o->used_dlls) < 0)
    return bad("used DLL name", oic_count(o, KOBJ_SEC_USED_DLLS));
  if (read_names(oic_section(o, KOBJ_SEC_GLOBFUN), oic_section_size(o, KOBJ_SEC_GLOBFUN),
                 oic_count(o, KOBJ_SEC_GLOBFUN), o->builtins) < 0)
    return bad("built-in name", oic_count(o, KOBJ_SEC_GLOBFUN));
  if (read_names(oic_section(o, KOBJ_SEC_DOUBLES), oic_section_size(o, KOBJ_SEC_DOUBLES),
                 oic_count(o, KOBJ_SEC_DOUBLES), o->doubles) < 0)
    return bad("real constant", oic_count(o, KOBJ_SEC_DOUBLES));
  // The numbers once, for every process that instantiates the object.
  auto* values = static_cast<double*>(table(KOBJ_SEC_DOUBLES, sizeof(double)));
  if (!values) {
    fail(e, KOBJ_E_MEMORY, true, "No memory for the tables of '%s'", o->path);
    return -1;
  }
  // Converts the text of each constant; the text itself stays reachable through o->doubles under
  // the same index.
  for (int i = 0; i < oic_count(o, KOBJ_SEC_DOUBLES); ++i) values[i] = kelo_atof(o->doubles[i]);
  o->double_values = values;

  // Symbol records.
  const uint8_t* s4 = oic_section(o, KOBJ_SEC_SYMTAB);
  const size_t s4_size = oic_section_size(o, KOBJ_SEC_SYMTAB);
  const int nsym = oic_count(o, KOBJ_SEC_SYMTAB);
  size_t at = 0;
  KobjSymbolRecord rec;
  for (int i = 0; i < nsym; ++i) {
    int64_t n = kobj_decode_symbol(s4 + at, s4_size - at, relno, &rec);
    if (n < 0) return bad("symbol record", i);
    // Records vary in length, so their places are noted while walking: if record 0 takes 20 bytes
    // and its name "abcd" 5, record 1 starts at 25. The offsets ascend by construction, and the
    // binary search in patch_domains depends on that.
    o->symbol_offsets[i] = static_cast<uint32_t>(at);
    at += static_cast<size_t>(n);
    o->symbol_names[i] = nullptr;
    // Whether a name follows depends on the header and the record's flags. Where none follows, the
    // entry stays null and the next record begins at once, so a wrong answer here would shift all
    // later records.
    if (kobj_symbol_has_name(h, rec.flags)) {
      int64_t m = kobj_name_length(s4 + at, s4_size - at);
      if (m < 0) return bad("symbol name", i);
      o->symbol_names[i] = reinterpret_cast<const char*>(s4 + at);
      at += static_cast<size_t>(m);
    }
  }

  // Function records and the code they name.
  const uint8_t* code = oic_section(o, KOBJ_SEC_CODE);
  const size_t code_size = oic_section_size(o, KOBJ_SEC_CODE);
  const uint8_t* s6 = oic_section(o, KOBJ_SEC_FUNTAB);
  const size_t s6_size = oic_section_size(o, KOBJ_SEC_FUNTAB);
  at = 0;
  for (int i = 0; i < oic_count(o, KOBJ_SEC_FUNTAB); ++i) {
    KobjFunctionRecord& f = o->functions[i];
    // Same walk as for the symbols: a record, then its name if it has one. The record is decoded
    // straight into the object's table.
    int64_t n = read_function_from_core(s6 + at, s6_size - at, relno, &f);
    if (n < 0) return bad("function record", i);
    at += static_cast<size_t>(n);
    o->function_names[i] = nullptr;
    if (kobj_function_has_name(h, f.flags)) {
      int64_t m = kobj_name_length(s6 + at, s6_size - at);
      if (m < 0) return bad("function name", i);
      o->function_names[i] = reinterpret_cast<const char*>(s6 + at);
      at += static_cast<size_t>(m);
    }
    // Only records with a negative ext_length go on to the checks of the DLL hint or the code
    // below.
    if (f.ext_length >= 0) continue;
    // An external function has no trailer read for it here; only its hint is held against the
    // number of used DLLs.
    if (f.flags & SYM_EXTERN) {
      if (f.hint > oic_count(o, KOBJ_SEC_USED_DLLS)) return bad("DLL hint of function", i);
      continue;
    }
    KobjTrailer t;
    if (kobj_read_trailer(code, code_size, f.offset, &t) < 0) return bad("code of function", i);
    // The references are 16-bit big-endian numbers in the order arguments, locals, externals. Each
    // must be below the number of symbol records, so that later users can index the symbol tables
    // with it.
    for (int r = 0; r < t.arguments + t.locals + t.externals; ++r) {
      uint32_t ref = kobj_be16(t.refs + 2 * r);
      // Only an argument may carry the by-reference mark, so it is taken off there alone; in a
      // local or external the bit counts as part of the number.
      if (r < t.arguments) ref &= ~uint32_t{KOBJ_REF_BY_REFERENCE};
      if (ref >= static_cast<uint32_t>(nsym)) return bad("symbol reference of function", i);
    }
  }
  return 0;
}

// Checks every domain reference, then patches the records.
int patch_domains(oic* o, int quiet, KobjError* e) {
  const uint8_t* s11 = oic_section(o, KOBJ_SEC_DOMAINS);
  const size_t size = oic_section_size(o, KOBJ_SEC_DOMAINS);
  // Not const, unlike the other section pointers, because the symbol records are changed in place.
  uint8_t* s4 = o->image + o->header.sections[KOBJ_SEC_SYMTAB].start;
  const size_t s4_size = oic_section_size(o, KOBJ_SEC_SYMTAB);
  const int nsym = oic_count(o, KOBJ_SEC_SYMTAB);
  const int relno = static_cast<int>(o->header.relno);
  auto bad = [&](int index) {
    std::snprintf(e->detail, sizeof e->detail, "domain %d out of bounds", index);
    fail(e, KOBJ_E_RECORDS, true, kIllegal, o->path, 3);
    return -1;
  };
  // The first pass checks the whole section and the second looks up and patches, so a bad offset
  // in the last domain is found before any record has changed. An unknown domain can still stop
  // the second pass half-way; the load then fails and the record is freed with its image.
  for (int pass = 0; pass < 2; ++pass) {
    size_t at = 0;
    for (int i = 0; i < oic_count(o, KOBJ_SEC_DOMAINS); ++i) {
      int64_t n = kobj_name_length(s11 + at, size - at);
      if (n < 0) return bad(i);
      const char* name = reinterpret_cast<const char*>(s11 + at);
      at += static_cast<size_t>(n);
      if (size - at < 2) return bad(i);
      const uint32_t k = kobj_be16(s11 + at);
      at += 2;
      // An entry is a name, a 16-bit count and that many 32-bit offsets: "ab" with 2 offsets takes
      // 3 + 2 + 8 = 13 bytes. Testing the whole run here lets the loop below read without further
      // checks.
      if (k * uint64_t{4} > size - at) return bad(i);
      int32_t length = 0;
      int type = 0;
      if (pass == 1) {
        // Asked only in the second pass and once for each domain, however many symbols use it.
        // With no lookup installed, the first domain ends the load.
        KobjDomainLookup lookup = domain_lookup();
        if (!lookup || lookup(name, &length, &type) != 0) {
          fail(e, KOBJ_E_DOMAIN, !quiet, "Unknown program domain '%s'", name);
          return -1;
        }
      }
      for (uint32_t j = 0; j < k; ++j, at += 4) {
        const uint32_t offset = kobj_be32(s11 + at);
        // The offset must be the start of a symbol record.
        const uint32_t* begin = o->symbol_offsets;
        const uint32_t* end = begin + nsym;
        // Finds the first record start not below the offset. With starts 0, 25 and 60, offset 25
        // is found, while 30 gives 60 and is refused; otherwise a patch could land in the middle
        // of a record.
        const uint32_t* hit = std::lower_bound(begin, end, offset);
        if (hit == end || *hit != offset) return bad(i);
        if (pass == 1 &&
            patch_symbol_in_core(s4 + offset, s4_size - offset, length, multibyte_locale() && type == 14, relno) < 0)
          return bad(i);
      }
    }
  }
  return 0;
}

// The checksum total. When the sections lie in their order without
// overlapping, it is the sum of the whole image less the bytes that are not
// counted (the checksum field, the extension, gaps, what follows section
// 12), which spares a second pass over the image; otherwise the counted
// parts are summed one by one.
uint32_t counted_sum(const oic* o) {
  // Needs o->image_total to be set and the layout to be checked, because the lengths below are
  // differences that must not go negative.
  const ObjectHeader& h = o->header;
  const KobjSection* s = h.sections;
  // Ends are taken in 64 bits so that start plus size cannot wrap.
  const uint64_t s0_end = uint64_t{s[0].start} + s[0].size;
  const uint64_t s11_end = uint64_t{s[11].start} + s[11].size;
  const uint64_t s12_end = uint64_t{s[12].start} + s[12].size;
  const bool ordered = s0_end <= s[1].start && s11_end <= s[12].start;
  if (!ordered) return kobj_file_sum(o->image, h);
  const uint8_t* f = o->image;
  uint32_t uncounted = kobj_byte_sum(f + KOBJ_OFFSET_CHECKSUM + 4, s[0].start - (KOBJ_OFFSET_CHECKSUM + 4));
  // The gap between two sections: if section 0 ends at 240 and section 1 starts at 250, bytes 240
  // to 249 are taken out.
  uncounted += kobj_byte_sum(f + s0_end, s[1].start - s0_end);
  uncounted += kobj_byte_sum(f + s11_end, s[12].start - s11_end);
  uncounted += kobj_byte_sum(f + s12_end, o->image_size - s12_end);
  // Unsigned arithmetic keeps the result right modulo 2^32 even when the total itself has wrapped.
  return o->image_total - uncounted;
}

}  // namespace

int parse_image(oic* o, int private_load, int quiet, KobjError* e) {
  const uint8_t* f = o->image;
  const uint64_t size = o->image_size;
  ObjectHeader& h = o->header;
  // Has to precede the decoding, which reads the fixed-size header from the image.
  if (size < KOBJ_HEADER_SIZE) {
    fail(e, KOBJ_E_HEADER, true, "Corrupted Object header %s\n", o->path);
    return -1;
  }
  kobj_decode_header(f, &h);
  if (!kobj_magic_ok(h)) {
    // Not reported, and -2 instead of -1, so that a caller can tell a file of another kind from a
    // damaged object.
    fail(e, KOBJ_E_NOT_OBJECT, false, "'%s' is not an object file", o->path);
    return -2;
  }
  if (h.relno != KOBJ_RELNO_61 && h.relno != KOBJ_RELNO_72) {
    // The release is a number of tenths: 85 would be shown as 8.5, next to the expected 7.2.
    fail(e, KOBJ_E_RELEASE, true, "(%s) Object release %d.%d, expected %d.%d.", o->name, static_cast<int>(h.relno / 10),
         static_cast<int>(h.relno % 10), 7, 2);
    return -1;
  }
  if (kobj_read_extension(f, size, &h) < 0) {
    fail(e, KOBJ_E_HEADER, true, "Corrupted Object header %s\n", o->path);
    return -1;
  }
  if (h.ext_length) warn("Extended Object header with %d bytes ignored\n", static_cast<int>(h.ext_length));
  if (trace_flags() & 2) print_header(o);
  // A private load skips these three tests, so it can read the prototypes of an object that may
  // not be run or that has been moved. The layout and checksum stages below still apply to it.
  if (!private_load) {
    if (h.bytesheader != KOBJ_HEADER_SIZE) {
      fail(e, KOBJ_E_BYTES, true, "Illegal number of bytes in Object header.");
      return -1;
    }
    if (h.options & KOBJ_OPT_NOT_ALLOWED) {
      fail(e, KOBJ_E_NOT_ALLOWED, true, "Not allowed to run %s", o->name);
      return -1;
    }
    // The header carries a sum of the path the object belongs to, so the same bytes under another
    // path are refused. For object_from_bytes this makes the path argument part of the check.
    if (static_cast<uint32_t>(fname_sum(o->path)) != h.fsm) {
      fail(e, KOBJ_E_PATH, true, kIllegal, o->path, 1);
      return -1;
    }
  }
  // Must pass before any section is touched, as oic_section just adds the start to the image
  // address.
  if (kobj_check_layout(h, size, e->detail, sizeof e->detail) < 0) {
    fail(e, KOBJ_E_LAYOUT, true, kIllegal, o->path, 2);
    return -1;
  }
  // The same bytes as an image that passed: its checksum, tables and code
  // need no second look.
  const SeenImage* seen = seen_image(o);
  if (seen) {
    o->image_total = seen_total(seen);
  } else {
    o->image_total = kobj_byte_sum(f, size);
    // counted_sum subtracts from image_total, so the total over the whole image has to be stored
    // first.
    const uint32_t total = counted_sum(o);
    if (total != h.expected_total) {
      fail(e, KOBJ_E_CHECKSUM, true, "(%s) corrupted tot_bytes: %d check_sum: %d", o->name,
           static_cast<int32_t>(total), static_cast<int32_t>(h.expected_total));
      return -1;
    }
  }
  // An overflow of the flag table is only warned about; the load goes on.
  if (init_object_flags() < 0) warn("The object flag table overflowed\n");
  // Done for a seen image too, because restore_seen brings back the tables and link entries but
  // not the prototypes, whose records point to their own oic.
  if (read_prototype_section(o, e) < 0) return -1;
  // The other tables of a privately loaded object stay null, and its domain lengths stay as the
  // file has them.
  if (private_load) return 0;
  if (seen) {
    if (restore_seen(o, seen, e) < 0) return -1;
  } else {
    // verify_code works on the tables that read_tables has filled, so the order matters, and the
    // short-circuit keeps it off half-read ones.
    if (read_tables(o, e) < 0 || verify_code(o, e) < 0) return -1;
    // An image passed without the depth check is not one that passed.
    if (checking_depths()) remember_image(o);
  }
  // Comes last because it alone changes the image: the checksum, the search among seen images and
  // the kept copy all need the bytes as they are in the file. It also runs for seen images, since
  // the lengths come from the dictionary in use now.
  if (patch_domains(o, quiet, e) < 0) return -1;
  if (trace_flags() & 2) {
    const uint8_t* idents = oic_section(o, KOBJ_SEC_IDENTS);
    const size_t isize = oic_section_size(o, KOBJ_SEC_IDENTS);
    trace("Idents:\n");
    size_t at = 0;
    for (int i = 0; i < oic_count(o, KOBJ_SEC_IDENTS); ++i) {
      int64_t n = kobj_name_length(idents + at, isize - at);
      // The idents serve only the trace, so a bad one ends the listing without failing the load.
      if (n < 0) break;
      trace("\t\"%s\"\n", reinterpret_cast<const char*>(idents + at));
      at += static_cast<size_t>(n);
    }
  }
  return 0;
}

}  // namespace kobj_int
