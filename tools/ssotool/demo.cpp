// ssotool demo: the whole road of a request, with the reference provider,
// one line per step:
//   - the session manager: InitPackage, SetParameters,
//     AcquireCurrentSecurityContext, AcquireContext, Impersonate, Revert;
//   - a login exchange between a client side and a server side through a
//     CSSOWrapper, each side a provider configured with the same fresh
//     per-user secret;
//   - an SSO buffer packed and unpacked;
//   - ReleaseSecurityContext and TermPackage.
//
// The secret is drawn from the kernel's random source on every run, goes to
// the provider only through its configuration chain, is never printed and
// is wiped once the providers have it.
//
// Both the session manager and the demo's own wrapper load the same
// Tesmo.dll, so they share one provider package: the demo's wrapper is
// terminated only after the session manager's TermPackage, because
// terminating the package ends every security context in it.

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QUONSecurityLite/InterfaceTypes.h"
#include "QUONSecurityLite/SSOBufferHelper.h"
#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOSessionManager.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "QUONSecurityLite/SessionManagerException.h"
#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/reference/reference_provider.h"
#include "tamlib/refcount.h"
#include "tamlib/registry.h"
#include "tools/ssotool/codec.h"
#include "tools/ssotool/commands.h"
#include "tools/ssotool/io.h"
#include "tools/ssotool/parameter_chain.h"
#include "tools/ssotool/plugin_out.h"
#include "tools/ssotool/text.h"
#include "tools/ssotool/tool_errors.h"
#include "tools/ssotool/trace_sinks.h"

namespace ssotool {
namespace {

using QuonlibsecurityLite103::AnsiParameter;
using QuonlibsecurityLite103::AnsiParasArray;
using QuonlibsecurityLite103::CSSOBufferHelper;
using QuonlibsecurityLite103::CSSOException;
using QuonlibsecurityLite103::CSSOWrapper;
using QuonlibsecurityLite103::SessionManagerException;
using QuonlibsecurityLite103::SmartAnsiString;
using QuonlibsecurityLite103::SSOSessionManager;
using TamLib201::SWCharString;

// The names the demo gives its parties. The session manager's context
// belongs to the provider kContextProvider; the login runs between the
// providers kClientProvider and kServerProvider, as two separate parties
// would, and the client addresses the server by kServerName.
constexpr char kContextProvider[] = "ssotool-demo";
constexpr char16_t kClientProvider[] = u"demo-client";
constexpr char16_t kServerProvider[] = u"demo-server";
constexpr char16_t kServerName[] = u"demo-server";
constexpr char16_t kUser[] = u"demo-user";
constexpr char16_t kUserRole[] = u"demonstrator";

// A login takes two round trips; anything longer is a fault.
constexpr int kMaxLoginRounds = 8;

// A key of 32 bytes from the kernel's random source, as the hex digits that
// the reference provider's Secret parameter takes.
std::u16string FreshSecret() {
  uint8_t bytes[32];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ToolFailure(std::string("the kernel's random source failed: ") +
                        std::strerror(errno));
    }
    filled += static_cast<size_t>(n);
  }
  std::string hex = EncodeHex(bytes);
  explicit_bzero(bytes, sizeof bytes);
  std::u16string secret(hex.begin(), hex.end());
  explicit_bzero(hex.data(), hex.size());
  return secret;
}

// A step that failed; the line saying so has been printed.
struct StepFailed {
  std::string step;
  std::string reason;
};

std::string Bytes(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// A session key is a credential: the demo shows enough of it to tell two
// apart, and its length, never all of it.
std::string Abbreviated(const std::string& key) {
  constexpr size_t kShownCharacters = 20;
  size_t shown = std::min(kShownCharacters, key.size() / 2);
  // Never half a UTF-8 character.
  while (shown > 0 && (static_cast<unsigned char>(key[shown]) & 0xc0) == 0x80) {
    --shown;
  }
  return Printable(key.substr(0, shown)) + "... (" + Bytes(key.size()) + ")";
}

std::string LoginResult(uint32_t result) {
  if (result == TESMO_RESULT_CONTINUE) return "1 (continue)";
  if (result == TESMO_RESULT_DONE) return "2 (done)";
  return std::to_string(result);
}

class Demo {
 public:
  Demo() : m_manager(SSOSessionManager::instance()) {}

  // Runs every step; the clean-up steps run after a failure too.
  int Run() {
    std::optional<StepFailed> failure;
    try {
      SessionManagerSteps();
      LoginSteps();
      BufferSteps();
    } catch (const StepFailed& failed) {
      failure = failed;
    }
    try {
      CleanUp();
    } catch (const StepFailed& failed) {
      if (!failure) failure = failed;
    }
    if (failure) {
      throw ToolFailure(failure->step + " failed: " + failure->reason);
    }
    Print("demo complete: every step worked\n");
    return kExitOk;
  }

 private:
  // Prints "<n>. <step>: <outcome>", or "<n>. <step>: FAILED: <why>" and
  // throws StepFailed.
  void Step(const std::string& step, const std::function<std::string()>& body) {
    ++m_step;
    std::string outcome;
    try {
      outcome = body();
    } catch (const SessionManagerException& xn) {
      Fail(step, Describe(xn));
    } catch (const CSSOException& xn) {
      Fail(step, Describe(xn));
    } catch (const ToolFailure& xn) {
      Fail(step, xn.what());
    }
    PrintStep(step + ": " + outcome);
  }

  [[noreturn]] void Fail(const std::string& step, const std::string& reason) {
    PrintStep(step + ": FAILED: " + reason);
    throw StepFailed{step, reason};
  }

  // "<n>. <text>", each line as soon as its step is done. A write error
  // stops the output but not the demo, whose clean-up steps must still run;
  // main() reports it.
  void PrintStep(const std::string& text) {
    char number[8];
    std::snprintf(number, sizeof number, "%2d. ", m_step);
    Print(number + text + "\n");
  }

  static void Print(const std::string& text) {
    StandardOutput().Write(text);
    StandardOutput().Flush();
  }

  void SessionManagerSteps() {
    Step("InitPackage", [&] {
      m_manager->InitPackage();
      m_managerInitialized = true;
      return "ok, the SSO provider is loaded and initialised (registry file " +
             Printable(TamLib201::RegistryFilePath()) + ")";
    });
    Step("SetParameters(" + Quoted(kContextProvider) + ")", [&] {
      AnsiParasArray params(2);
      params.SetAt(0,
                   AnsiParameter{TESMO_REF_PARAM_EXCHANGE_LIFETIME, "60", 0});
      params.SetAt(
          1, AnsiParameter{TESMO_REF_PARAM_ATTRIBUTE_PREFIX "demo-user.Role",
                           "demonstrator", 0});
      m_manager->SetParameters(SmartAnsiString(kContextProvider), params);
      return std::string("ok, 2 parameters cached under the provider's name");
    });
    Step("AcquireCurrentSecurityContext(" + Quoted(kContextProvider) + ")",
         [&] {
           SmartAnsiString key;
           m_manager->AcquireCurrentSecurityContext(
               SmartAnsiString(kContextProvider), AnsiParasArray(), key);
           m_sessionKey = key.c_str();
           return "ok, session key " + Abbreviated(m_sessionKey);
         });
    Step("AcquireContext(session key)", [&] {
      SmartAnsiString key;
      m_manager->AcquireContext(SmartAnsiString(m_sessionKey.c_str()), key);
      if (m_sessionKey != key.c_str()) {
        throw ToolFailure("the session key came back changed: " +
                          Abbreviated(key.c_str()));
      }
      return std::string(
          "ok, the provider knows the key; it comes back "
          "unchanged");
    });
    Step("Impersonate(session key)", [&] {
      m_manager->Impersonate(SmartAnsiString(m_sessionKey.c_str()));
      return std::string("ok, this thread acts as the context's user");
    });
    Step("Revert(session key)", [&] {
      m_manager->Revert(SmartAnsiString(m_sessionKey.c_str()));
      return std::string("ok, this thread is itself again");
    });
  }

  void LoginSteps() {
    Step("CSSOWrapper InitPackage", [&] {
      m_wrapper = new CSSOWrapper();
      m_wrapper->InitPackage();
      return std::string("ok, a wrapper of the demo's own for the login");
    });
    // One secret, held by both sides; it leaves this process's memory only
    // into the provider's, through the chains.
    std::u16string secret = FreshSecret();
    const std::u16string secretName =
        Utf16(TESMO_REF_PARAM_SECRET_PREFIX) + kUser;
    try {
      Step("InitSSOProvider(" + Quoted(Utf8(kClientProvider)) + ")", [&] {
        ParameterChain chain;
        chain.Add(secretName, secret, kTesmoRefParamSecret, true);
        m_wrapper->InitSSOProvider(kClientProvider, chain.head());
        return "ok, the client side holds a fresh secret for " +
               Quoted(Utf8(kUser));
      });
      Step("InitSSOProvider(" + Quoted(Utf8(kServerProvider)) + ")", [&] {
        ParameterChain chain;
        chain.Add(secretName, secret, kTesmoRefParamSecret, true);
        chain.Add(Utf16(TESMO_REF_PARAM_ATTRIBUTE_PREFIX) + kUser + u".Role",
                  kUserRole, 0);
        chain.Add(Utf16(TESMO_REF_PARAM_EXCHANGE_LIFETIME), u"60", 0);
        m_wrapper->InitSSOProvider(kServerProvider, chain.head());
        return "ok, the server side holds the same secret and an attribute "
               "for " +
               Quoted(Utf8(kUser));
      });
    } catch (...) {
      Wipe(secret);
      throw;
    }
    Wipe(secret);
    Login();
  }

  // The exchange: the client starts, then each side answers the other's
  // message while the wrapper says 1 (continue). Every message goes back
  // to the plug-in once the peer has read it.
  void Login() {
    CSSOWrapper& wrapper = *m_wrapper;
    PluginBytes toClient(wrapper);
    PluginBytes toServer(wrapper);
    uint32_t clientResult = 0;
    Step("StartLogin(client, " + Quoted(Utf8(kUser)) + " to " +
             Quoted(Utf8(kServerName)) + ")",
         [&] {
           PluginText exchange(wrapper);
           clientResult = wrapper.StartLogin(
               kClientProvider, kUser, kServerName, nullptr, exchange.out(),
               toServer.out(), toServer.length());
           return LoginResult(clientResult) + ", hello of " +
                  Bytes(toServer.size()) + " (exchange " +
                  Printable(Utf8(exchange.get())) + ")";
         });
    bool authenticated = false;
    for (int round = 0; clientResult == TESMO_RESULT_CONTINUE; ++round) {
      if (round == kMaxLoginRounds) {
        Fail("login", "no end after " + std::to_string(round) + " rounds");
      }
      Step("AcceptLogin(server)", [&] {
        PluginChain attributes(wrapper);
        PluginText user(wrapper);
        const uint32_t result = wrapper.AcceptLogin(
            kServerProvider, kServerName, toServer.data(), toServer.size(),
            toClient.out(), toClient.length(), attributes.out(), user.out());
        toServer.Free();
        std::string outcome =
            LoginResult(result) + ", " + Bytes(toClient.size()) + " back";
        if (result != TESMO_RESULT_CONTINUE) {
          throw ToolFailure("the server ended the exchange with " + outcome);
        }
        if (user.get() != nullptr) {
          authenticated = true;
          outcome += "; authenticated user " + Quoted(Utf8(user.get()));
          for (const linkedParasList* node = attributes.get(); node != nullptr;
               node = node->next) {
            outcome += "\n      attribute " + Printable(Utf8(node->name)) +
                       " = " + Quoted(Utf8(node->value));
          }
        }
        return outcome;
      });
      Step("ContinueLogin(client)", [&] {
        clientResult = wrapper.ContinueLogin(kClientProvider, toClient.data(),
                                             toClient.size(), toServer.out(),
                                             toServer.length());
        toClient.Free();
        if (clientResult == TESMO_RESULT_DONE) {
          if (!authenticated) {
            throw ToolFailure(
                "the client is done but the server has not "
                "authenticated the user");
          }
          return LoginResult(clientResult) +
                 ", the server proved the secret too: login complete";
        }
        if (clientResult != TESMO_RESULT_CONTINUE) {
          throw ToolFailure("unexpected result " +
                            std::to_string(clientResult));
        }
        return LoginResult(clientResult) + ", " + Bytes(toServer.size()) +
               " for the server";
      });
    }
    if (!authenticated) {
      Fail("login",
           "the client stopped before the server authenticated "
           "the user (" +
               LoginResult(clientResult) + ")");
    }
  }

  void BufferSteps() {
    const std::string message = "opaque bytes for the peer";
    const SWCharString ids[4] = {SWCharString(kUser), SWCharString(kServerName),
                                 WideArgument(kContextProvider, "provider"),
                                 SWCharString()};
    unsigned char* buffer = nullptr;
    uint64_t length = 0;
    struct FreeOnExit {
      unsigned char** buffer;
      ~FreeOnExit() { CSSOBufferHelper::FreeBuffer(buffer); }
    } freeOnExit{&buffer};
    Step(
        "PackBuffer(kind 1, user, server, provider, empty fourth ID, "
        "message)",
        [&] {
          CSSOBufferHelper::PackBuffer(
              1, ids[0], ids[1], ids[2], ids[3],
              reinterpret_cast<const unsigned char*>(message.data()),
              static_cast<uint32_t>(message.size()), &buffer, &length);
          return "ok, " + Bytes(length);
        });
    Step("UnPackBuffer", [&] {
      SWCharString read[4];
      unsigned char kind = 0;
      const unsigned char* readMessage = nullptr;
      uint32_t readLength = 0;
      CSSOBufferHelper::UnPackBuffer(buffer, length, read[0], read[1], read[2],
                                     read[3], kind, &readMessage, &readLength);
      const bool same = kind == 1 && read[0] == ids[0] && read[1] == ids[1] &&
                        read[2] == ids[2] && read[3] == ids[3] &&
                        std::string(reinterpret_cast<const char*>(readMessage),
                                    readLength) == message;
      if (!same) throw ToolFailure("the fields read back differ");
      return "ok, kind 1, " + Quoted(Utf8(read[0])) + ", " +
             Quoted(Utf8(read[1])) + ", " + Quoted(Utf8(read[2])) + ", " +
             Quoted(Utf8(read[3])) + ", message of " + Bytes(readLength) +
             ": every field as packed";
    });
  }

  void CleanUp() {
    if (!m_sessionKey.empty() && m_managerInitialized) {
      Step("ReleaseSecurityContext(session key)", [&] {
        m_manager->ReleaseSecurityContext(
            SmartAnsiString(m_sessionKey.c_str()));
        return std::string("ok");
      });
      Step("AcquireContext(released session key)", [&] {
        try {
          SmartAnsiString key;
          m_manager->AcquireContext(SmartAnsiString(m_sessionKey.c_str()), key);
        } catch (const SessionManagerException& xn) {
          return "refused, as it should be: " + Describe(xn);
        }
        throw ToolFailure("the provider still knows a released key");
      });
    }
    if (m_managerInitialized) {
      Step("TermPackage", [&] {
        m_manager->TermPackage();
        m_managerInitialized = false;
        return std::string("ok, the SSO provider is terminated and unloaded");
      });
    }
    if (m_wrapper) {
      Step("CSSOWrapper TermPackage", [&] {
        m_wrapper->TermPackage();
        return std::string("ok");
      });
    }
  }

  SSOSessionManager* const m_manager;
  bool m_managerInitialized = false;
  std::string m_sessionKey;
  TamLib201::CSmartRefCountPtr<CSSOWrapper> m_wrapper;
  int m_step = 0;
};

struct DemoOptions {
  bool trace = false;
};

int RunDemo(const DemoOptions& options) {
  std::unique_ptr<StderrTraceSink> traceSink;
  if (options.trace) traceSink = std::make_unique<StderrTraceSink>();
  return Demo().Run();
}

}  // namespace

void AddDemoCommand(CLI::App& app, Action& action) {
  auto options = std::make_shared<DemoOptions>();
  CLI::App* command = app.add_subcommand(
      "demo",
      "Walk the whole road of a request with the reference SSO provider: "
      "the session manager's package and security context, a login exchange "
      "between a client side and a server side, an SSO buffer packed and "
      "unpacked. The registry's Path under [Korvane] must name the reference "
      "provider's directory: a copy of the registry.ini.sample installed "
      "with the reference provider does");
  command->footer(kExitCodesFooter);
  command->add_flag("--trace", options->trace, kTraceHelp);
  command->callback(
      [&action, options] { action = [options] { return RunDemo(*options); }; });
}

}  // namespace ssotool
