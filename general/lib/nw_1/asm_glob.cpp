// Service-control blocks on the wire, their construction, the texts of
// codes and the definition files.
//
// Request (integers big-endian, texts NUL-terminated):
//   text   "ASMRequest"
//   short  protocol version (3)
//   int    length: 4 + for every parameter its length + 1
//   short  command
//   short  parameter count
//   texts  the parameters
// Response:
//   short  protocol version (the one the service received)
//   int    length (a short below version 3)
//   short  status
//   short  message count
//   texts  the messages
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/nw_1/asm_client.h"

namespace {

// Builds, sends and receives the request and response blocks, turns responses into instance lists
// or file texts, and loads and saves definition files. A block goes through its Init function
// first, because the Add functions grow the array and length set up there; DeInit frees the texts.
// The send functions gather a block into one buffer and write it in one call. The receive
// functions read field by field and append texts through the same Add functions, so they too need
// an initialised block. The Construct functions hand out copies, so the response can be freed
// afterwards.
constexpr const char* kSource = "asm_glob";
constexpr const char kTag[] = "ASMRequest";
// Compared with the length field before the texts are read, so a received block carries at most
// 16777216 bytes.
constexpr int32_t kMaxLength = 16 << 20;  // a longer block is refused
// The count is an int16_t in the blocks and a short on the wire; one more text would overflow
// both.
constexpr int kMaxTexts = 32767;

bool send_all(LoginChannel* channel, const std::string& data) {
  return SendBytes(channel, data.data(), data.size()) == 0;
}

bool recv_all(LoginChannel* channel, void* buffer, size_t size) { return RecvBytes(channel, buffer, size) == 0; }

// The cast restores the sign: the bytes ff f9 give 0xfff9, which is status -7.
bool recv_short(LoginChannel* channel, int16_t* out) {
  unsigned char b[2];
  if (!recv_all(channel, b, 2)) return false;
  *out = static_cast<int16_t>((b[0] << 8) | b[1]);
  return true;
}

// The bytes are widened to unsigned before shifting, as a first byte above 127 would otherwise
// reach the sign bit of an int.
bool recv_int(LoginChannel* channel, int32_t* out) {
  unsigned char b[4];
  if (!recv_all(channel, b, 4)) return false;
  *out = static_cast<int32_t>((static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                              (static_cast<uint32_t>(b[2]) << 8) | b[3]);
  return true;
}

// A NUL-terminated text of at most *left bytes (the terminator included).
bool recv_text(LoginChannel* channel, int32_t* left, std::string* out) {
  out->clear();
  for (;;) {
    // Tested before each byte, so a text without a terminator fails at the end of its block
    // instead of eating into the next one.
    if (*left <= 0) return false;
    char c;
    if (!recv_all(channel, &c, 1)) return false;
    --*left;
    if (c == '\0') return true;
    *out += c;
  }
}

// Zero and negative counts succeed without reading, so callers can pass a computed remainder as it
// is.
bool skip(LoginChannel* channel, int32_t count) {
  return count <= 0 || DiscardBytes(channel, static_cast<size_t>(count)) == 0;
}

void put_short(std::string& out, int v) {
  out += static_cast<char>((v >> 8) & 0xff);
  out += static_cast<char>(v & 0xff);
}

// Highest byte first: 300 is 0x12c and goes out as 00 00 01 2c.
void put_int(std::string& out, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((u >> shift) & 0xff);
}

bool append_text(char*** texts, int16_t* count, const char* text) {
  if (*count >= kMaxTexts) return false;
  char** grown = static_cast<char**>(realloc(*texts, sizeof(char*) * static_cast<size_t>(*count + 1)));
  if (grown == nullptr) return false;
  *texts = grown;
  // A null text is stored as an empty one, so the senders can take strlen of every counted entry.
  grown[*count] = strdup(text != nullptr ? text : "");
  if (grown[*count] == nullptr) return false;
  // Counted only once the copy exists: after a failed strdup the array has a spare slot that
  // free_texts does not visit and the next append fills.
  ++*count;
  return true;
}

// Leaves a null array and a zero count, so a second call frees nothing. The block's length is not
// reset; reuse needs Init again.
void free_texts(char*** texts, int16_t* count) {
  for (int i = 0; i < *count; ++i) free((*texts)[i]);
  free(*texts);
  *texts = nullptr;
  *count = 0;
}

char* copy_text(const char* text, int length) {
  char* out = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  if (out == nullptr) return nullptr;
  memcpy(out, text, static_cast<size_t>(length));
  out[length] = '\0';
  return out;
}

}  // namespace

// The length starts at 4 for the command and the count, two bytes each; the tag, the version and
// the length field itself are not counted.
int InitASMRequestBlock(AsmRequestBlock* block, int command) {
  *block = AsmRequestBlock{4, static_cast<int16_t>(command), 0, nullptr, ASM_PROTOCOL_VERSION};
  return 0;
}

int AddParamToASMRequestBlock(AsmRequestBlock* block, const char* text) {
  if (!append_text(&block->params, &block->count, text)) return ASM_INVALID_DATA;
  // Measures the stored copy because text may be null. Adding "start" to a fresh block takes the
  // length from 4 to 10.
  block->length += static_cast<int32_t>(strlen(block->params[block->count - 1]) + 1);
  return 0;
}

void DeInitASMRequestBlock(AsmRequestBlock* block) { free_texts(&block->params, &block->count); }

int InitASMResponseBlock(AsmResponseBlock* block) {
  *block = AsmResponseBlock{4, 0, 0, nullptr, ASM_PROTOCOL_VERSION};
  return 0;
}

// The first failure wins: adding 0, then -3, then -5 leaves -3. A null text records the status
// alone and adds no message.
int AddMessageToASMResponseBlock(AsmResponseBlock* block, int status, const char* text) {
  if (block->status == 0) block->status = static_cast<int16_t>(status);
  if (text == nullptr) return 0;
  if (!append_text(&block->messages, &block->count, text)) return ASM_INVALID_DATA;
  block->length += static_cast<int32_t>(strlen(text) + 1);
  return 0;
}

void DeInitASMResponseBlock(AsmResponseBlock* block) { free_texts(&block->messages, &block->count); }

int SendASMRequestBlock(LoginChannel* channel, const AsmRequestBlock* block) {
  // sizeof takes in the terminating NUL, so 11 bytes go out, the same 11 that RecvASMRequestBlock
  // compares.
  std::string data(kTag, sizeof kTag);
  put_short(data, ASM_PROTOCOL_VERSION);
  put_int(data, block->length);
  put_short(data, block->command);
  put_short(data, block->count);
  for (int i = 0; i < block->count; ++i) data.append(block->params[i], strlen(block->params[i]) + 1);
  return send_all(channel, data) ? 0 : ASM_COMMUNICATION_FAILED;
}

int SendASMResponseBlock(LoginChannel* channel, const AsmResponseBlock* block) {
  std::string data;
  put_short(data, block->version);
  // Older clients read the length as a short, so a reply above 32767 is refused before a byte is
  // sent.
  if (block->version < 3) {
    if (block->length > 32767) return ASM_INVALID_DATA;
    put_short(data, block->length);
  } else {
    put_int(data, block->length);
  }
  put_short(data, block->status);
  put_short(data, block->count);
  for (int i = 0; i < block->count; ++i) data.append(block->messages[i], strlen(block->messages[i]) + 1);
  return send_all(channel, data) ? 0 : ASM_COMMUNICATION_FAILED;
}

int RecvASMResponseBlock(LoginChannel* channel, AsmResponseBlock* block) {
  int16_t version = 0;
  int32_t length = 0;
  if (!recv_short(channel, &version) || !recv_int(channel, &length)) return ASM_COMMUNICATION_FAILED;
  if (version < ASM_PROTOCOL_VERSION) {
    log_mesg(kSource, __LINE__, "RecvASMResponseBlock", 0, "ASM client-server version mismatch, client %d server %d",
             ASM_PROTOCOL_VERSION, version);
    // The length came as a short followed by two bytes of the status.
    int32_t short_length = (length >> 16) & 0xffff;
    // An old reply of length 12 and status 0 starts 00 0c 00 00, read above as 0x000c0000. The
    // shift gives 12; two of those bytes, the status, are already consumed, so 10 remain. Skipping
    // them leaves the channel at the end of the reply.
    return skip(channel, short_length - 2) ? ASM_VERSION_MISMATCH : ASM_COMMUNICATION_FAILED;
  }
  // Status and count alone take 4 bytes, so a smaller length cannot be a whole block.
  if (length < 4 || length > kMaxLength) return ASM_COMMUNICATION_FAILED;
  int16_t status = 0, count = 0;
  if (!recv_short(channel, &status) || !recv_short(channel, &count) || count < 0) return ASM_COMMUNICATION_FAILED;
  block->version = version;
  block->status = status;
  int32_t left = length - 4;
  for (int i = 0; i < count; ++i) {
    std::string text;
    if (!recv_text(channel, &left, &text)) return ASM_COMMUNICATION_FAILED;
    int16_t keep = block->status;
    AddMessageToASMResponseBlock(block, 0, text.c_str());
    block->status = keep;
  }
  // Bytes left over mean that the length and the message count disagree, so the position in the
  // channel can no longer be relied on.
  if (left != 0) return ASM_COMMUNICATION_FAILED;
  return 0;
}

int RecvASMRequestBlock(LoginChannel* channel, AsmRequestBlock* block) {
  char tag[sizeof kTag];
  if (!recv_all(channel, tag, sizeof tag) || memcmp(tag, kTag, sizeof tag) != 0) return ASM_COMMUNICATION_FAILED;
  int16_t version = 0;
  if (!recv_short(channel, &version)) return ASM_COMMUNICATION_FAILED;
  int32_t length = 0;
  // The version decides the width of the length field, so it has to be read first.
  if (version >= 3) {
    if (!recv_int(channel, &length)) return ASM_COMMUNICATION_FAILED;
  } else {
    int16_t short_length = 0;
    if (!recv_short(channel, &short_length)) return ASM_COMMUNICATION_FAILED;
    length = short_length;
  }
  // Stored before the version is judged, so the caller can see the client's version even when the
  // request is refused.
  block->version = version;
  if (version >= 4) {
    log_mesg(kSource, __LINE__, "RecvASMRequestBlock", 0, "ASM client-server version mismatch, client %d server %d",
             version, ASM_PROTOCOL_VERSION);
    // The rest of a newer request is read off first, so the channel stands at its end when the
    // mismatch is reported.
    return skip(channel, length) ? ASM_VERSION_MISMATCH : ASM_COMMUNICATION_FAILED;
  }
  if (length < 4 || length > kMaxLength) return ASM_COMMUNICATION_FAILED;
  int16_t command = 0, count = 0;
  if (!recv_short(channel, &command) || !recv_short(channel, &count) || count < 0) return ASM_COMMUNICATION_FAILED;
  block->command = command;
  int32_t left = length - 4;
  for (int i = 0; i < count; ++i) {
    std::string text;
    if (!recv_text(channel, &left, &text)) return ASM_COMMUNICATION_FAILED;
    AddParamToASMRequestBlock(block, text.c_str());
  }
  return left == 0 ? 0 : ASM_COMMUNICATION_FAILED;
}

int ConstructInstanceList(const AsmResponseBlock* response, AsmInstance** list, int* count) {
  if (response == nullptr || list == nullptr || count == nullptr) {
    log_mesg(kSource, __LINE__, "ConstructInstanceList", 0, "NULL value supplied (respBlock=%p, iList=%p, nrInst=%p)",
             static_cast<const void*>(response), static_cast<void*>(list), static_cast<void*>(count));
    return -1;
  }
  // Each instance takes five messages, four texts and a status number: 10 messages make two
  // instances, 7 are refused with the outputs untouched.
  if (response->count % 5 != 0) {
    log_mesg(kSource, __LINE__, "ConstructInstanceList", 0,
             "Unexpected number of messages recieved for instance. Received: %d, expected: %d", response->count, 5);
    return -1;
  }
  *list = nullptr;
  *count = 0;
  // Points at the link to fill next, first the caller's head and then each node's next, which
  // keeps the response's order without walking the list. If an allocation fails, the nodes linked
  // so far stay in *list and match *count.
  AsmInstance** tail = list;
  for (int i = 0; i + 4 < response->count; i += 5) {
    auto* instance = static_cast<AsmInstance*>(calloc(1, sizeof(AsmInstance)));
    if (instance == nullptr) return -1;
    for (int t = 0; t < 4; ++t) instance->text[t] = strdup(response->messages[i + t]);
    // Text that does not start with a number gives 0, the unknown status.
    instance->status = static_cast<int32_t>(strtol(response->messages[i + 4], nullptr, 10));
    *tail = instance;
    tail = &instance->next;
    ++*count;
  }
  return 0;
}

int ConstructFiles(const AsmResponseBlock* response, int* instance_length, char** instance_text, int* type_length,
                   char** type_text) {
  if (response == nullptr || instance_text == nullptr || type_text == nullptr) {
    log_mesg(kSource, __LINE__, "ConstructFiles", 0, "NULL value supplied (respBlock=%p, instFile=%p, typeFile=%p)",
             static_cast<const void*>(response), static_cast<void*>(instance_text), static_cast<void*>(type_text));
    return -1;
  }
  // The first message is the instance text and the second the type text; no output is written
  // unless both came.
  if (response->count != 2) {
    log_mesg(kSource, __LINE__, "ConstructFiles", 0, "Number of received messages have to be 2 (nrMsgs=%d)",
             response->count);
    return -1;
  }
  *instance_length = static_cast<int>(strlen(response->messages[0]));
  *instance_text = copy_text(response->messages[0], *instance_length);
  *type_length = static_cast<int>(strlen(response->messages[1]));
  *type_text = copy_text(response->messages[1], *type_length);
  return 0;
}

void PrintASMResponseMsgs(const AsmResponseBlock* response) {
  if (response == nullptr || response->count == 0) return;
  fprintf(stderr, "Response message(s) from server\n");
  for (int i = 0; i < response->count; ++i) fprintf(stderr, "%d: %s\n", i + 1, response->messages[i]);
}

const char* ASM_GetErrorCodeMsg(int code) {
  static const char* const kTexts[] = {"Succes",
                                       "Invalid data",
                                       "Invalid or unknown service",
                                       "Service already started",
                                       "Service not started",
                                       "Service already stopped",
                                       "Service not stopped",
                                       "Version mismatch",
                                       "Communication failed",
                                       "Server timeout",
                                       "No response",
                                       "Address in use",
                                       "Invalid socket"};
  // Codes run downwards from 0, so -7 selects entry 7, "Version mismatch". A positive code gives a
  // negative index and falls to "unknown".
  int index = -code;
  return index >= 0 && index <= 12 ? kTexts[index] : "unknown";
}

const char* ASM_GetMessageTypeMsg(int command) {
  static const char* const kTexts[] = {"unknown message",       "open connection",        "close connection",
                                       "get service instances", "start service instance", "stop service instance",
                                       "start all instances",   "stop all instances",     "put instance ID",
                                       "get files",             "put files"};
  return command >= 0 && command <= 10 ? kTexts[command] : "unkown";
}

const char* ASM_GetInstanceStatusMsg(int status) {
  static const char* const kTexts[] = {"unknown", "stopped", "running", "defined"};
  return status >= 0 && status <= 3 ? kTexts[status] : "unkown";
}

void ASM_FreeInstanceList(AsmInstance* list) {
  while (list != nullptr) {
    // Read before the node is freed, since the link lives inside it.
    AsmInstance* next = list->next;
    for (char* t : list->text) free(t);
    free(list);
    list = next;
  }
}

void ASM_FreeInstanceID(char* identifier) { free(identifier); }
void ASM_FreeFile(char* text) { free(text); }

int ReadASMDefFileToString(const char* path, char** text, char* error) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // The precision caps the path at 200 characters; the longest message here, 31 characters plus
    // the path and its NUL, needs 232 bytes in error.
    sprintf(error, "Cannot open Definition file: %.200s", path);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    sprintf(error, "Cannot stat() Definition file: %.200s", path);
    return -1;
  }
  // The extra byte holds the terminator, so an empty file yields an empty string.
  char* data = static_cast<char*>(malloc(static_cast<size_t>(st.st_size) + 1));
  if (data == nullptr) {
    close(fd);
    sprintf(error, "Cannot allocate memory for Definition file");
    return -1;
  }
  ssize_t got = read(fd, data, static_cast<size_t>(st.st_size));
  close(fd);
  // A count other than the size from fstat, as when the file shrank in between, is an error; a
  // partial text is not returned.
  if (got != st.st_size) {
    free(data);
    sprintf(error, "Error reading Definition file: %.200s", path);
    return -1;
  }
  data[got] = '\0';
  *text = data;
  return 0;
}

int SaveASMDefFileFromString(const char* path, const char* text, char* error) {
  struct stat st {};
  bool exists = stat(path, &st) == 0;
  // ENOENT means a new file, which needs no backup; after other failures it is unknown whether
  // there is an old text to keep, so nothing is written.
  if (!exists && errno != ENOENT) {
    sprintf(error, "Cannot stat() Definition file: %.200s", path);
    return -1;
  }
  if (exists) {
    std::string backup = std::string(path) + "-";
    char* old = nullptr;
    char ignored[512];
    // Reads into a scratch message so that the caller sees the backup error below instead of a
    // reading error.
    bool copied = ReadASMDefFileToString(path, &old, ignored) == 0;
    int fd = copied ? open(backup.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777) : -1;
    size_t n = copied ? strlen(old) : 0;
    // A failed read leaves fd at -1, and the short circuit then keeps the null old from being
    // written.
    copied = fd >= 0 && write(fd, old, n) == static_cast<ssize_t>(n);
    if (fd >= 0) {
      // open applies the umask to the mode and ignores it for a backup that already exists, so the
      // mode is set again here.
      fchmod(fd, st.st_mode & 07777);
      close(fd);
    }
    free(old);
    if (!copied) {
      // The longest message of this function: 41 characters, up to 200 of path and the NUL, so
      // error needs at least 242 bytes.
      sprintf(error, "Cannot create backup of Definition file: %.200s", path);
      return -1;
    }
  }
  // O_TRUNC discards the old text, so this must come after the backup is complete. The mode 0644
  // applies to a new file only; an existing one keeps its own.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    sprintf(error, "Cannot open Definition file: %.200s", path);
    return -1;
  }
  size_t n = strlen(text);
  bool written = write(fd, text, n) == static_cast<ssize_t>(n);
  close(fd);
  if (!written) {
    sprintf(error, "Cannot write Defnition file: %.200s", path);
    return -1;
  }
  return 0;
}
