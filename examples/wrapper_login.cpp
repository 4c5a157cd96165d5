// A client and a server log in through a CSSOWrapper with the reference
// provider: the client starts the exchange, each side answers the other's
// message while the wrapper says 1 (continue), and the login is complete
// when the client's step says 2 (done) after the server named the user.
// Here both sides live in one process; across processes each message
// travels to the peer (ssotool serve and ssotool login do that over TCP).
//
// Run it with TAMLIB_REGISTRY naming a registry whose Path is the reference
// provider's directory.

#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "QUONSecurityLite/TesmoPlugin.h"
#include "QUONSecurityLite/providers/reference_provider.h"
#include "tamlib/refcount.h"
#include "tamlib/strings.h"

namespace quon = QuonlibsecurityLite103;

namespace {

constexpr char16_t kClient[] = u"client";
constexpr char16_t kServer[] = u"srv-01";
constexpr char16_t kUser[] = u"alice";
// A login takes two round trips; anything longer is a fault.
constexpr int kMaxRounds = 8;

std::u16string Wide(const char* text) { return {text, text + strlen(text)}; }

std::string Narrow(const char16_t* text) {
  TamLib201::SAnsiString narrow;
  narrow.copyFrom(text);
  return narrow.c_str();
}

// A fresh 32-byte key as the hex digits that Secret.<user> takes. A real
// deployment keeps the user's key in a file only the client can read.
std::u16string FreshKey() {
  unsigned char bytes[32];
  if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) return {};
  std::u16string hex;
  for (unsigned char byte : bytes) {
    hex += u"0123456789abcdef"[byte >> 4];
    hex += u"0123456789abcdef"[byte & 15];
  }
  explicit_bzero(bytes, sizeof bytes);
  return hex;
}

// One parameter node over texts the caller keeps alive.
linkedParasList Node(std::u16string& name, std::u16string& value,
                     int32_t attribute, linkedParasList* next) {
  return linkedParasList{name.data(), attribute, value.data(), next};
}

// A buffer the plug-in handed out, given back to it when done with.
class PluginBuffer {
 public:
  explicit PluginBuffer(quon::CSSOWrapper& wrapper) : m_wrapper(wrapper) {}
  PluginBuffer(const PluginBuffer&) = delete;
  PluginBuffer& operator=(const PluginBuffer&) = delete;
  ~PluginBuffer() { Free(); }
  void Free() {
    if (m_bytes == nullptr) return;
    try {
      m_wrapper.FreeBuffer(m_bytes);
    } catch (const quon::CSSOException&) {
      // Nothing more to do with a buffer the plug-in will not take back.
    }
    m_bytes = nullptr;
    m_length = 0;
  }
  unsigned char** out() { return &m_bytes; }
  uint64_t* length() { return &m_length; }
  const unsigned char* bytes() const { return m_bytes; }
  uint64_t size() const { return m_length; }

 private:
  quon::CSSOWrapper& m_wrapper;
  unsigned char* m_bytes = nullptr;
  uint64_t m_length = 0;
};

// Both sides get the user's key. A server is better given ServerKey.<user>,
// the key derived for it alone (ssotool derive-key), so that its
// configuration cannot log in anywhere else; holding the user's own key
// works too and keeps the example short.
void Configure(quon::CSSOWrapper& wrapper) {
  std::u16string key = FreshKey();
  if (key.empty()) quon::CSSOException::ThrowException(u"no random key");
  std::u16string secret = Wide(TESMO_REF_PARAM_SECRET_PREFIX) + kUser;
  std::u16string role =
      Wide(TESMO_REF_PARAM_ATTRIBUTE_PREFIX) + kUser + u".Role";
  std::u16string operator_role = u"operator";
  linkedParasList client = Node(secret, key, kTesmoRefParamSecret, nullptr);
  linkedParasList server_role = Node(role, operator_role, 0, nullptr);
  linkedParasList server =
      Node(secret, key, kTesmoRefParamSecret, &server_role);
  try {
    wrapper.InitSSOProvider(kClient, &client);
    wrapper.InitSSOProvider(kServer, &server);
  } catch (...) {
    explicit_bzero(key.data(), key.size() * sizeof(char16_t));
    throw;
  }
  explicit_bzero(key.data(), key.size() * sizeof(char16_t));
  std::printf("InitSSOProvider: client and server hold a fresh key for %s\n",
              Narrow(kUser).c_str());
}

// Prints the user and attributes that the server's last step named, and
// hands both back to the plug-in.
void ReportUser(quon::CSSOWrapper& wrapper, char16_t* user,
                linkedParasList* attributes) {
  std::printf("AcceptLogin: authenticated user %s\n", Narrow(user).c_str());
  for (const linkedParasList* node = attributes; node; node = node->next) {
    std::printf("  attribute %s = %s\n", Narrow(node->name).c_str(),
                Narrow(node->value).c_str());
  }
  wrapper.FreeString(user);
  if (attributes != nullptr) wrapper.FreeParams(attributes);
}

// The exchange; true when both sides are done and the server named the user.
bool Login(quon::CSSOWrapper& wrapper) {
  PluginBuffer to_server(wrapper);
  PluginBuffer to_client(wrapper);
  char16_t* exchange = nullptr;
  uint32_t client =
      wrapper.StartLogin(kClient, kUser, kServer, nullptr, &exchange,
                         to_server.out(), to_server.length());
  std::printf("StartLogin: %u, a hello of %llu bytes\n", client,
              static_cast<unsigned long long>(to_server.size()));
  if (exchange != nullptr) wrapper.FreeString(exchange);
  bool authenticated = false;
  for (int round = 0; client == TESMO_RESULT_CONTINUE; ++round) {
    if (round == kMaxRounds) return false;
    char16_t* user = nullptr;
    linkedParasList* attributes = nullptr;
    const uint32_t server = wrapper.AcceptLogin(
        kServer, kServer, to_server.bytes(), to_server.size(), to_client.out(),
        to_client.length(), &attributes, &user);
    to_server.Free();
    std::printf("AcceptLogin: %u, %llu bytes back\n", server,
                static_cast<unsigned long long>(to_client.size()));
    if (server != TESMO_RESULT_CONTINUE) return false;
    if (user != nullptr) {
      authenticated = true;
      ReportUser(wrapper, user, attributes);
    }
    client = wrapper.ContinueLogin(kClient, to_client.bytes(), to_client.size(),
                                   to_server.out(), to_server.length());
    to_client.Free();
    std::printf("ContinueLogin: %u\n", client);
  }
  return client == TESMO_RESULT_DONE && authenticated;
}

int Run() {
  // Reference counted: the pointer adopts the new wrapper's reference.
  TamLib201::CSmartRefCountPtr<quon::CSSOWrapper> wrapper(
      new quon::CSSOWrapper());
  int status = 1;
  try {
    wrapper->InitPackage();
    Configure(*wrapper);
    if (Login(*wrapper)) {
      std::printf("login complete: the server proved the key too\n");
      status = 0;
    } else {
      std::printf("the login did not complete\n");
    }
  } catch (const quon::CSSOException& e) {
    TamLib201::SAnsiString details;
    details.copyFrom(e.m_ssDetails.c_str());
    std::printf("failed: result %u, code %d: %s\n", e.m_ulResult,
                e.m_lErrorCode, details.c_str());
  }
  wrapper->TermPackage();
  return status;
}

}  // namespace

int main() { return Run(); }
