// Unicode mapping tables of the current set (U2N: UCS-2 to external code,
// N2U: external code to UCS-2) and the fixed Unicode meanings of the VSS
// line-drawing characters and the euro sign. A table that the shared area
// holds (vss_shm_int.h) is copied from there instead of read from its file.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "logic/lib/mb/vss_int.h"
#include "logic/lib/mb/vss_shm_int.h"

namespace {

const uint16_t kBoxDrawing[11] = {0x250C, 0x2510, 0x2514, 0x2518, 0x252C, 0x2524,
                                  0x251C, 0x2534, 0x2500, 0x2502, 0x253C};

// Tables read into process memory, one buffer per file, reused when the
// same file is read again.
std::map<std::string, std::unique_ptr<uint16_t[]>> process_tables;

}  // namespace

int UNIread_mapping_table(const char* path, int shared, int verbose, int kind) {
  if (kind != 1 && kind != 2) return -1;
  const char* over = getvar(kind == 1 ? "UNI_2_NAT" : "NAT_2_UNI");
  std::string name = over ? over : (path ? path : "");
  if (name.empty()) return -1;
  if (getvar("LOAD_UNI_MAP")) shared = 1;
  // The file is read straight into the table's buffer (at its first read;
  // a later read goes into a buffer of its own that is copied into the
  // table's slot) and turned into host order there.
  constexpr size_t kBytes = 2u * VSS_UNI_ENTRIES;
  std::unique_ptr<uint16_t[]> read_buffer;
  size_t got = 0;
  std::string opened;
  auto read_table = [&] {
    read_buffer.reset(new uint16_t[VSS_UNI_ENTRIES]);
    return vssi::read_kse_file_prefix(name.c_str(), read_buffer.get(), kBytes, &got, &opened);
  };
  struct stat status {};
  const uint16_t* table = nullptr;
  int result = 0;
  if (vssi::shm_linked()) {
    // The file must be there, but a table in the area spares reading it.
    if (!vssi::shm_locate(name.c_str(), &opened, &status)) return -1;
    if (const unsigned char* image = vssi::shm_find(opened, status, vssi::kVssShmUnicode)) {
      // Every entry inside the image: the last one read through the checks.
      vssi::ImageView v(image);
      const bool whole = v.u32(vssi::IMG_COUNT) == VSS_UNI_ENTRIES && (v.u16(vssi::UNI_VALUES + 2 * (VSS_UNI_ENTRIES - 1)), v.ok());
      if (whole) {
        // A copy: the process may detach from the area and still convert.
        auto& slot = process_tables[opened];
        if (!slot) slot.reset(new uint16_t[VSS_UNI_ENTRIES]);
        memcpy(slot.get(), image + vssi::UNI_VALUES, 2 * VSS_UNI_ENTRIES);
        table = slot.get();
        if (vssi::trace()) fprintf(stderr, "UNI: Found unicode mapping table\n");
        if (verbose) printf("UNI: unicode mapping table already loaded\n");
      }
    }
    if (!table && read_table() != 0) return -1;
  } else {
    if (read_table() != 0) return -1;
    if (shared) {
      if (verbose) printf("UNI: no shared memory available\n");
      return -1;
    }
  }
  if (!table) {
    if (verbose) printf("UNI: loading mapping tables... \n");
    // A short table is refused whole: a partial one would map the missing
    // codes to nothing without saying so.
    if (got < kBytes) {
      fprintf(stderr, "UNI: Unable to read mapping table. \n");
      std::string what = opened + ": " + std::to_string(got) + " bytes, a mapping table has " +
                         std::to_string(2 * VSS_UNI_ENTRIES);
      vss_error("UNIread_mapping_table", VSS_WARNING, VSS_E_OPENREAD, what.c_str());
      return -1;
    }
    // Big-endian in the file.
    uint16_t* values = read_buffer.get();
    for (int k = 0; k < VSS_UNI_ENTRIES; ++k) {
      unsigned char b[2];
      memcpy(b, &values[k], 2);
      values[k] = static_cast<uint16_t>((b[0] << 8) | b[1]);
    }
    // A file read before keeps its buffer (pointers to it stay good).
    auto& slot = process_tables[opened];
    if (slot)
      memcpy(slot.get(), values, kBytes);
    else
      slot = std::move(read_buffer);
    table = slot.get();
    if (shared) {
      vssi::ImageBuilder b(vssi::kVssShmUnicode, vssi::UNI_VALUES);
      b.put32(vssi::IMG_COUNT, VSS_UNI_ENTRIES);
      b.copy(b.reserve(2 * VSS_UNI_ENTRIES), table, 2 * VSS_UNI_ENTRIES);
      unsigned char* image = b.place();
      if (stat(opened.c_str(), &status) != 0 || vssi::shm_register(name.c_str(), opened, status, image) != 0) {
        // The table read is still the one in force.
        const std::string what = opened + " (not stored in shared memory)";
        vss_error("UNIread_mapping_table", VSS_WARNING, VSS_E_OPENREAD, what.c_str());
        result = -1;
      }
    }
  }
  if (kind == 1)
    vssi::pUni2Nat = table;
  else
    vssi::pNat2Uni = table;
  vssi::tables_changed();
  return result;
}

uint16_t VSSnat2uni(uint32_t ext) {
  if (!vssi::pNat2Uni || ext >= VSS_UNI_ENTRIES) return 0;
  return vssi::pNat2Uni[ext];
}

uint16_t VSSuni2nat(uint16_t ucs) {
  if (!vssi::pUni2Nat || ucs >= VSS_UNI_ENTRIES) return 0;
  return vssi::pUni2Nat[ucs];
}

uint16_t VSSldc2unicode(uint32_t vss) {
  if (vss >= VSS_LDC_FIRST && vss <= VSS_LDC_LAST) return kBoxDrawing[vss - VSS_LDC_FIRST];
  return 0xFFFF;
}

uint32_t VSSunicode2ldc(uint16_t ucs) {
  for (uint32_t k = 0; k < 11; ++k)
    if (kBoxDrawing[k] == ucs) return VSS_LDC_FIRST + k;
  return 0;
}

uint16_t VSSvsswc2ucs2(uint32_t v) {
  if (v == 164) return 0x20AC;
  uint16_t box = VSSldc2unicode(v);
  if (box != 0xFFFF) return box;
  if (vssi::is_iso88591) {
    if (VSSis_placeholder(v)) return ' ';
    return v < 256 ? static_cast<uint16_t>(v) : 0xFFFF;
  }
  if (!vssi::pNat2Uni) return 0xFFFF;
  uint32_t e = VSSvsswc2extwc(v);
  if (e == 0 || e >= VSS_UNI_ENTRIES) return 0xFFFF;
  uint16_t u = VSSnat2uni(e);
  if (e < 256 && u == 0xFFFF) return 0xFFFF;  // a lead byte alone is no character
  return u == 0 ? 0xFFFF : u;
}

uint32_t VSSucs22vsswc(uint16_t u) {
  if (u == 0x7F) return VSS_1B_max();
  if (u == 0xFFFD) return VSSmax();
  if (vssi::is_iso88591) {
    if (u < 256) return u;
    if (u == 0x20AC) return 164;
    return VSSunicode2ldc(u);
  }
  if (!vssi::pUni2Nat) return 0;
  if (u < 128) return u;
  if (uint32_t ldc = VSSunicode2ldc(u)) return ldc;
  uint16_t e = VSSuni2nat(u);
  if (e == 0) return 0;
  return VSSextwc2vsswc(e);
}
