// What the driver framework lends the driver query layer and the DBMS
// layers: its error code, the pending driver message, the debug log, the
// statistics and the client user's name. The framework fills the record once
// at start (driver_set_hooks); until then, and for any member left null, the
// layers keep their error code to themselves and write no message, log line
// or statistic. Tests fill it with a recorder.
#pragma once

#include <cstdint>

struct DriverHooks {
  int32_t* errno_var = nullptr;  // the driver's error code (dbs_errno)
  // the pending driver message: opened once with a keyword, texts appended,
  // flushed into the driver's error log (the flush returns -1)
  void (*new_message)(const char* file, int line, const char* keyword) = nullptr;
  void (*mesg)(const char* text) = nullptr;
  int (*flush_message)(const char* file, int line) = nullptr;
  void (*debug)(const char* text) = nullptr;  // driver debug log
  // whether the debug log writes anything now (null: always); the texts of
  // a log that writes nothing are not formatted at all
  bool (*debug_on)() = nullptr;
  void (*stat_event)(int event) = nullptr;    // set while statistics are on
  const char* (*user_name)() = nullptr;       // the client user of the driver
  // the driver log under its mode bits (0x4 plan, 0x100 statement texts)
  void (*log)(int32_t mask, const char* text) = nullptr;
};
void driver_set_hooks(const DriverHooks& hooks);

// The hooks as plain calls, with formatted texts.
namespace drvhook {
const DriverHooks& hooks();
int32_t get_errno();
void set_errno(int32_t code);
void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log(int32_t mask, const char* format, ...) __attribute__((format(printf, 2, 3)));
void mesg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void new_message(const char* file, int line, const char* keyword);
int flush_message(const char* file, int line);
void stat_event(int event);
const char* user_name();  // "" when unknown
}  // namespace drvhook
