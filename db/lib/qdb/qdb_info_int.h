// Private helpers shared by the information-file readers and the edit
// protocol: failure messages and the users and groups caches.
#pragma once

#include <cstdint>
#include <string>

namespace qdbinfo {

// Sets the error code when given, reports keyword and text as one flushed
// driver message, and gives -1.
int fail(const char* keyword, const std::string& text, int32_t code = 0);
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The cached users and groups texts are read again at their next lookup.
void drop_user_caches();

}  // namespace qdbinfo
