// Service-control client: sessions with a host's service-control service
// over TCP, listing, starting and stopping service instances, fetching and
// storing definition texts, and the request and response blocks (with the
// service side of the blocks). Results: 0 or a negative code (ASM_*).
#pragma once

#include <cstdint>

#include "general/lib/nw_1/kelologin.h"

enum : int {
  ASM_SUCCESS = 0,
  ASM_INVALID_DATA = -1,
  ASM_INVALID_SERVICE = -2,
  ASM_ALREADY_STARTED = -3,
  ASM_NOT_STARTED = -4,
  ASM_ALREADY_STOPPED = -5,
  ASM_NOT_STOPPED = -6,
  ASM_VERSION_MISMATCH = -7,
  ASM_COMMUNICATION_FAILED = -8,
  ASM_SERVER_TIMEOUT = -9,
  ASM_NO_RESPONSE = -10,
  ASM_ADDRESS_IN_USE = -11,
  ASM_INVALID_SOCKET = -12,
};

enum : int {
  ASM_CMD_UNKNOWN = 0,
  ASM_CMD_OPEN = 1,
  ASM_CMD_CLOSE = 2,
  ASM_CMD_GET_INSTANCES = 3,
  ASM_CMD_START_INSTANCE = 4,
  ASM_CMD_STOP_INSTANCE = 5,
  ASM_CMD_START_ALL = 6,
  ASM_CMD_STOP_ALL = 7,
  ASM_CMD_PUT_INSTANCE_ID = 8,
  ASM_CMD_GET_FILES = 9,
  ASM_CMD_PUT_FILES = 10,
};

inline constexpr int ASM_PROTOCOL_VERSION = 3;
inline constexpr int ASM_DEFAULT_PORT = 7250;

struct AsmRequestBlock {
  int32_t length;  // 4 + for every parameter its length + 1
  int16_t command;
  int16_t count;
  char** params;
  int16_t version;  // service side: the version the client sent
};

struct AsmResponseBlock {
  int32_t length;  // 4 + for every message its length + 1
  int16_t status;  // the first non-zero status added
  int16_t count;
  char** messages;
  int16_t version;  // the version to answer with
};

struct AsmInstance {
  char* text[4];
  int32_t status;  // 0 unknown, 1 stopped, 2 running, 3 defined
  AsmInstance* next;
};

// The blocks travel over the login protocol's channel (kelologin.h): a
// zero-filled LoginChannel with the socket and the call's time-out in
// seconds for every send and receive.
int InitASMRequestBlock(AsmRequestBlock* block, int command);
int AddParamToASMRequestBlock(AsmRequestBlock* block, const char* text);
int SendASMRequestBlock(LoginChannel* channel, const AsmRequestBlock* block);
void DeInitASMRequestBlock(AsmRequestBlock* block);
int InitASMResponseBlock(AsmResponseBlock* block);
int AddMessageToASMResponseBlock(AsmResponseBlock* block, int status, const char* text);
int RecvASMResponseBlock(LoginChannel* channel, AsmResponseBlock* block);
void DeInitASMResponseBlock(AsmResponseBlock* block);
int RecvASMRequestBlock(LoginChannel* channel, AsmRequestBlock* block);
int SendASMResponseBlock(LoginChannel* channel, const AsmResponseBlock* block);
int ConstructInstanceList(const AsmResponseBlock* response, AsmInstance** list, int* count);
int ConstructFiles(const AsmResponseBlock* response, int* instance_length, char** instance_text, int* type_length,
                   char** type_text);
void PrintASMResponseMsgs(const AsmResponseBlock* response);

int ASM_OpenConnectionEx(const char* host, int port, int* socket, int verbose);
int ASM_OpenConnection(const char* host, int port, int* socket);
int ASM_CloseConnection(int socket, int timeout);
int ASM_GetServiceInstancesEx(int socket, int timeout, int* count, AsmInstance** list, int verbose);
int ASM_StartServiceInstanceEx(int socket, int timeout, const char* text1, const char* text2, const char* text3,
                               const char* text4, const char* text5, char** identifier, int verbose);
int ASM_StopServiceInstanceEx(int socket, int timeout, const char* text1, const char* text2, const char* text3,
                              const char* text4, const char* text5, int verbose);
int ASM_StartAllInstancesEx(int socket, int timeout, const char* text1, int* count, AsmInstance** list, int verbose);
int ASM_StopAllInstancesEx(int socket, int timeout, const char* text1, int* count, AsmInstance** list, int verbose);
int ASM_PutInstanceID(int port, int timeout, const char* identifier);
int ASM_GetFiles(int socket, int timeout, int* instance_length, char** instance_text, int* type_length,
                 char** type_text);
int ASM_PutFiles(int socket, int timeout, int instance_length, const char* instance_text, int type_length,
                 const char* type_text);
void ASM_FreeInstanceList(AsmInstance* list);
void ASM_FreeInstanceID(char* identifier);
void ASM_FreeFile(char* text);
int ReadASMDefFileToString(const char* path, char** text, char* error);
int SaveASMDefFileFromString(const char* path, const char* text, char* error);
const char* ASM_GetErrorCodeMsg(int code);
const char* ASM_GetMessageTypeMsg(int command);
const char* ASM_GetInstanceStatusMsg(int status);
