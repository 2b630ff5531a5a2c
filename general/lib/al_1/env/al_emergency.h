// Emergency handlers: a fixed table of functions that get a last chance to
// clean up when a program ends abnormally (fatal signal, processor
// exception, or an explicit do_emergency before a fatal exit).
#pragma once

using EmergencyHandler = void (*)(int argument);

enum : int { AL_EMERGENCY_SLOTS = 8 };

// Puts the handler into the first free slot; 0, or 1 when all are taken.
int add_emergency(EmergencyHandler handler, int argument);
// Frees the first slot holding the handler; 0, or 1 when it is not there.
int del_emergency(EmergencyHandler handler);
// Runs every occupied slot in order.
void do_emergency();
// Installs this module's handling of processor exceptions (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE: emergency handlers, a "Stack trace" record, exit code
// 255) and routes SIGABRT to the fatal-signal handler. Keeps the previous
// actions for reset_emergency.
void init_emergency();
void reset_emergency();
// Routes the signal to the fatal-signal handler: emergency handlers, a
// "CORE DUMPED" record, then abort.
void add_init_emergency(int signal);
