// Integrated-security login: the client and the login daemon exchange the
// platform's security tokens until both agree on the user, then the daemon
// runs a command as that user. The security library is security.so
// (platform/sspi, over GSSAPI) along the shared-library search path; where
// it cannot be loaded the login fails with "SSPI not supported on client".
#pragma once

#include <cstddef>

struct LoginChannel;
struct SecurityContextRecord;

// Connected socket or -1; *status 0 success, 2 the platform's security
// failed, 7 the exchange failed; message receives the reason.
int KeloSSPILogin(const char* host, int port, const char* command, int* status, char* message, size_t size);

// The security library of the process.
int LoadSSPI();
int UnloadSSPI();
int SSPILoaded();

// Security contexts.
int OpenSecurityPackage(SecurityContextRecord** record, int side, const char* package);
int CloseSecurityPackage(SecurityContextRecord** record);
int ProcessSecurityContext(SecurityContextRecord* record, const void* input, int input_length, void* output,
                           int* output_length, int* complete, char* message, size_t message_size);
// target: the server's name, "service@host" (GSSAPI has no empty one;
// "ntlm" takes none).
int InitSSPIClient(SecurityContextRecord** record, const char* package, void** token, int* token_length,
                   int* complete, char* message, size_t message_size, const char* target = nullptr);
int InitSSPIServer(SecurityContextRecord** record, const char* requested, char* package, size_t package_size,
                   const void* input, int input_length, void** token, int* token_length, int* complete,
                   char* message, size_t message_size);
int ImpersonateContext(SecurityContextRecord* record);
int RevertContext(SecurityContextRecord* record);
void* AllocateTokenBuffer(SecurityContextRecord* record);
// The size of the record's token buffers (the package's largest token).
int TokenBufferSize(SecurityContextRecord* record);
void FreeTokenBuffer(void* buffer);
const char* SelectedSecurityPackage(SecurityContextRecord* record);

// The exchange's blocks on a login channel; received bytes are in a new
// buffer (free with FreeTokenBuffer) of the announced length.
int SendSSPIRequest(LoginChannel* channel, const char* package, const void* token, int length);
int RecvSSPIRequest(LoginChannel* channel, char* package, size_t size, int* length, void** token);
int SendSSPIResponse(LoginChannel* channel, int status, const void* bytes, int length);
int RecvSSPIResponse(LoginChannel* channel, int* status, void** bytes, int* length);
