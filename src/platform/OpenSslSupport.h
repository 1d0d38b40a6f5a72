#pragma once

#include <openssl/evp.h>

#include <memory>

// What the sources that call OpenSSL directly share: an owning cipher context and the byte views
// its calls take.
namespace vk::openssl {

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

inline const unsigned char* bytes(const char* data) {
    return reinterpret_cast<const unsigned char*>(data);
}
inline unsigned char* bytes(char* data) {
    return reinterpret_cast<unsigned char*>(data);
}

}  // namespace vk::openssl
