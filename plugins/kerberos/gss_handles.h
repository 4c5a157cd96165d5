// gss_handles.h: owners of the GSS-API objects the provider holds: names,
// security contexts, credentials and output buffers, each released exactly
// once; and the mechanisms the provider speaks.
//
// Thread safety: a handle is not locked; one thread uses it at a time (the
// library's credential handles carry a lock of their own, so a shared
// Credentials may be used by many threads at once).
#ifndef TESMO_KERBEROS_GSS_HANDLES_H_
#define TESMO_KERBEROS_GSS_HANDLES_H_

#include <gssapi/gssapi.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

namespace tesmo_kerberos {

// Owns one GSS-API object of pointer type T, released by `Release`.
template <typename T, OM_uint32 (*Release)(OM_uint32*, T*)>
class GssHandle {
 public:
  GssHandle() = default;
  explicit GssHandle(T handle) : handle_(handle) {}
  ~GssHandle() { Reset(); }
  GssHandle(GssHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)) {}
  GssHandle& operator=(GssHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  GssHandle(const GssHandle&) = delete;
  GssHandle& operator=(const GssHandle&) = delete;

  T get() const { return handle_; }
  // For a GSS-API call that fills or steps the handle in place.
  T* out() { return &handle_; }
  void Reset() {
    if (handle_ != nullptr) {
      OM_uint32 minor = 0;
      Release(&minor, &handle_);
      handle_ = nullptr;
    }
  }

 private:
  T handle_ = nullptr;
};

OM_uint32 DeleteSecContext(OM_uint32* minor, gss_ctx_id_t* context);

using GssName = GssHandle<gss_name_t, gss_release_name>;
using GssContext = GssHandle<gss_ctx_id_t, DeleteSecContext>;
using GssCredential = GssHandle<gss_cred_id_t, gss_release_cred>;

// Credentials shared by whoever uses them; released with the last holder.
using Credentials = std::shared_ptr<std::remove_pointer_t<gss_cred_id_t>>;
Credentials ShareCredentials(GssCredential credential);

// A buffer the GSS-API library filled.
class GssBuffer {
 public:
  GssBuffer() = default;
  ~GssBuffer();
  GssBuffer(const GssBuffer&) = delete;
  GssBuffer& operator=(const GssBuffer&) = delete;

  gss_buffer_t out() { return &buffer_; }
  std::span<const uint8_t> bytes() const {
    return {static_cast<const uint8_t*>(buffer_.value), buffer_.length};
  }
  std::string text() const {
    return std::string(static_cast<const char*>(buffer_.value), buffer_.length);
  }

 private:
  gss_buffer_desc buffer_ = GSS_C_EMPTY_BUFFER;
};

// A view of caller bytes as a GSS-API input buffer (the library does not
// write through it).
gss_buffer_desc InputBuffer(std::span<const uint8_t> bytes);

// The mechanisms of the Mechanism parameter.
gss_OID Krb5Mechanism();
gss_OID SpnegoMechanism();

}  // namespace tesmo_kerberos

#endif  // TESMO_KERBEROS_GSS_HANDLES_H_
