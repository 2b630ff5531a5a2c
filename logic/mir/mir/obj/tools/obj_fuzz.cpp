// Random-corruption run over compiled objects, for a sanitizer build: each
// round damages a few bytes of a good object (the checksum repaired in most
// rounds, so that the damage reaches the record decoders) and loads it.
// Nothing may crash or touch memory outside the object.
//
//   obj_fuzz seconds object-file...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "logic/mir/mir/obj/obj_loader.h"

namespace {

std::vector<uint8_t> read_all(const char* path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path, "rb");
  if (!f) return data;
  int c;
  while ((c = std::getc(f)) != EOF) data.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return data;
}

int domains(const char*, int32_t* length, int* type) {
  *length = 300;
  *type = 6;
  return 0;
}

void quiet(int, const char*) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: obj_fuzz seconds object-file...\n");
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  kobj_set_report_hook(quiet);
  kobj_set_domain_lookup(domains);
  std::mt19937 rng(2026);
  long rounds = 0, loaded = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    for (int f = 2; f < argc; ++f) {
      std::vector<uint8_t> data = read_all(argv[f]);
      if (data.size() < 200) {
        std::fprintf(stderr, "obj_fuzz: cannot use '%s'\n", argv[f]);
        return 2;
      }
      // Sometimes cut the file, always change 1 to 8 bytes.
      if (rng() % 8 == 0) data.resize(rng() % data.size());
      const int changes = 1 + static_cast<int>(rng() % 8);
      for (int k = 0; k < changes && data.size() > 12; ++k)
        data[12 + rng() % (data.size() - 12)] = static_cast<uint8_t>(rng());
      if (data.size() >= KOBJ_HEADER_SIZE && rng() % 4 != 0) {
        ObjectHeader h;
        kobj_decode_header(data.data(), &h);
        if (kobj_read_extension(data.data(), data.size(), &h) == 0 &&
            kobj_check_layout(h, data.size(), nullptr, 0) == 0)
          kobj_put32(data.data() + 178, kobj_file_sum(data.data(), h) - kobj_byte_sum(data.data() + 178, 4));
      }
      // The pool keeps what lies past a block poisoned (beyond its rounding
      // to 8 bytes), so the sanitizer sees reads past the end.
      KobjError e;
      oic* o = object_from_bytes("ofuzz1100", argv[f], data.data(), data.size(), &e, 1, rng() % 5 == 0);
      ++rounds;
      if (o) {
        ++loaded;
        if (search_object_in_core("ofuzz1100") == o) {
          o->use_count = 1;
          update_oic(o);
        } else {
          kobj_free_private(o);
        }
      }
    }
  }
  std::printf("obj_fuzz: %ld rounds, %ld loaded, no fault\n", rounds, loaded);
  return 0;
}
