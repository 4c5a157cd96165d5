/*
 * Supplies the release code behind the GSS-API owners, the step from a single owner to a shared
 * one, and the two mechanism OIDs.
 */
#include "plugins/kerberos/gss_handles.h"

#include <gssapi/gssapi_krb5.h>

namespace tesmo_kerberos {
namespace {

// 1.3.6.1.5.5.2; the GSS-API library names no constant for it.
gss_OID_desc spnego_oid = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

}  // namespace

// Gives the call the two-argument shape GssHandle expects and asks for no output token.
OM_uint32 DeleteSecContext(OM_uint32* minor, gss_ctx_id_t* context) {
  return gss_delete_sec_context(minor, context, GSS_C_NO_BUFFER);
}

Credentials ShareCredentials(GssCredential credential) {
  // The exchange empties `credential`, so its destructor does not release what the shared pointer
  // now owns.
  return Credentials(std::exchange(*credential.out(), GSS_C_NO_CREDENTIAL),
                     [](gss_cred_id_t handle) {
                       OM_uint32 minor = 0;
                       gss_release_cred(&minor, &handle);
                     });
}

GssBuffer::~GssBuffer() {
  OM_uint32 minor = 0;
  gss_release_buffer(&minor, &buffer_);
}

gss_buffer_desc InputBuffer(std::span<const uint8_t> bytes) {
  return {bytes.size(),
          const_cast<void*>(static_cast<const void*>(bytes.data()))};
}

gss_OID Krb5Mechanism() { return gss_mech_krb5; }

gss_OID SpnegoMechanism() { return &spnego_oid; }

}  // namespace tesmo_kerberos
