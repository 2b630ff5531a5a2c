// The memory report of the tracked pools ("%s/log/m_help.log" below the
// installation root) and the fatal ends of the allocator: a bad free, and
// memory the system will not give.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/mem/al_alloc_int.h"

// Addresses are printed as the original platform's %p did: the hexadecimal
// digits of the whole pointer, upper case, behind the report's own "0x".
#define MAL_P "%016" PRIXPTR

namespace mal {
namespace {

inline uintptr_t P(const void* p) { return reinterpret_cast<uintptr_t>(p); }
inline int K(int64_t bytes) { return static_cast<int>(bytes / 1024); }

const char* program_name() { return program_invocation_short_name; }

// Opens the report file for appending; -1 when there is no root or the
// file cannot be opened. path receives the file's name in any case.
int open_report(char* path, size_t size) {
  const char* root = get_kse();
  int n = snprintf(path, size, "%s/log/m_help.log", root ? root : "");
  if (!root || !*root || n < 0 || size_t(n) >= size) return -1;
  return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

void write_all(int fd, const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= size_t(w);
  }
}

__attribute__((format(printf, 2, 3))) void help_printf(int fd, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  write_all(fd, text, strlen(text));
  if (g.hook) g.hook(text);
}

// Follows the links of a chunk, region or block list from first and calls
// visit on each node. Stops at a link that leaves the arena and when the
// list runs into a cycle, so that a damaged list can still be reported.
template <class Node, class Linked, class Visit>
void walk(Node* first, Linked linked, Visit visit) {
  Node* slow = first;
  size_t steps = 0;
  for (Node* n = first; n;) {
    visit(n);
    n = linked(n->next);
    if (++steps % 2 == 0 && slow) slow = linked(slow->next);
    if (n && n == slow) break;
  }
}

MalId* next_pool(MalId* p) { return p == &system_pool ? &default_pool : p->next; }

void write_pool(int fd, MalId* pool, int flags) {
  help_printf(fd, "Details of group %d (%dK): ", pool->id, K(pool->block_size));
  std::vector<MalBlock*> free_blocks;
  if (flags & MHELP_FREE_LIST) free_blocks = free_in_order(pool);
  auto free_at = [&](size_t i) -> const void* { return i < free_blocks.size() ? free_blocks[i] : nullptr; };
  // The used list, newest first, from its slots.
  std::vector<MalBlock*> used_blocks;
  if (flags & MHELP_USED_LIST)
    for (uint32_t i = pool->used_end; i-- > 0;)
      if (MalBlock* b = block_at(pool->used[i]); b && readable(b, sizeof(MalBlock))) used_blocks.push_back(b);
  auto used_at = [&](size_t i) -> const void* { return i < used_blocks.size() ? used_blocks[i] : nullptr; };
  if (flags & MHELP_FREE_LIST) {
    int64_t bytes = 0;
    for (const MalBlock* b : free_blocks) bytes += b->size;
    help_printf(fd, "free_list (0x" MAL_P ":%d:%dK) free_base (0x" MAL_P ":%d:%dK) ", P(free_at(0)),
                static_cast<int>(bytes), K(bytes), P(pool->free_base), static_cast<int>(pool->free_base_size),
                K(pool->free_base_size));
  }
  if (flags & MHELP_USED_LIST) {
    int64_t bytes = 0;
    for (const MalBlock* b : used_blocks) bytes += b->size;
    help_printf(fd, "used_list (0x" MAL_P ":%d:%dK)", P(used_at(0)), static_cast<int>(bytes), K(bytes));
  }
  help_printf(fd, "\n");
  // Both lists are printed with the links of their list order; a free
  // block's line is one piece of text, a used block's two.
  for (size_t i = 0; i < free_blocks.size(); ++i) {
    const MalBlock* b = free_blocks[i];
    const char* start = reinterpret_cast<const char*>(b);
    help_printf(fd, "free (0x" MAL_P "-0x" MAL_P ":%d:%dK) adrs (0x" MAL_P ") next (0x" MAL_P ") prev (0x" MAL_P ")\n",
                P(start), P(start + b->size), static_cast<int>(b->size), K(b->size), P(b + 1), P(free_at(i + 1)),
                P(i ? free_blocks[i - 1] : nullptr));
  }
  for (size_t i = 0; i < used_blocks.size(); ++i) {
    const MalBlock* b = used_blocks[i];
    const char* start = reinterpret_cast<const char*>(b);
    help_printf(fd, "used ");
    help_printf(fd, "(0x" MAL_P "-0x" MAL_P ":%d:%dK) adrs (0x" MAL_P ") next (0x" MAL_P ") prev (0x" MAL_P ")\n",
                P(start), P(start + b->size), static_cast<int>(b->size), K(b->size), P(b + 1), P(used_at(i + 1)),
                P(i ? used_blocks[i - 1] : nullptr));
  }
}

void write_report(int fd, int flags) {
  time_t now = time(nullptr);
  char when[64] = "";
  tm local;
  if (localtime_r(&now, &local)) asctime_r(&local, when);
  help_printf(fd, "%s %.*s:\n", program_name(), static_cast<int>(strcspn(when, "\n")), when);
  help_printf(fd, "*** m_help called from '%s' with flags 0%o\n", program_name(), static_cast<unsigned>(flags));
  if (flags & MHELP_TOTALS)
    help_printf(fd, "total %dK current %dK free %dK\n", K(g.total), K(g.current),
                K(static_cast<int64_t>(g.store_free)));
  if (flags & MHELP_CHUNKS) {
    help_printf(fd, "free blocks:\n");
    int64_t sum = 0;
    walk(linked_chunk(g.store), linked_chunk, [&](MalChunk* r) {
      const char* start = reinterpret_cast<const char*>(r);
      sum += r->size;
      help_printf(fd, "     (0x" MAL_P "-0x" MAL_P ":%dK) next (0x" MAL_P ") sum %dK\n", P(start), P(start + r->size),
                  K(r->size), P(at(r->next)), K(sum));
    });
    help_printf(fd, "used blocks:\n");
    int64_t tot = 0;
    for (MalId* pool = &system_pool; pool; pool = next_pool(pool)) {
      int64_t pool_sum = 0;
      MalChunk* first = pool->chunks && readable(pool->chunks, sizeof(MalChunk)) ? pool->chunks : nullptr;
      walk(first, linked_chunk, [&](MalChunk* c) {
        const char* start = reinterpret_cast<const char*>(c);
        pool_sum += c->size;
        tot += c->size;
        help_printf(fd, "%6d (0x" MAL_P "-0x" MAL_P ":%dK) next (0x" MAL_P ") sum %dK tot %dK\n", pool->id, P(start),
                    P(start + c->size), K(c->size), P(at(c->next)), K(pool_sum), K(tot));
      });
    }
  }
  for (MalId* pool = &system_pool; pool; pool = next_pool(pool)) write_pool(fd, pool, flags);
}

bool ending = false;

}  // namespace

void bad_free(int line, const void* pointer, int32_t id) {
  if (ending) _exit(1);
  ending = true;
  char path[PATH_MAX];
  int fd = open_report(path, sizeof path);
  if (fd >= 0) {
    help_printf(fd, "%s: %d bad mem 0x" MAL_P " id %ld in free.\n", kSource, line, P(pointer), static_cast<long>(id));
    write_report(fd, MHELP_TOTALS | MHELP_FREE_LIST | MHELP_USED_LIST);
    close(fd);
  }
  Fatal(kSource, line, "Free error - error log in file \"%s\"", path);
  exit(1);
}

void fatal_exit(int line, const char* text) {
  if (ending) _exit(1);
  ending = true;
  Fatal(kSource, line, "%s", text);
  exit(1);
}

}  // namespace mal

void m_help(int flags) {
  mal::ensure_init();
  char path[PATH_MAX];
  int fd = mal::open_report(path, sizeof path);
  if (fd < 0) return;
  mal::write_report(fd, flags);
  close(fd);
}

void m_help_hook(void (*hook)(const char* text)) { mal::g.hook = hook; }
