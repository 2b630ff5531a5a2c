// Service-control client calls: one request and its response per call over
// the session's socket, with the call's time-out.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/nw_1/asm_client.h"
#include "general/lib/nw_1/kelologin.h"
#include "general/lib/nw_1/sock_lib.h"

namespace {

// The login channel of one call over the socket.
LoginChannel channel_of(int socket, int timeout) {
  // The other fields start at zero. The channel only borrows the socket; closing it remains a
  // matter for the caller, except after a timed-out send.
  LoginChannel channel{};
  channel.socket = socket;
  channel.timeout = timeout;
  return channel;
}

// The common call: request with parameters, response, status. A send that
// timed out has closed the socket (the channel's socket is then -1).
int call(LoginChannel* channel, int command, const std::vector<const char*>& params, int verbose,
         AsmResponseBlock* response) {
  AsmRequestBlock request;
  InitASMRequestBlock(&request, command);
  for (const char* p : params) AddParamToASMRequestBlock(&request, p);
  // Done before sending, so that callers can release the response on every path, even when the
  // send fails.
  InitASMResponseBlock(response);
  int rc = SendASMRequestBlock(channel, &request);
  // Released before the result is tested, so that the failure path frees the request too.
  DeInitASMRequestBlock(&request);
  // Every send failure is reported under this one code, while a receive failure keeps the code it
  // came with.
  if (rc != 0) return ASM_COMMUNICATION_FAILED;
  rc = RecvASMResponseBlock(channel, response);
  if (rc != 0) {
    if (verbose) PrintASMResponseMsgs(response);
    return rc;
  }
  // Reached only when the exchange itself worked, so a result of 0 means that the service accepted
  // the command as well.
  return response->status;
}

int call(int socket, int timeout, int command, const std::vector<const char*>& params, int verbose,
         AsmResponseBlock* response) {
  // The channel is local, so a socket set to -1 by a timed-out send is not visible to the caller.
  // Functions that close the socket themselves use the overload with a channel.
  LoginChannel channel = channel_of(socket, timeout);
  return call(&channel, command, params, verbose, response);
}

std::vector<const char*> instance_params(const char* t1, const char* t2, const char* t3) {
  // Parameters are told apart by position, so a null text is sent as an empty one to keep the
  // following ones in place.
  return {t1 != nullptr ? t1 : "", t2 != nullptr ? t2 : "", t3 != nullptr ? t3 : ""};
}

void optional_texts(std::vector<const char*>* params, const char* t4, const char* t5) {
  // The fifth text goes out only together with the fourth; sent alone it would arrive in the
  // fourth one's place.
  if (t4 == nullptr || t4[0] == '\0') return;
  params->push_back(t4);
  if (t5 != nullptr && t5[0] != '\0') params->push_back(t5);
}

int instance_list_call(int socket, int timeout, int command, const char* text1, int* count, AsmInstance** list,
                       int verbose) {
  AsmResponseBlock response;
  std::vector<const char*> params;
  // The plain listing takes no parameter; starting or stopping all instances sends text1, empty
  // when it is null.
  if (command != ASM_CMD_GET_INSTANCES) params.push_back(text1 != nullptr ? text1 : "");
  int rc = call(socket, timeout, command, params, verbose, &response);
  // The list is built from the response and so before its release. After a failed call it is not
  // built at all, and the first error is the one returned.
  if (rc == 0 && ConstructInstanceList(&response, list, count) != 0) rc = ASM_INVALID_DATA;
  DeInitASMResponseBlock(&response);
  return rc;
}

}  // namespace

// Returns 0 with an open socket in socket_out only after the service has accepted the open
// command; on any failure socket_out is left as it was and the caller has nothing to close.
int ASM_OpenConnectionEx(const char* host, int port, int* socket_out, int verbose) {
  const int p = DetermineDaemonPort(DAEMON_SERVICE_CONTROL, port);
  if (verbose) fprintf(stderr, "Connecting to host '%s' at port %d\n", host != nullptr ? host : "", p);
  char name[256];
  // Null and empty hosts both mean this machine. The name is copied into a local buffer, which
  // cuts it at 255 characters.
  snprintf(name, sizeof name, "%s", host != nullptr && host[0] ? host : "localhost");
  // A negative port is taken as it is, without a service lookup.
  const int fd = SockTcpConnect(name, sizeof name, nullptr, -p, SOCK_RETRY_REFUSED, -1);
  if (fd < 0) return ASM_INVALID_SOCKET;
  LoginChannel channel = channel_of(fd, 0);
  AsmResponseBlock response;
  int rc = call(&channel, ASM_CMD_OPEN, {}, verbose, &response);
  DeInitASMResponseBlock(&response);
  if (rc != 0) {
    // After a timed-out send the descriptor is already closed, and its number may have been given
    // to another file, so it must not be closed again.
    if (channel.socket >= 0) close(fd);
    return rc;
  }
  *socket_out = fd;
  return 0;
}

int ASM_OpenConnection(const char* host, int port, int* socket_out) {
  return ASM_OpenConnectionEx(host, port, socket_out, 0);
}

// Whatever the result, the socket is closed on return and must not be used again; the result only
// tells how the service answered the close command.
int ASM_CloseConnection(int socket, int timeout) {
  LoginChannel channel = channel_of(socket, timeout);
  AsmResponseBlock response;
  int rc = call(&channel, ASM_CMD_CLOSE, {}, 0, &response);
  DeInitASMResponseBlock(&response);
  if (channel.socket >= 0) close(socket);
  return rc;
}

int ASM_GetServiceInstancesEx(int socket, int timeout, int* count, AsmInstance** list, int verbose) {
  return instance_list_call(socket, timeout, ASM_CMD_GET_INSTANCES, nullptr, count, list, verbose);
}

int ASM_StartAllInstancesEx(int socket, int timeout, const char* text1, int* count, AsmInstance** list, int verbose) {
  return instance_list_call(socket, timeout, ASM_CMD_START_ALL, text1, count, list, verbose);
}

int ASM_StopAllInstancesEx(int socket, int timeout, const char* text1, int* count, AsmInstance** list, int verbose) {
  return instance_list_call(socket, timeout, ASM_CMD_STOP_ALL, text1, count, list, verbose);
}

int ASM_StartServiceInstanceEx(int socket, int timeout, const char* text1, const char* text2, const char* text3,
                               const char* text4, const char* text5, char** identifier, int verbose) {
  std::vector<const char*> params = instance_params(text1, text2, text3);
  // Kept in a named string because params holds only the pointer, which must stay valid until the
  // call is over.
  std::string seconds = std::to_string(timeout);
  // The time-out also travels as the fourth parameter: with 30 the list is text1, text2, text3,
  // "30", then the optional texts.
  params.push_back(seconds.c_str());
  optional_texts(&params, text4, text5);
  AsmResponseBlock response;
  int rc = call(socket, timeout, ASM_CMD_START_INSTANCE, params, verbose, &response);
  if (rc == 0) {
    // A good answer carries at most one message, the identifier, and none gives an empty string.
    // More than one is an error and leaves identifier untouched. The string comes from strdup, so
    // the caller must free it.
    if (response.count > 1) {
      rc = ASM_INVALID_DATA;
    } else if (identifier != nullptr) {
      *identifier = strdup(response.count == 1 ? response.messages[0] : "");
    }
  }
  // Must follow the strdup above, which reads a message held by the response.
  DeInitASMResponseBlock(&response);
  return rc;
}

int ASM_StopServiceInstanceEx(int socket, int timeout, const char* text1, const char* text2, const char* text3,
                              const char* text4, const char* text5, int verbose) {
  std::vector<const char*> params = instance_params(text1, text2, text3);
  // No seconds are sent when stopping, so text4 is the fourth parameter here, not the fifth as in
  // the start call.
  optional_texts(&params, text4, text5);
  AsmResponseBlock response;
  int rc = call(socket, timeout, ASM_CMD_STOP_INSTANCE, params, verbose, &response);
  DeInitASMResponseBlock(&response);
  return rc;
}

int ASM_PutInstanceID(int port, int timeout, const char* identifier) {
  // The service of this machine; a port given in the other byte order (by
  // a caller that swapped it for the network) is tried once more swapped.
  const int wait = timeout > 0 ? timeout : -1;
  // A time-out of zero or less becomes -1 for connecting, while the channel below gets the
  // caller's value unchanged.
  int fd = SockConnectUnique("localhost", port, SOCK_RETRY_REFUSED, wait);
  // Port 5000 is 0x1388, which swaps to 0x8813 or 34835.
  const int swapped = ((port & 0xff) << 8) | ((port >> 8) & 0xff);
  // htons(1) differs from 1 only where the host order is not the network order; elsewhere a
  // caller's htons would have changed nothing. A port with two equal bytes, such as 0x0505, is not
  // tried twice.
  if (fd < 0 && htons(1) != 1 && swapped != port) fd = SockConnectUnique("localhost", swapped, SOCK_RETRY_REFUSED, wait);
  if (fd < 0) return ASM_INVALID_SOCKET;
  LoginChannel channel = channel_of(fd, timeout);
  AsmResponseBlock response;
  int rc = call(&channel, ASM_CMD_PUT_INSTANCE_ID, {identifier != nullptr ? identifier : ""}, 0, &response);
  DeInitASMResponseBlock(&response);
  // The connection serves this one command, so it is closed here whatever the answer was, unless
  // the send has already closed it.
  if (channel.socket >= 0) close(fd);
  return rc;
}

int ASM_GetFiles(int socket, int timeout, int* instance_length, char** instance_text, int* type_length,
                 char** type_text) {
  AsmResponseBlock response;
  int rc = call(socket, timeout, ASM_CMD_GET_FILES, {}, 0, &response);
  // The texts are built while the response still exists, and only after a successful call; a
  // response that does not fit becomes ASM_INVALID_DATA.
  if (rc == 0 && ConstructFiles(&response, instance_length, instance_text, type_length, type_text) != 0)
    rc = ASM_INVALID_DATA;
  DeInitASMResponseBlock(&response);
  return rc;
}

int ASM_PutFiles(int socket, int timeout, int instance_length, const char* instance_text, int type_length,
                 const char* type_text) {
  // Only the given lengths of the texts are sent.
  std::string instance(instance_text != nullptr ? instance_text : "",
                       instance_text != nullptr ? strnlen(instance_text, static_cast<size_t>(instance_length)) : 0);
  // Each text ends at its first NUL or at the given length, whichever comes first, so "abcdefgh"
  // with length 5 is sent as "abcde". The copy adds the terminator that the parameter needs. A
  // null text is sent as an empty one and its length is ignored.
  std::string type(type_text != nullptr ? type_text : "",
                   type_text != nullptr ? strnlen(type_text, static_cast<size_t>(type_length)) : 0);
  AsmResponseBlock response;
  int rc = call(socket, timeout, ASM_CMD_PUT_FILES, {instance.c_str(), type.c_str()}, 0, &response);
  DeInitASMResponseBlock(&response);
  return rc;
}
