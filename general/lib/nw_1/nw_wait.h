// IpcWait: the one place where a program blocks. It serves buffered input
// first, then waits on every registered connection stream, descriptor,
// waitable object (eventfd) and the operator-command endpoint, bounded by
// the next timer, and runs the handlers on the calling thread: every stream
// with buffered input at once, otherwise the one input that woke the wait
// (the lowest row), and then the expired timers.
#pragma once

#include <cstdint>

#include "general/lib/al_1/stream/al_stream.h"

struct IpcConnection;

// Waitable objects are descriptors that become readable when signalled:
// events made by IpcCreateEvent (eventfd), semaphores (eventfd in semaphore
// mode), listening sockets.
using IpcHandle = int;

using IpcStreamHandler = void (*)(AlStream* stream, void* argument);
using IpcObjectHandler = void (*)(IpcHandle object, void* argument);
using IpcReadyTest = int (*)(IpcHandle object, void* argument);

enum : int { IPC_WAIT_ROWS = 256 };

// Registration. Registering the same target again only replaces its handler
// and argument; a new registration takes the first free row.
void IpcAddInputStream(AlStream* stream, IpcStreamHandler handler, void* argument);
void IpcDelInputStream(AlStream* stream);
void IpcDelAllInput();
void IpcAddInputFd(int descriptor, IpcObjectHandler handler, void* argument);  // select mode
void IpcDelInputFd(int descriptor);
int IpcInputFdIsset(int descriptor);
// A waitable object: the wait wakes when it is readable; nothing is read.
void IpcAddObject(IpcHandle object, IpcObjectHandler handler, void* argument);
void IpcAddObjectEx(IpcHandle object, IpcReadyTest ready, IpcObjectHandler handler, void* argument);
void IpcDelObject(IpcHandle object);
int IpcObjectIsset(IpcHandle object);
// The operator-command endpoint (CreateKeloMsgWin): with flag 1 its
// messages are dispatched inside the wait.
void IpcSetMsgWindow(int flag, int window);

// Events: eventfd descriptors. A wait that wakes for an event takes one
// signal from it (resets an event, lowers a semaphore-mode eventfd by one),
// as a satisfied wait does on the original platform. Any thread may signal.
IpcHandle IpcCreateEvent();
void IpcAddEvent(IpcHandle event, IpcObjectHandler handler, void* argument);
int IpcSignalEvent(IpcHandle event);
void IpcRemoveEventFromList(IpcHandle event);
int IpcDeleteEvent(IpcHandle event);
void IpcClearEvent(IpcHandle event, int milliseconds);
void IpcClearAllEvents(IpcHandle event);

void EnableSelect();
int IsSelectEnabled();

// Timeout in microseconds, -1 for no limit. The number of handlers run or
// ready rows, 0 on timeout, -1 on failure.
int IpcWait(int64_t timeout);
int IpcInputStreamIsset(AlStream* stream);

// Transfer operations of pipe and socket connections.
int IpcStartRead(IpcConnection* connection);
int IpcRead(IpcConnection* connection, void* destination, int count);
int IpcWrite(IpcConnection* connection, const void* source, int count);
