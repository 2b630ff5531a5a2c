// Label resolution: the request's defaults, the label directory and index
// file of the request's VRC path, the batch through the index or the
// database, and the default texts of labels that are not found.
#include <climits>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/labels/al_lts.h"
#include "general/lib/al_1/labels/al_lts_db.h"
#include "general/lib/al_1/labels/al_lts_idx.h"
#include "general/lib/al_1/labels/al_lts_int.h"
#include "general/lib/al_1/labels/al_lts_lkpk.h"
#include "general/lib/al_1/labels/al_pvrc.h"
#include "general/lib/al_1/labels/al_sql.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

// Fills the outputs of a label request from an index file, the database or the caller's default
// texts. resolve_labels works on a copy, completes its language and VRC unless only defaults are
// wanted, and hands it to one source. The index route opens one file, searches label by label and
// then calls al_lts_idx_read_labels_from_dump once; the database route only searches label by
// label. A label that is not found gets its default text without failing the call, while a failed
// setup gives defaults to the labels not skipped and returns LTS_FAILED.
constexpr int kZeroTracked = MAL_DEFAULT_POOL | MAL_TRACKED | MAL_ZERO;

LtsTimer resolve_timer{{"resolve_labels"}, false};
LtsTimer open_index_timer{{"OpenIndexFile"}, false};
LtsTimer lookup_timer{{"lookup.labels.in.idx"}, false};

bool skipped(const LabelRequest& r, int32_t i) { return r.label_flags[i] & LTS_SKIP; }

void defaults_for_all(const LabelRequest& r) {
  for (int32_t i = 0; i < r.count; ++i)
    if (!skipped(r, i)) lts_default_text(&r, i);
}

// Up to `width` characters of a path text, ending at a space, a colon or
// the end; then spaces are skipped.
const char* take_part(const char* p, char* out, int width) {
  // out needs width + 1 bytes. "7.6 a cust:7.6 a" yields 7.6, a and cust in three calls; the width
  // limit cuts off a full four-character version, which the release follows without a space.
  int n = 0;
  while (n < width && *p && *p != ' ' && *p != ':') out[n++] = *p++;
  out[n] = '\0';
  while (*p == ' ') ++p;
  return p;
}

// Language "?" is "2"; version "?" is the package's current VRC.
bool apply_defaults(LabelRequest* q) {
  if (q->language[0] == '?') q->language[0] = '2';
  // A given version leaves release and customer as the caller set them; with "?" the three are
  // replaced together, from the first entry of the path.
  if (q->version[0] != '?') return true;
  char package[3];
  memcpy(package, q->package, 2);
  package[2] = '\0';
  const char* path = get_vrc_path(package);
  if (!path) return false;
  path = take_part(path, q->version, 4);
  path = take_part(path, q->release, 2);
  take_part(path, q->customer, 4);
  return true;
}

int language_index(char c) {
  // Results run from 0 to 61, matching the 62 bytes that label_directory reserves: '2' is 2, 'd'
  // is 13, 'D' is 39.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 36;
  return -1;
}

// The label directory of the request's language: the package directory
// (local, else through the remote host of KSE_REM) and the language's
// label version from its "versions" file.
bool label_directory(const LabelRequest& q, char* out, size_t size) {
  const int index = language_index(q.language[0]);
  if (index < 0) return false;
  char remote[300], local[300];
  snprintf(remote, sizeof remote, "${KSE_REM}!${KSE}/lib/labels/%.2s", q.package);
  // Skipping the prefix gives the local name, tried first; the remote form is reached only when
  // the local name does not expand or its "versions" file does not open. A file that opens but is
  // too short ends the search.
  const char* forms[] = {remote + strlen("${KSE_REM}!"), remote};
  for (const char* form : forms) {
    if (!expand_fname(form, local, sizeof local)) continue;
    char name[320];
    snprintf(name, sizeof name, "%s/versions", local);
    AlStream* versions = kelo_sopen(name, "r");
    if (!versions) continue;
    unsigned char bytes[62];
    const int n = index + 1;
    bool ok = sread_blok(bytes, n, versions) == n;
    sclose(versions);
    if (!ok) return false;
    // For language d with version byte 5 the directory ends in /d.13.5; a name cut off by size
    // counts as failure.
    int written = snprintf(out, size, "%s/%c.%d.%d", local, q.language[0], index, bytes[index]);
    return written > 0 && static_cast<size_t>(written) < size;
  }
  return false;
}

// "<version>_<release>[_<customer>]", each part up to its first space.
void vrc_name(const VrcPathNode* n, char* out) {
  auto part = [](const char* f, int width, char* o) {
    int k = 0;
    while (k < width && f[k] != ' ' && f[k] != '\0') *o++ = f[k++];
    return o;
  };
  out = part(n->version, 4, out);
  *out++ = '_';
  out = part(n->release, 2, out);
  // A blank customer gets no separator either: 7.6 and a give 7.6_a, and with customer cust
  // 7.6_a_cust. out needs at most 13 bytes.
  if (memcmp(n->customer, "    ", 4) != 0) {
    *out++ = '_';
    out = part(n->customer, 4, out);
  }
  *out = '\0';
}

// Label i's lookup key: the key field as it stands, or made from its code.
void key_of(const LabelRequest& q, int32_t i, char* key) {
  if (q.key_width > 0) {
    // Fields have a fixed width and need no terminator; the 64-bit product keeps the offset right
    // in large batches.
    const char* k = q.keys + static_cast<int64_t>(i) * q.key_width;
    int n = q.key_width < LOOKUPKEY_DIGITS ? q.key_width : LOOKUPKEY_DIGITS;
    memcpy(key, k, static_cast<size_t>(n));
    key[n] = '\0';
    return;
  }
  char code[LABELCODE_SIZE];
  int n = q.code_width < LABELCODE_SIZE - 1 ? q.code_width : LABELCODE_SIZE - 1;
  if (n < 0) n = 0;
  memcpy(code, q.codes + static_cast<int64_t>(i) * q.code_width, static_cast<size_t>(n));
  code[n] = '\0';
  lookupkey_hash(code, q.context_codes[i], key);
}

int resolve_from_index(LabelRequest* r, LabelRequest& q, bool defaults_ok) {
  LtsIndexState st{};
  st.request = q;
  bool ok = defaults_ok && label_directory(q, st.directory, sizeof st.directory);
  if (ok) {
    // The path is walked in order and the first VRC whose index opens is used; if its headers then
    // cannot be read, no later VRC is tried.
    for (VrcPathNode* n = GetVRCPath(q.package, q.version, q.release, q.customer); n && !st.stream; n = n->next) {
      char name[16], path[sizeof st.directory + 32];
      vrc_name(n, name);
      snprintf(path, sizeof path, "%s/%s.idx", st.directory, name);
      lts_timer_start(&open_index_timer);
      st.stream = sopen_ex(path, "rb", LTS_FILE_BUFFER);
      lts_timer_stop(&open_index_timer, 1);
    }
    ok = st.stream && al_lts_idx_read_headers(&st);
  }
  // mal_allocater is given a 32-bit size, so a larger batch is refused before the cast below could
  // change it. An empty batch needs no records and still counts as ready.
  if (ok && q.count > INT32_MAX / static_cast<int32_t>(sizeof(LtsRequestRecord))) ok = false;
  if (ok && q.count > 0) {
    st.records = static_cast<LtsRequestRecord*>(
        mal_allocater(static_cast<int32_t>(sizeof(LtsRequestRecord) * static_cast<size_t>(q.count)), kZeroTracked, 0,
                      nullptr));
    ok = st.records != nullptr;
  }
  if (ok && st.list_count > 0) {
    st.lists = static_cast<LtsRequestRecord**>(
        mal_allocater(static_cast<int32_t>(sizeof(LtsRequestRecord*) * st.list_count), kZeroTracked, 0, nullptr));
    ok = st.lists != nullptr;
  }
  int result = 0;
  if (!ok) {
    result = LTS_FAILED;
    defaults_for_all(*r);
  } else {
    for (int32_t i = 0; i < q.count; ++i) {
      if (skipped(q, i)) continue;
      lts_timer_start(&lookup_timer);
      char key[LOOKUPKEY_SIZE];
      key_of(q, i, key);
      st.label = i;
      // key lives only for this pass of the loop, so st.key must not be used once the pass has
      // ended.
      st.key = key;
      bool found = al_lts_idx_search_label(&st);
      lts_timer_stop(&lookup_timer, 1);
      if (!found) lts_default_text(&q, i);
    }
    if (!al_lts_idx_read_labels_from_dump(&st)) result = LTS_FAILED;
  }
  al_lts_idx_free_all(&st);
  if (st.records) mal_free(st.records);
  if (st.lists) mal_free(st.lists);
  return result;
}

int resolve_from_database(LabelRequest* r, LabelRequest& q, bool defaults_ok) {
  if (al_sql_open_database(0) != 0) {
    defaults_for_all(*r);
    return LTS_FAILED;
  }
  // Without the defaults there is no VRC path to search, but the loop still runs to hand out
  // default texts and the database is still closed.
  bool ready = defaults_ok && al_lts_db_initialize();
  VrcPathNode* path = defaults_ok ? GetVRCPath(q.package, q.version, q.release, q.customer) : nullptr;
  for (int32_t i = 0; i < q.count; ++i) {
    if (skipped(q, i)) continue;
    bool found = false;
    if (ready) {
      char code[LABELCODE_SIZE] = {};
      int context = 0;
      int width = LABELCODE_SIZE - 1;
      bool have = true;
      if (q.key_width > 0) {
        char key[LOOKUPKEY_SIZE];
        int n = q.key_width < LOOKUPKEY_DIGITS ? q.key_width : LOOKUPKEY_DIGITS;
        memcpy(key, q.keys + static_cast<int64_t>(i) * q.key_width, static_cast<size_t>(n));
        key[n] = '\0';
        // A key that does not decode skips the search below and ends as not found.
        have = lookupkey_unhash(code, &context, key) == 0;
        // The decoded code is used blank-padded to its full width.
        for (size_t k = strlen(code); k < static_cast<size_t>(width); ++k) code[k] = ' ';
      } else {
        width = q.code_width < width ? q.code_width : width;
        memcpy(code, q.codes + static_cast<int64_t>(i) * q.code_width, static_cast<size_t>(width > 0 ? width : 0));
        context = q.context_codes[i];
      }
      LtsDbLabel label{&q, i, code, width, context, path};
      found = have && al_lts_db_search_label(&label);
    }
    if (!found) lts_default_text(&q, i);
  }
  al_sql_close_database();
  return defaults_ok && ready ? 0 : LTS_FAILED;
}

}  // namespace

void lts_default_text(const LabelRequest* r, int32_t i) {
  char* out = lts_output(r, i);
  const char* def = r->default_texts + static_cast<int64_t>(i) * r->default_width;
  if (r->default_width > 0) memcpy(out, def, static_cast<size_t>(r->default_width));
  if (r->output_width > r->default_width)
    memset(out + r->default_width, ' ', static_cast<size_t>(r->output_width - r->default_width));
  // Measured on the default text itself, so neither the padding nor the debug mark written
  // afterwards counts.
  ComputeLabelHeightAndLength(def, r->default_width, &r->output_heights[i], &r->output_lengths[i]);
  if (al_lts_debug() && r->default_width != 0) out[0] = 'F';
}

int resolve_labels(LabelRequest* r) {
  // Widths and counts below zero would address before the arrays.
  if (r->output_width < r->default_width || r->default_width < 0 || r->count < 0) return LTS_FAILED;
  lts_timer_start(&resolve_timer);
  LabelRequest q = *r;
  int result = 0;
  const int source = q.flags & LTS_SOURCE_MASK;
  if (source == LTS_SOURCE_DEFAULTS) {
    // Neither language nor VRC matters here, so a "?" is not looked up.
    defaults_for_all(q);
  } else {
    bool defaults_ok = apply_defaults(&q);
    // A source value other than defaults and database goes to the index.
    result = source == LTS_SOURCE_DATABASE ? resolve_from_database(r, q, defaults_ok)
                                           : resolve_from_index(r, q, defaults_ok);
  }
  lts_timer_stop(&resolve_timer, 1);
  return result;
}
