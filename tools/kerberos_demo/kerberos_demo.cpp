// kerberos_demo: single sign-on with the Kerberos provider, one line per
// step, through the library as a product would use it:
//   - the session manager: InitPackage, AcquireCurrentSecurityContext (a
//     copy of the user's Kerberos credentials), Impersonate;
//   - a login on the impersonating thread between a client side and a
//     server side through a CSSOWrapper: the client's ticket for the
//     service, the server's answer that proves it holds the service's key;
//   - Revert, ReleaseSecurityContext and TermPackage.
//
// It finds the provider like the library does (the registry's Path), logs in
// as whoever the credential cache holds, and accepts with the keytab named
// on its command line. Exit status: 0 when every step worked, 1 for a
// failure (one line on standard error), 2 for wrong usage.
//
// Both the session manager and the demo's own wrapper load the same
// Tesmo.dll and so share one provider package: the wrapper is terminated
// only after the session manager, since terminating the package ends every
// security context in it.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "QUONSecurityLite/InterfaceTypes.h"
#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOSessionManager.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "QUONSecurityLite/SessionManagerException.h"
#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/kerberos/kerberos_provider.h"
#include "tamlib/refcount.h"
#include "tamlib/strings.h"

namespace {

using QuonlibsecurityLite103::AnsiParameter;
using QuonlibsecurityLite103::AnsiParasArray;
using QuonlibsecurityLite103::CSSOException;
using QuonlibsecurityLite103::CSSOWrapper;
using QuonlibsecurityLite103::SessionManagerException;
using QuonlibsecurityLite103::SmartAnsiString;
using QuonlibsecurityLite103::SSOSessionManager;

constexpr char kContextProvider[] = "kerberos-demo";
constexpr char16_t kClientProvider[] = u"demo-client";
constexpr char16_t kServerProvider[] = u"demo-server";
// A session key is a credential: only its start is shown.
constexpr size_t kShownKeyCharacters = 20;

// The texts of the command line. The parser insists on target and keytab; an empty server, user or
// cache stands for the default that the option's help names.
struct Options {
  std::string target;
  std::string keytab;
  std::string server;
  std::string user;
  std::string cache;
  std::string mechanism = TESMO_KRB_MECHANISM_KRB5;
};

// A step that failed; the line saying so has been printed.
struct StepFailed {};

// Reads the text up to its first zero. Text that is not UTF-8 throws, and as the callers run
// inside a Step body, that becomes a failed step and not the end of the program.
std::u16string Wide(const std::string& text) {
  TamLib201::SWCharString wide;
  if (!wide.copyFrom(text.c_str())) throw std::runtime_error("not UTF-8");
  return wide.c_str();
}

// Answers "?" for null or text that does not convert, so that a result or a failure can be printed
// whatever the library handed back.
std::string Narrow(const char16_t* text) {
  TamLib201::SAnsiString narrow;
  if (text == nullptr || !narrow.copyFrom(text)) return "?";
  return narrow.c_str();
}

// A parameter chain for CSSOWrapper::InitSSOProvider; empty values are
// left out (the provider's default).
class Chain {
 public:
  // texts_ holds names and values in turn, name first; get relies on that order. An empty value
  // adds neither, which keeps the pairs whole.
  void Add(const char16_t* name, const std::string& value) {
    if (value.empty()) return;
    texts_.emplace_back(name);
    texts_.push_back(Wide(value));
  }
  // Builds the linked list anew from texts_. Two Adds give four texts and two nodes: node 0 takes
  // texts 0 and 1 and links to node 1, which takes texts 2 and 3 and ends the chain with null. The
  // nodes point into both vectors, so the chain must outlive the use of the list, and an Add after
  // get calls for a new get. A chain without pairs is null.
  const linkedParasList* get() {
    // The vector gets its full size before an address in it is taken, since growing it later could
    // move the nodes and leave the next pointers dangling.
    nodes_.assign(texts_.size() / 2, linkedParasList{});
    for (size_t i = 0; i < nodes_.size(); ++i) {
      nodes_[i].name = texts_[2 * i].data();
      nodes_[i].value = texts_[2 * i + 1].data();
      nodes_[i].next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
    }
    return nodes_.empty() ? nullptr : nodes_.data();
  }

 private:
  std::vector<std::u16string> texts_;
  std::vector<linkedParasList> nodes_;
};

class Demo {
 public:
  explicit Demo(Options options)
      : options_(std::move(options)),
        manager_(SSOSessionManager::instance()),
        wrapper_(new CSSOWrapper()) {}

  // The first failed step ends the steps after it, but CleanUp has a try block of its own and so
  // runs either way. A failure in either block makes the exit status 1.
  int Run() {
    bool failed = false;
    try {
      SessionManagerSteps();
      LoginSteps();
    } catch (const StepFailed&) {
      failed = true;
    }
    try {
      CleanUp();
    } catch (const StepFailed&) {
      failed = true;
    }
    if (!failed) std::printf("demo complete: the user signed on by Kerberos\n");
    return failed ? 1 : 0;
  }

 private:
  // Prints the step's line: "N. what: ok, <said>" or its failure.
  void Step(const std::string& what, const std::function<std::string()>& body) {
    // Counted before the body runs, so that a failed step is printed under its own number. Steps
    // that CleanUp skips take no number.
    ++step_;
    // Each kind of exception holds its text and code in its own way; a plain std::exception has no
    // code, so 0 is reported. The StepFailed that Failed throws from a handler is not caught by
    // the handlers beside it and goes on to Run or to CleanUp's attempt.
    try {
      const std::string said = body();
      std::printf("%2d. %s: ok%s%s\n", step_, what.c_str(),
                  said.empty() ? "" : ", ", said.c_str());
    } catch (const SessionManagerException& xn) {
      SmartAnsiString details;
      xn.GetErrorDetails(details);
      Failed(what, details.c_str(), xn.GetErrorCode());
    } catch (const CSSOException& xn) {
      Failed(what, Narrow(xn.m_ssDetails.c_str()), xn.m_lErrorCode);
    } catch (const std::exception& error) {
      Failed(what, error.what(), 0);
    }
  }

  [[noreturn]] void Failed(const std::string& what, const std::string& why,
                           int32_t code) {
    std::printf("%2d. %s: FAILED\n", step_, what.c_str());
    // Standard output may be buffered while standard error is not. Flushing first keeps the FAILED
    // line ahead of its explanation when both go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "kerberos_demo: %s: %s (error code %d)\n",
                 what.c_str(), why.c_str(), code);
    throw StepFailed{};
  }

  void SessionManagerSteps() {
    Step("InitPackage", [&] {
      manager_->InitPackage();
      manager_ready_ = true;
      return std::string("the Kerberos provider is loaded and initialised");
    });
    Step("AcquireCurrentSecurityContext(\"" + std::string(kContextProvider) +
             "\")",
         [&] {
           // The array is sized to what is passed: one entry with --cache, none without it, so
           // that no empty cache name reaches the provider.
           AnsiParasArray parameters(options_.cache.empty() ? 0 : 1);
           if (!options_.cache.empty())
             parameters.SetAt(0, AnsiParameter{TESMO_KRB_PARAM_CREDENTIAL_CACHE,
                                               options_.cache.c_str(), 0});
           manager_->AcquireCurrentSecurityContext(
               SmartAnsiString(kContextProvider), parameters, key_);
           // key_ receives the session key and stays in the object, because Impersonate, Revert
           // and ReleaseSecurityContext all need it after this step.
           const std::string key = key_.c_str();
           return "session key " + key.substr(0, kShownKeyCharacters) +
                  "... (" + std::to_string(key.size()) +
                  " characters), a copy of the user's credentials";
         });
    Step("Impersonate(session key)", [&] {
      manager_->Impersonate(key_);
      impersonating_ = true;
      return std::string("this thread logs in with the context's credentials");
    });
  }

  void LoginSteps() {
    Step("CSSOWrapper InitPackage", [&] {
      wrapper_->InitPackage();
      // Set before the two providers are configured, so that CleanUp still terminates the
      // wrapper's package when InitSSOProvider throws.
      wrapper_ready_ = true;
      Chain client;
      // The macro is a narrow string literal; joined with u"" it becomes a char16_t literal at
      // compile time.
      client.Add(u"" TESMO_KRB_PARAM_MECHANISM, options_.mechanism);
      wrapper_->InitSSOProvider(kClientProvider, client.get());
      Chain server;
      server.Add(u"" TESMO_KRB_PARAM_MECHANISM, options_.mechanism);
      server.Add(u"" TESMO_KRB_PARAM_KEYTAB, options_.keytab);
      wrapper_->InitSSOProvider(kServerProvider, server.get());
      return "client and server configured, mechanism " + options_.mechanism +
             ", keytab " + options_.keytab;
    });
    // The one message that travels between the two sides. StartLogin leaves the ticket in it,
    // AcceptLogin reads that and leaves the server's answer, and ContinueLogin reads the answer
    // and must leave it empty.
    std::vector<unsigned char> message;
    Step("StartLogin(client, to " + options_.target + ")", [&] {
      char16_t* exchange = nullptr;
      const uint32_t result = Exchange(message, [&](auto bytes, auto length) {
        // The strings that Wide makes are temporaries that live until the end of this full
        // expression, so their pointers are good for the whole call. Without --user the library
        // gets an empty text, not null.
        return wrapper_->StartLogin(
            kClientProvider, Wide(options_.user).c_str(),
            Wide(options_.target).c_str(), nullptr, &exchange, bytes, length);
      });
      // Narrow makes a copy, so the exchange's name can still be printed after FreeString has
      // taken the library's string back.
      const std::string name = Narrow(exchange);
      wrapper_->FreeString(exchange);
      return Result(result) + ", the ticket in " +
             std::to_string(message.size()) + " bytes (exchange " + name + ")";
    });
    Step("AcceptLogin(server" +
             (options_.server.empty() ? "" : " " + options_.server) + ")",
         [&] {
           linkedParasList* attributes = nullptr;
           char16_t* user = nullptr;
           // A copy of its own, since Exchange puts the server's answer into message.
           const std::vector<unsigned char> ticket = message;
           const uint32_t result = Exchange(message, [&](auto bytes,
                                                         auto length) {
             return wrapper_->AcceptLogin(
                 kServerProvider, Wide(options_.server).c_str(), ticket.data(),
                 ticket.size(), bytes, length, &attributes, &user);
           });
           // The whole text is put together before user and attributes are freed; nothing in it
           // points to the library's memory.
           std::string said =
               Result(result) + ", " + std::to_string(message.size()) +
               " bytes back; authenticated user \"" + Narrow(user) + "\"";
           for (const linkedParasList* node = attributes; node != nullptr;
                node = node->next)
             said += "\n      attribute " + Narrow(node->name) + " = \"" +
                     Narrow(node->value) + "\"";
           wrapper_->FreeString(user);
           wrapper_->FreeParams(attributes);
           return said;
         });
    Step("ContinueLogin(client)", [&] {
      const std::vector<unsigned char> answer = message;
      const uint32_t result = Exchange(message, [&](auto bytes, auto length) {
        return wrapper_->ContinueLogin(kClientProvider, answer.data(),
                                       answer.size(), bytes, length);
      });
      // This exchange has exactly three legs. Another result, or a message left over for the
      // server, would mean that the login needs a further round, so it is thrown here and Step
      // reports it as a failure with code 0.
      if (result != TESMO_RESULT_DONE || !message.empty())
        throw std::runtime_error("the login did not end with the server");
      return Result(result) +
             ", the server proved it holds the service's key: login complete";
    });
  }

  void CleanUp() {
    std::optional<StepFailed> failure;
    // Wraps Step so that one failed clean-up does not keep the later ones from running. Of several
    // failures the last is kept; each has been printed by then.
    auto attempt = [&](const std::string& what,
                       const std::function<std::string()>& body) {
      try {
        Step(what, body);
      } catch (const StepFailed& failed) {
        failure = failed;
      }
    };
    // Undoes the steps in an order that matters: the thread stops using the context's credentials
    // before the release destroys them, and the release comes before the package that holds the
    // context is terminated.
    if (impersonating_) {
      attempt("Revert(session key)", [&] {
        manager_->Revert(key_);
        return std::string("this thread is itself again");
      });
    }
    // The key doubles as the flag for this step: it is empty until AcquireCurrentSecurityContext
    // has filled it in.
    if (*key_.c_str() != '\0') {
      attempt("ReleaseSecurityContext(session key)", [&] {
        manager_->ReleaseSecurityContext(key_);
        return std::string("the context's credentials are destroyed");
      });
    }
    if (manager_ready_) {
      attempt("TermPackage", [&] {
        manager_->TermPackage();
        return std::string("the provider is terminated");
      });
    }
    if (wrapper_ready_) {
      attempt("CSSOWrapper TermPackage", [&] {
        wrapper_->TermPackage();
        return std::string();
      });
    }
    // Thrown only now, after every attempt, so that Run learns of the failure and ends with status
    // 1.
    if (failure) throw *failure;
  }

  // Runs a login step and copies its message, handing the plug-in's buffer
  // back at once.
  uint32_t Exchange(
      std::vector<unsigned char>& message,
      const std::function<uint32_t(unsigned char**, uint64_t*)>& call) {
    // Both start out as "no message", which is what stays if the call writes neither.
    unsigned char* bytes = nullptr;
    uint64_t length = 0;
    const uint32_t result = call(&bytes, &length);
    // The length counts only together with a pointer. A null pointer gives an empty range, so
    // message ends up empty and does not keep the bytes of the leg before.
    message.assign(bytes, bytes + (bytes != nullptr ? length : 0));
    wrapper_->FreeBuffer(bytes);
    return result;
  }

  // The two results a login step is expected to give are named; another one is shown as its bare
  // number.
  static std::string Result(uint32_t result) {
    if (result == TESMO_RESULT_CONTINUE) return "1 (continue)";
    if (result == TESMO_RESULT_DONE) return "2 (done)";
    return std::to_string(result);
  }

  const Options options_;
  SSOSessionManager* const manager_;
  TamLib201::CSmartRefCountPtr<CSSOWrapper> wrapper_;
  SmartAnsiString key_;
  // What CleanUp has to undo. Each flag is set right after its call has returned, so a call that
  // threw is not undone.
  bool manager_ready_ = false;
  bool impersonating_ = false;
  bool wrapper_ready_ = false;
  int step_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Signs the user of a Kerberos credential cache on to a service through "
      "the library and the Kerberos provider"};
  Options options;
  app.add_option("--target", options.target,
                 "the service: svc@host, or a principal svc/host[@REALM]")
      ->required();
  app.add_option("--keytab", options.keytab,
                 "the keytab the server side accepts with")
      ->required();
  app.add_option("--server", options.server,
                 "the server side's principal (default: any key of the "
                 "keytab)");
  app.add_option("--user", options.user,
                 "the principal the cache must hold (default: whoever it "
                 "holds)");
  app.add_option("--cache", options.cache,
                 "the credential cache (default: KRB5CCNAME, else the "
                 "system's)");
  // Checked by the parser, so a mistyped mechanism is wrong usage with status 2 and not a failed
  // login step with status 1.
  app.add_option("--mechanism", options.mechanism, "krb5 or spnego")
      ->check(CLI::IsMember(
          {TESMO_KRB_MECHANISM_KRB5, TESMO_KRB_MECHANISM_SPNEGO}));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 reports --help by an exception too. exit prints the text that fits and answers 0 for
    // help, which stays 0; the library's various error codes all become 2.
    const int status = app.exit(error);
    return status == 0 ? 0 : 2;
  }
  return Demo(std::move(options)).Run();
}
