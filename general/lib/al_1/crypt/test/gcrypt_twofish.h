// libgcrypt's Twofish as an independent peer of the cipher tests, loaded at
// run time so that no program but the tests depends on it: ECB (or CBC
// with an initial vector) over whole blocks, several passes in a row.
#pragma once

#include <dlfcn.h>
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace ciphertest {

class Gcrypt {
 public:
  Gcrypt() {
    lib_ = dlopen("libgcrypt.so.20", RTLD_NOW | RTLD_LOCAL);
    if (!lib_) return;
    check_version_ = reinterpret_cast<decltype(&gcry_check_version)>(dlsym(lib_, "gcry_check_version"));
    open_ = reinterpret_cast<decltype(&gcry_cipher_open)>(dlsym(lib_, "gcry_cipher_open"));
    close_ = reinterpret_cast<decltype(&gcry_cipher_close)>(dlsym(lib_, "gcry_cipher_close"));
    setkey_ = reinterpret_cast<decltype(&gcry_cipher_setkey)>(dlsym(lib_, "gcry_cipher_setkey"));
    setiv_ = reinterpret_cast<decltype(&gcry_cipher_setiv)>(dlsym(lib_, "gcry_cipher_setiv"));
    encrypt_ = reinterpret_cast<decltype(&gcry_cipher_encrypt)>(dlsym(lib_, "gcry_cipher_encrypt"));
    decrypt_ = reinterpret_cast<decltype(&gcry_cipher_decrypt)>(dlsym(lib_, "gcry_cipher_decrypt"));
    ok_ = check_version_ && open_ && close_ && setkey_ && setiv_ && encrypt_ && decrypt_ &&
          check_version_(nullptr) != nullptr;
  }
  ~Gcrypt() {
    if (lib_) dlclose(lib_);
  }
  bool ok() const { return ok_; }

  // ECB (or CBC with an IV) over whole blocks, `passes` times in a row.
  std::vector<uint8_t> run(const std::vector<uint8_t>& key, std::vector<uint8_t> data, bool encrypt, int passes,
                           const std::vector<uint8_t>* iv = nullptr) {
    gcry_cipher_hd_t h;
    int algo = key.size() == 16 ? GCRY_CIPHER_TWOFISH128 : GCRY_CIPHER_TWOFISH;
    EXPECT_EQ(open_(&h, algo, iv ? GCRY_CIPHER_MODE_CBC : GCRY_CIPHER_MODE_ECB, 0), 0u);
    EXPECT_EQ(setkey_(h, key.data(), key.size()), 0u);
    if (iv) {
      EXPECT_EQ(setiv_(h, iv->data(), iv->size()), 0u);
    }
    for (int i = 0; i < passes; ++i) {
      for (size_t b = 0; b < data.size(); b += 16) {
        gcry_error_t e =
            encrypt ? encrypt_(h, data.data() + b, 16, nullptr, 0) : decrypt_(h, data.data() + b, 16, nullptr, 0);
        EXPECT_EQ(e, 0u);
      }
    }
    close_(h);
    return data;
  }

 private:
  void* lib_ = nullptr;
  bool ok_ = false;
  decltype(&gcry_check_version) check_version_ = nullptr;
  decltype(&gcry_cipher_open) open_ = nullptr;
  decltype(&gcry_cipher_close) close_ = nullptr;
  decltype(&gcry_cipher_setkey) setkey_ = nullptr;
  decltype(&gcry_cipher_setiv) setiv_ = nullptr;
  decltype(&gcry_cipher_encrypt) encrypt_ = nullptr;
  decltype(&gcry_cipher_decrypt) decrypt_ = nullptr;
};

// The text cipher's form of a text under a 256-bit key: the text padded with
// zero bytes to whole blocks (one block when empty), each block enciphered
// 16 times in a row, in upper-case hexadecimal.
inline std::string gcrypt_text_cipher(Gcrypt& gc, const std::vector<uint8_t>& key, const std::string& text) {
  size_t blocks = text.empty() ? 1 : (text.size() - 1) / 16 + 1;
  std::vector<uint8_t> padded(blocks * 16, 0);
  std::copy(text.begin(), text.end(), padded.begin());
  std::vector<uint8_t> out = gc.run(key, padded, true, 16);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t b : out) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

}  // namespace ciphertest
