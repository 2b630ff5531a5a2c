// Password and cipher built-ins. No handler writes a clear password to a
// log, a trace or a message; failures are result values only.
#include "logic/mir/mir/builtins/bi_cipher.h"

#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>

#include "general/lib/al_1/crypt/al_block_cipher.h"
#include "general/lib/al_1/crypt/al_decrypt.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/hal/hal.h"
#include "general/lib/nw_1/kelologin.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

constexpr int32_t MAX_TEXT = 255;  // password arguments are read up to this
constexpr int KEY_LENGTH = 64;

// The installation's user-password key (resource "user.password.key"); while
// it is not set, the login protocol's key.
char* user_password_key_res = nullptr;
AlResource key_resources[] = {
    {USER_PASSWORD_KEY_RESOURCE, &user_password_key_res, AL_RES_STRING | AL_RES_RAW, 0, "", nullptr, "", nullptr},
    {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

bool is_hex_key(const char* text) {
  if (std::strlen(text) != KEY_LENGTH) return false;
  for (const char* c = text; *c; ++c)
    if (!std::isxdigit(static_cast<unsigned char>(*c))) return false;
  return true;
}

// Argument k as text of at most MAX_TEXT bytes, copied into `buf`.
void arg_text(int k, char (&buf)[MAX_TEXT + 1]) {
  char* p = nullptr;
  int32_t n = 0;
  get_sval(vm_arg(k), &p, &n, 0);
  size_t len = p ? strnlen(p, static_cast<size_t>(n < 0 ? 0 : n)) : 0;
  if (len > MAX_TEXT) len = MAX_TEXT;
  if (len) std::memcpy(buf, p, len);
  buf[len] = '\0';
}

// Argument k as text, whole.
std::string arg_string(int k) {
  char* p = nullptr;
  int32_t n = 0;
  get_sval(vm_arg(k), &p, &n, 0);
  return p ? std::string(p, strnlen(p, static_cast<size_t>(n < 0 ? 0 : n))) : std::string();
}

// Clears a text that held a password or a key before it is freed.
void wipe(std::string* text) { std::memset(text->data(), 0, text->size()); }

}  // namespace

const char* cipher_user_password_key() {
  static bool registered = false;
  if (!registered) {
    al_add_resources(key_resources);
    registered = true;
  }
  static char key[KEY_LENGTH + 1] = "";
  if (key[0] != '\0') return key;
  char value[KEY_LENGTH + 2] = "";
  if (al_getres_by_name(USER_PASSWORD_KEY_RESOURCE, value, sizeof value) != 1 || value[0] == '\0')
    return LoginCipherKey();
  if (!is_hex_key(value)) {
    static bool reported = false;
    if (!reported)
      log_mesg(__FILE__, __LINE__, "kshell", 0, "resource %s: not set to a key of 64 hexadecimal characters",
               USER_PASSWORD_KEY_RESOURCE);
    reported = true;
    return nullptr;
  }
  std::memcpy(key, value, KEY_LENGTH + 1);
  return key;
}

namespace {

// Enciphers (or deciphers) the text into the storage of argument `dest`.
int cipher_into(const char* text, int dest, const char* key, bool encrypt) {
  char* address = nullptr;
  int32_t size = 0;
  Symbol* sym = vm_arg(dest);
  int32_t r;
  if (!(sym->flags & symflags::STRING) || get_adrs_and_size(sym, &address, &size) < 0 || address == nullptr)
    r = encrypt ? -4 : -6;  // no room at all
  else
    r = encrypt ? BlockCipherEncrypt(text, address, size, key) : BlockCipherDecrypt(text, address, size, key);
  ret_lval(r);
  return RET_LONG;
}

int kis_crypt_password(int) {
  char plain[MAX_TEXT + 1];
  arg_text(0, plain);
  char out[KELO_SCRAMBLED_LENGTH + 1] = "";
  if (std::strlen(plain) >= KELO_SCRAMBLED_LENGTH || kelo_encrypt(plain, out) != 0) out[0] = '\0';
  int r = bi_text_result(out, static_cast<int32_t>(std::strlen(out)), "crypt.password$");
  std::memset(plain, 0, sizeof plain);
  return r;
}

int kis_is_password_ok(int) {
  char plain[MAX_TEXT + 1], scrambled[MAX_TEXT + 1];
  arg_text(0, plain);
  arg_text(1, scrambled);
  int32_t ok = 0;
  size_t sl = std::strlen(scrambled);
  if (std::strlen(plain) <= KELO_WORK_LENGTH && sl > 0 && sl <= KELO_SCRAMBLED_LENGTH) {
    char out[KELO_SCRAMBLED_LENGTH + 1] = "";
    descramble_info_text(scrambled, out);
    ok = std::strcmp(out, plain) == 0 ? 1 : 0;
    std::memset(out, 0, sizeof out);
  }
  std::memset(plain, 0, sizeof plain);
  ret_lval(ok);
  return RET_LONG;
}

// The platform's comparison with the user's stored password (0 when equal);
// 1 when the platform keeps none for the user.
int kis_cmp_password(int) {
  char user[MAX_TEXT + 1], password[MAX_TEXT + 1], stored[MAX_TEXT + 1] = "";
  arg_text(0, user);
  user[31] = '\0';  // user names are at most 31 bytes
  arg_text(1, password);
  int32_t r = 1;
  if (HAL_get_password(user, stored, sizeof stored) > 0) r = HAL_cmp_password(password, stored, user);
  std::memset(password, 0, sizeof password);
  std::memset(stored, 0, sizeof stored);
  ret_lval(r);
  return RET_LONG;
}

// The texts and keys of the block cipher are taken whole: the cipher has
// no length limit of its own, and a cut text could not be deciphered.
int kis_bcipher_encrypt(int) {
  std::string text = arg_string(0), key = arg_string(2);
  int r = cipher_into(text.c_str(), 1, key.c_str(), true);
  wipe(&text);
  wipe(&key);
  return r;
}

int kis_bcipher_decrypt(int) {
  std::string hex = arg_string(0), key = arg_string(2);
  int r = cipher_into(hex.c_str(), 1, key.c_str(), false);
  wipe(&key);
  return r;
}

int kis_encrypt_user_pwd(int) {
  std::string text = arg_string(0);
  const char* key = cipher_user_password_key();
  int r = RET_LONG;
  if (key != nullptr)
    r = cipher_into(text.c_str(), 1, key, true);
  else
    ret_lval(-3);  // as for an invalid key
  wipe(&text);
  return r;
}

int default_login_check(const char* user, const char* password, char* message, size_t size) {
  int status = 0;
  return KeloLogin("localhost", 0, user, password, 0, "", &status, message, size) == 0 ? 0 : -1;
}

CipherLoginCheck login_check = default_login_check;

// Users verified so far, by name: the enciphered text each was last
// verified with. Shared by every process of the machine.
std::unordered_map<std::string, std::string>& verified_users() {
  static std::unordered_map<std::string, std::string> users(211);
  return users;
}

// 1 verified, 0 refused by the login, -1 the enciphered text is unusable.
// The deciphered password lives only in a buffer cleared right after the
// login; only the login's own error text is logged.
int kis_verify_user_pwd(int) {
  const std::string user = arg_string(0);
  const std::string enciphered = arg_string(1);
  auto& users = verified_users();
  if (auto it = users.find(user); it != users.end()) {
    if (it->second == enciphered) {
      ret_lval(1);
      return RET_LONG;
    }
    users.erase(it);
  }
  const char* key = cipher_user_password_key();
  std::string password(enciphered.size() / 2 + 1, '\0');
  int32_t n = key != nullptr ? BlockCipherDecrypt(enciphered.c_str(), password.data(),
                                                  static_cast<int32_t>(password.size()), key)
                             : -3;
  if (n < 0) {
    std::memset(password.data(), 0, password.size());
    ret_lval(-1);
    return RET_LONG;
  }
  char message[256] = "";
  int refused = login_check(user.c_str(), password.c_str(), message, sizeof message);
  std::memset(password.data(), 0, password.size());
  if (refused != 0) {
    message[sizeof message - 1] = '\0';
    log_mesg(__FILE__, __LINE__, "kshell", 0, "Call to KeloLogin failed: %s", message);
    ret_lval(0);
    return RET_LONG;
  }
  users.emplace(user, enciphered);
  ret_lval(1);
  return RET_LONG;
}

}  // namespace

CipherLoginCheck cipher_set_login_check(CipherLoginCheck check) {
  CipherLoginCheck previous = login_check;
  login_check = check != nullptr ? check : default_login_check;
  return previous;
}

void cipher_forget_verified_users() { verified_users().clear(); }

const ExecBuiltin cipher_builtins_rows[] = {
    {"crypt.password$", kis_crypt_password},
    {"is.password.ok", kis_is_password_ok},
    {"cmp.password", kis_cmp_password},
    {"block.cipher.encrypt", kis_bcipher_encrypt},
    {"block.cipher.decrypt", kis_bcipher_decrypt},
    {"encrypt.user.password", kis_encrypt_user_pwd},
    {"verify.user.password", kis_verify_user_pwd},
};
const ExecBuiltinTable cipher_builtins = cipher_builtins_rows;
