#include "plugins/kerberos/credentials.h"

#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "plugins/kerberos/gss_status.h"
#include "plugins/kerberos/kerberos_error.h"

namespace tesmo_kerberos {
namespace {

// The credential store's keys (MIT's names).
constexpr char kStoreCache[] = "ccache";
constexpr char kStoreKeytab[] = "keytab";
constexpr char kStoreReplayCache[] = "rcache";

// Holds pointers, not copies: keys and values given to Add must outlive the last use of get(), and
// the set get() returns points into this object. A later Add may move the elements, so everything
// is added before get() is called.
class CredentialStore {
 public:
  void Add(const char* key, const std::string& value) {
    // An empty value is left out, so the library applies its own default for that key instead of
    // looking up an empty name.
    if (!value.empty()) elements_.push_back({key, value.c_str()});
  }
  gss_const_key_value_set_t get() {
    if (elements_.empty()) return GSS_C_NO_CRED_STORE;
    set_ = {static_cast<OM_uint32>(elements_.size()), elements_.data()};
    return &set_;
  }

 private:
  std::vector<gss_key_value_element_desc> elements_;
  gss_key_value_set_desc set_{};
};

GssName ImportName(std::string_view name, gss_OID type, std::string_view what) {
  if (name.empty())
    Fail(kTesmoKrbInvalidArgument, {std::string(what), "empty"},
         "the " + std::string(what) + " is empty");
  // The buffer carries its length, so the view needs no terminating null. The const_cast is there
  // because gss_buffer_desc has only a non-const pointer.
  gss_buffer_desc text{name.size(), const_cast<char*>(name.data())};
  GssName imported;
  OM_uint32 minor = 0;
  const OM_uint32 major = gss_import_name(&minor, &text, type, imported.out());
  if (GSS_ERROR(major))
    FailGss("gss_import_name", what, major, minor, Krb5Mechanism(),
            GssStep::kOther);
  return imported;
}

// A krb5 context for the few cache operations the GSS-API lacks.
class Krb5Context {
 public:
  // A failed start leaves a null context instead of throwing, so users test get() first;
  // DestroyCache is noexcept and depends on this.
  Krb5Context() {
    if (krb5_init_context(&context_) != 0) context_ = nullptr;
  }
  ~Krb5Context() {
    if (context_ != nullptr) krb5_free_context(context_);
  }
  Krb5Context(const Krb5Context&) = delete;
  Krb5Context& operator=(const Krb5Context&) = delete;
  krb5_context get() const { return context_; }

 private:
  krb5_context context_ = nullptr;
};

}  // namespace

InitiatorCredentials AcquireInitiator(const std::string& cache,
                                      std::string_view subject,
                                      gss_OID mechanism) {
  CredentialStore store;
  store.Add(kStoreCache, cache);
  gss_OID_set_desc mechanisms{1, mechanism};
  GssCredential credential;
  OM_uint32 minor = 0;
  OM_uint32 lifetime = 0;
  OM_uint32 major = gss_acquire_cred_from(
      &minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechanisms, GSS_C_INITIATE,
      store.get(), credential.out(), nullptr, &lifetime);
  if (GSS_ERROR(major))
    FailGss("gss_acquire_cred_from", subject, major, minor, mechanism,
            GssStep::kAcquireInitiator);
  // The library hands out credentials whose initial ticket has expired; a
  // login would only fail later and less clearly. (Asking such credentials
  // for their name leaks it in the library, so expiry is read here.)
  if (lifetime == 0)
    Fail(kTesmoKrbCredentialsExpired,
         {std::string(subject), "the initial ticket has expired"},
         "the initial ticket in " + std::string(subject) + " has expired");

  InitiatorCredentials acquired;
  // No name was asked for when acquiring, so the cache decided whose credentials these are and the
  // name has to be read back from the handle.
  major = gss_inquire_cred(&minor, credential.get(), acquired.name.out(),
                           nullptr, nullptr, nullptr);
  if (GSS_ERROR(major))
    FailGss("gss_inquire_cred", subject, major, minor, mechanism,
            GssStep::kAcquireInitiator);
  acquired.principal = DisplayName(acquired.name.get());
  acquired.handle = ShareCredentials(std::move(credential));
  return acquired;
}

Credentials AcquireAcceptor(const std::string& keytab,
                            const std::string& replay_cache,
                            std::string_view server) {
  CredentialStore store;
  store.Add(kStoreKeytab, keytab);
  store.Add(kStoreReplayCache, replay_cache);
  GssName name;
  if (!server.empty()) name = ImportServiceName(server, "server");
  gss_OID_desc both[] = {*Krb5Mechanism(), *SpnegoMechanism()};
  gss_OID_set_desc mechanisms{std::size(both), both};
  GssCredential credential;
  OM_uint32 minor = 0;
  const OM_uint32 major = gss_acquire_cred_from(
      &minor, name.get(), GSS_C_INDEFINITE, &mechanisms, GSS_C_ACCEPT,
      store.get(), credential.out(), nullptr, nullptr);
  if (GSS_ERROR(major))
    FailGss("gss_acquire_cred_from", "keytab " + keytab, major, minor,
            Krb5Mechanism(), GssStep::kAcquireAcceptor);
  return ShareCredentials(std::move(credential));
}

GssName ImportServiceName(std::string_view name, std::string_view what) {
  // The slash alone decides, so what follows an '@' is a realm in the first form and a host in the
  // second.
  const bool principal = name.find('/') != std::string_view::npos;
  return ImportName(
      name, principal ? GSS_KRB5_NT_PRINCIPAL_NAME : GSS_C_NT_HOSTBASED_SERVICE,
      what);
}

GssName ImportPrincipal(std::string_view name, std::string_view what) {
  return ImportName(name, GSS_KRB5_NT_PRINCIPAL_NAME, what);
}

std::string DisplayName(gss_name_t name) {
  GssBuffer text;
  OM_uint32 minor = 0;
  const OM_uint32 major = gss_display_name(&minor, name, text.out(), nullptr);
  if (GSS_ERROR(major))
    FailGss("gss_display_name", "a principal", major, minor, Krb5Mechanism(),
            GssStep::kOther);
  return text.text();
}

// A comparison that fails throws, so false means that the library found the names different.
bool SameName(gss_name_t a, gss_name_t b) {
  int equal = 0;
  OM_uint32 minor = 0;
  const OM_uint32 major = gss_compare_name(&minor, a, b, &equal);
  if (GSS_ERROR(major))
    FailGss("gss_compare_name", "two principals", major, minor, Krb5Mechanism(),
            GssStep::kOther);
  return equal != 0;
}

// An error from the library reads as "no local account" here; it is not thrown.
std::optional<std::string> LocalName(gss_name_t name) {
  GssBuffer local;
  OM_uint32 minor = 0;
  if (GSS_ERROR(gss_localname(&minor, name, Krb5Mechanism(), local.out())))
    return std::nullopt;
  return local.text();
}

std::optional<std::string> WhyNotAnAccountName(std::string_view name) {
  constexpr size_t kMaxAccountNameBytes = 32;
  if (name.empty()) return "it is empty";
  if (name.size() > kMaxAccountNameBytes) return "it is longer than 32 bytes";
  if (name == "." || name == "..") return "it is a directory's name";
  if (name.front() == '-') return "it starts with '-'";
  const bool portable = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
  if (!portable) return "it holds a character other than A-Z a-z 0-9 . _ -";
  return std::nullopt;
}

void StoreInMemoryCache(const Credentials& credentials,
                        const std::string& cache) {
  CredentialStore store;
  store.Add(kStoreCache, cache);
  OM_uint32 minor = 0;
  // Without overwriting, a cache that already holds credentials would make the call fail.
  const OM_uint32 major = gss_store_cred_into(
      &minor, credentials.get(), GSS_C_INITIATE, Krb5Mechanism(),
      /*overwrite_cred=*/1, /*default_cred=*/0, store.get(), nullptr, nullptr);
  if (GSS_ERROR(major))
    FailGss("gss_store_cred_into", "a security context's memory cache", major,
            minor, Krb5Mechanism(), GssStep::kOther);
}

void DestroyCache(const std::string& cache) noexcept {
  Krb5Context context;
  krb5_ccache handle = nullptr;
  // The null test has to come first, since krb5_cc_resolve needs a live context. A failure of
  // either ends the call quietly.
  if (context.get() == nullptr ||
      krb5_cc_resolve(context.get(), cache.c_str(), &handle) != 0)
    return;
  // Destroying closes the handle too, whether or not it succeeds.
  krb5_cc_destroy(context.get(), handle);
}

std::string DefaultCacheName() {
  Krb5Context context;
  if (context.get() == nullptr)
    Fail(kTesmoKrbInternalError, {"krb5_init_context failed"},
         "the Kerberos library cannot start a context");
  const char* name = krb5_cc_default_name(context.get());
  // The name belongs to the context, so it is copied into the result before the context is freed
  // on return.
  return name != nullptr ? name : "";
}

std::string SwapThreadCacheName(const std::optional<std::string>& cache) {
  const char* previous = nullptr;
  OM_uint32 minor = 0;
  // A null pointer clears the thread's setting, whereas an empty string inside the optional would
  // still be passed on as a name.
  const OM_uint32 major =
      gss_krb5_ccache_name(&minor, cache ? cache->c_str() : nullptr, &previous);
  if (GSS_ERROR(major))
    FailGss("gss_krb5_ccache_name", "this thread's credential cache", major,
            minor, Krb5Mechanism(), GssStep::kOther);
  // The library keeps the previous name only until the next call.
  return previous != nullptr ? previous : "";
}

}  // namespace tesmo_kerberos
