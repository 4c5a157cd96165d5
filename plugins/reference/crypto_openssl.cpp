// HMAC-SHA-256 and wiping from libcrypto.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "plugins/kit/mutex.h"
#include "plugins/reference/crypto.h"

namespace tesmo_reference {

using tesmo_kit::MutexLock;

namespace {

class ThreadHmac;

// Every thread's context, for WipeAll: a list through the contexts
// themselves, and a lock that is set up at load time and needs no
// destruction, so that nothing here is gone, or leaked, whatever the
// plug-in's statics destroy before it (a configuration's destructor wipes
// the contexts).
constinit tesmo_kit::Mutex g_contexts_mutex;
ThreadHmac* g_first_context TESMO_KIT_GUARDED_BY(g_contexts_mutex) = nullptr;

// HMAC-SHA-256 on one thread. The one-shot HMAC() fetches the algorithm
// and its digest from libcrypto's method store for every digest it makes,
// which takes the store's lock each time and cost more than the digest:
// logins on many threads waited for each other there. Each thread instead
// keeps one context, set up once and keyed anew for every digest. What the
// last key left in a context is wiped by WipeDigestContexts, which the
// configurations call when their keys go.
class ThreadHmac {
 public:
  static ThreadHmac& Get() {
    thread_local ThreadHmac hmac;
    return hmac;
  }

  ThreadHmac(const ThreadHmac&) = delete;
  ThreadHmac& operator=(const ThreadHmac&) = delete;
  ~ThreadHmac() {
    {
      MutexLock lock(g_contexts_mutex);
      (previous_ != nullptr ? previous_->next_ : g_first_context) = next_;
      if (next_ != nullptr) next_->previous_ = previous_;
    }
    MutexLock lock(mutex_);
    EVP_MAC_CTX_free(ctx_);  // which wipes it
  }

  // False when libcrypto fails; `out` is then unspecified.
  bool Compute(std::span<const uint8_t> key, std::span<const uint8_t> data,
               std::span<uint8_t> out) {
    MutexLock lock(mutex_);
    if (ctx_ == nullptr) ctx_ = NewContext();
    size_t length = 0;
    return ctx_ != nullptr &&
           EVP_MAC_init(ctx_, key.data(), key.size(), nullptr) == 1 &&
           EVP_MAC_update(ctx_, data.data(), data.size()) == 1 &&
           EVP_MAC_final(ctx_, out.data(), &length, out.size()) == 1 &&
           length == kHmacSha256Bytes;
  }

  // Wipes what every thread's context holds of the key it last used.
  static void WipeAll() {
    MutexLock lock(g_contexts_mutex);
    for (ThreadHmac* hmac = g_first_context; hmac != nullptr;
         hmac = hmac->next_)
      hmac->Wipe();
  }

 private:
  // Keys a context with this instead, for the wiping.
  static constexpr uint8_t kPublicKey[1] = {0};

  ThreadHmac() {
    MutexLock lock(g_contexts_mutex);
    next_ = g_first_context;
    if (next_ != nullptr) next_->previous_ = this;
    g_first_context = this;
  }

  void Wipe() {
    MutexLock lock(mutex_);
    if (ctx_ != nullptr &&
        EVP_MAC_init(ctx_, kPublicKey, sizeof kPublicKey, nullptr) != 1) {
      // A context that cannot be keyed again goes, and its memory is wiped.
      EVP_MAC_CTX_free(ctx_);
      ctx_ = nullptr;
    }
  }

  static EVP_MAC_CTX* NewContext() {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    if (mac == nullptr) return nullptr;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);  // the context holds its own reference
    char digest[] = OSSL_DIGEST_NAME_SHA2_256;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end()};
    if (ctx != nullptr && EVP_MAC_CTX_set_params(ctx, params) != 1) {
      EVP_MAC_CTX_free(ctx);
      return nullptr;
    }
    return ctx;
  }

  ThreadHmac* previous_ TESMO_KIT_GUARDED_BY(g_contexts_mutex) = nullptr;
  ThreadHmac* next_ TESMO_KIT_GUARDED_BY(g_contexts_mutex) = nullptr;
  // Taken by its own thread for each digest, and by WipeAll from any.
  tesmo_kit::Mutex mutex_;
  EVP_MAC_CTX* ctx_ TESMO_KIT_GUARDED_BY(mutex_) = nullptr;
};

}  // namespace

bool ComputeHmacSha256(std::span<const uint8_t> key,
                       std::span<const uint8_t> data, std::span<uint8_t> out) {
  return out.size() == kHmacSha256Bytes &&
         ThreadHmac::Get().Compute(key, data, out);
}

void WipeHmacState() { ThreadHmac::WipeAll(); }

bool EqualInConstantTime(const void* a, const void* b, size_t size) {
  return CRYPTO_memcmp(a, b, size) == 0;
}

void WipeBytes(void* data, size_t size) { OPENSSL_cleanse(data, size); }

}  // namespace tesmo_reference
