// guarded_ops.h: the wrapper's plug-in operations as one table, for
// the suites that drive every one of them the same way (running out of
// memory, plug-in faults); the peer that sees the wrapper's load state comes
// with it (src/wrapper/wrapper_test_util.h).
//
// Each operation is called with fixed inputs and the caller's out variables
// of an Outs; the free operations get plug-in memory that the table hands
// out for them. What an operation leaves in the out variables is the
// caller's to hand back (GiveBack).
#ifndef QUON_TESTING_SUPPORT_GUARDED_OPS_H_
#define QUON_TESTING_SUPPORT_GUARDED_OPS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QUONSecurityLite/SSOWrapper.h"
#include "QUONSecurityLite/TesmoPlugin.h"
#include "src/wrapper/wrapper_test_util.h"
#include "testing/plugins/scriptable/tesmo_script.h"

namespace quon_testing {

using QuonlibsecurityLite103::CSSOWrapper;

// The caller's out variables, and the plug-in memory that the free
// operations hand back.
struct Outs {
  char16_t* text = nullptr;
  char16_t* user = nullptr;
  unsigned char* bytes = nullptr;
  uint64_t length = 0;
  linkedParasList* chain = nullptr;

  char16_t* plugin_text = nullptr;
  unsigned char* plugin_bytes = nullptr;
  linkedParasList* plugin_chain = nullptr;
};

// Plug-in memory for a free operation to hand back.
inline void HandOutForFreeing(Outs& outs) {
  outs.plugin_text = tesmo_script::HandOutText(u"to be freed");
  outs.plugin_bytes = tesmo_script::HandOutBytes({7, 8});
  outs.plugin_chain = tesmo_script::HandOutChain({{u"n", u"v", 1}});
}

// Hands everything in `outs` back to the plug-in directly (what a free
// operation already took back is unknown to it by now and left alone).
inline void GiveBack(Outs& outs) {
  for (char16_t** text : {&outs.text, &outs.user, &outs.plugin_text}) {
    if (*text) tesmo_script::TakeBackText(*text);
    *text = nullptr;
  }
  for (unsigned char** bytes : {&outs.bytes, &outs.plugin_bytes}) {
    if (*bytes) tesmo_script::TakeBackBytes(*bytes);
    *bytes = nullptr;
  }
  for (linkedParasList** chain : {&outs.chain, &outs.plugin_chain}) {
    if (*chain) tesmo_script::TakeBackChain(*chain);
    *chain = nullptr;
  }
}

// How an operation judges the plug-in's result.
enum class Judge {
  kDefault,     // 100 or more is an error
  kStartLogin,  // 0 becomes 1 or 2; 100 or more is an error
  kLoginStep,   // as kStartLogin, and 3 is an error too
  kLookup,      // 0 found, 103 not found, other errors are errors
  kReportOnly,  // nothing is an error; 100 or more is only reported
};

struct GuardedOp {
  const char* name;
  tesmo_script::Entry entry;
  const char* caught_text;
  Judge judge;
  // Calls the operation; answers its result (a login step's number, 1 or 0
  // for a lookup, 0 for the others).
  uint32_t (*call)(CSSOWrapper&, Outs&);
  // Whether the operation hands plug-in memory back (the free operations).
  bool frees = false;
};

inline const linkedParasList* InputChain() {
  static char16_t name[] = u"alpha";
  static char16_t value[] = u"one";
  static linkedParasList node = {name, 5, value, nullptr};
  return &node;
}

inline const unsigned char kInputBytes[4] = {1, 2, 3, 4};

// The 16 guarded operations and GetMessageContent, which shares their frame.
inline const std::vector<GuardedOp>& GuardedOps() {
  using tesmo_script::Entry;
  static const std::vector<GuardedOp> ops = {
      {"InitSSOProvider", Entry::kSSOInitProvider,
       "InitSSOProvider: caught xn across DLL boundary", Judge::kDefault,
       [](CSSOWrapper& w, Outs&) -> uint32_t {
         w.InitSSOProvider(u"provider", InputChain());
         return 0;
       }},
      {"GetParams", Entry::kSSOGetRequiredParameters,
       "GetParams: caught xn across DLL boundary -- GetRequiredParameters",
       Judge::kDefault,
       [](CSSOWrapper& w, Outs& o) -> uint32_t {
         w.GetParams(u"provider", &o.chain);
         return 0;
       }},
      {"StartLogin", Entry::kSSOStartLogin,
       "StartLogin: caught xn across DLL boundary", Judge::kStartLogin,
       [](CSSOWrapper& w, Outs& o) {
         return w.StartLogin(u"provider", u"user", u"target", InputChain(),
                             &o.text, &o.bytes, &o.length);
       }},
      {"ContinueLogin", Entry::kSSOContinueLogin,
       "ContinueLogin: caught xn across DLL boundary", Judge::kLoginStep,
       [](CSSOWrapper& w, Outs& o) {
         return w.ContinueLogin(u"provider", kInputBytes, sizeof kInputBytes,
                                &o.bytes, &o.length);
       }},
      {"AcceptLogin", Entry::kSSOAcceptLogin,
       "AcceptLogin: caught xn across DLL boundary", Judge::kLoginStep,
       [](CSSOWrapper& w, Outs& o) {
         return w.AcceptLogin(u"provider", u"server", kInputBytes,
                              sizeof kInputBytes, &o.bytes, &o.length, &o.chain,
                              &o.user);
       }},
      {"Impersonate", Entry::kSSOImpersonate,
       "Impersonate: caught xn across DLL boundary", Judge::kDefault,
       [](CSSOWrapper& w, Outs&) -> uint32_t {
         w.Impersonate(u"key");
         return 0;
       }},
      {"Revert", Entry::kSSORevert, "Revert: caught xn across DLL boundary",
       Judge::kDefault,
       [](CSSOWrapper& w, Outs&) -> uint32_t {
         w.Revert(u"key");
         return 0;
       }},
      {"AssociateSecurityContext", Entry::kSSOAssociateSecurityContext,
       "AssociateSecurityContext: caught xn across DLL boundary",
       Judge::kDefault,
       [](CSSOWrapper& w, Outs&) -> uint32_t {
         w.AssociateSecurityContext(u"plugin key", u"session key");
         return 0;
       }},
      {"LookupSecurityContext", Entry::kSSOLookupSecurityContext,
       "LookupSecurityContext: caught xn across DLL boundary", Judge::kLookup,
       [](CSSOWrapper& w, Outs&) -> uint32_t {
         return w.LookupSecurityContext(u"key") ? 1 : 0;
       }},
      {"AcquireCurrentSecurityContext",
       Entry::kSSOAcquireCurrentSecurityContext,
       "AcquireCurrentSecurityContext: caught xn across DLL boundary",
       Judge::kDefault,
       [](CSSOWrapper& w, Outs& o) -> uint32_t {
         w.AcquireCurrentSecurityContext(u"name", InputChain(), &o.text);
         return 0;
       }},
      {"ReleaseSecurityContext", Entry::kSSOReleaseSecurityContext,
       "ReleaseSecurityContext: caught xn across DLL boundary", Judge::kDefault,
       [](CSSOWrapper& w, Outs&) -> uint32_t {
         w.ReleaseSecurityContext(u"key");
         return 0;
       }},
      {"ReleaseAllSecurityContexts", Entry::kSSOReleaseAllSecurityContexts,
       "ReleaseAllSecurityContexts: caught xn across DLL boundary",
       Judge::kDefault,
       [](CSSOWrapper& w, Outs&) -> uint32_t {
         w.ReleaseAllSecurityContexts();
         return 0;
       }},
      {"ReleaseAllProviderSecContexts",
       Entry::kSSOReleaseAllProviderSecContexts,
       "ReleaseAllProviderSecContexts: caught xn across DLL boundary",
       Judge::kDefault,
       [](CSSOWrapper& w, Outs&) -> uint32_t {
         w.ReleaseAllProviderSecContexts(u"provider");
         return 0;
       }},
      {"FreeBuffer", Entry::kSSOFreeBuffer,
       "FreeBuffer: caught xn across DLL boundary", Judge::kDefault,
       [](CSSOWrapper& w, Outs& o) -> uint32_t {
         // The plug-in takes its memory back whatever the call ends in.
         w.FreeBuffer(std::exchange(o.plugin_bytes, nullptr));
         return 0;
       },
       true},
      {"FreeString", Entry::kSSOFreeString,
       "FreeString: caught xn across DLL boundary", Judge::kDefault,
       [](CSSOWrapper& w, Outs& o) -> uint32_t {
         // The plug-in takes its memory back whatever the call ends in.
         w.FreeString(std::exchange(o.plugin_text, nullptr));
         return 0;
       },
       true},
      {"FreeParams", Entry::kSSOFreeParameters,
       "FreeParameters: caught xn across DLL boundary", Judge::kDefault,
       [](CSSOWrapper& w, Outs& o) -> uint32_t {
         // The plug-in takes its memory back whatever the call ends in.
         w.FreeParams(std::exchange(o.plugin_chain, nullptr));
         return 0;
       },
       true},
      {"GetMessageContent", Entry::kSSOGetMessageContent,
       "GetMessageContent: caught xn across DLL boundary", Judge::kReportOnly,
       [](CSSOWrapper& w, Outs& o) -> uint32_t {
         w.GetMessageContent(-7, &o.text);
         return 0;
       }},
  };
  return ops;
}

// What an operation answers for a plug-in result: the value it returns, or
// nothing when it must throw the plug-in's description of the result.
// `producedBytes`: the plug-in handed out an output buffer.
inline std::optional<uint32_t> Judged(Judge judge, uint32_t result,
                                      bool producedBytes) {
  switch (judge) {
    case Judge::kDefault:
      if (result >= 100) return std::nullopt;
      return 0;
    case Judge::kStartLogin:
    case Judge::kLoginStep: {
      const uint32_t replaced = result != 0 ? result : (producedBytes ? 1 : 2);
      if (replaced >= 100) return std::nullopt;
      if (judge == Judge::kLoginStep && replaced == 3) return std::nullopt;
      return replaced;
    }
    case Judge::kLookup:
      if (result == 0) return 1;
      if (result == 103 || result < 100) return 0;
      return std::nullopt;
    case Judge::kReportOnly:
      return 0;
  }
  return std::nullopt;
}

// A plug-in behaviour that hands out a text, bytes and a chain wherever the
// entry point has the out-argument, and answers `result`.
inline tesmo_script::Behaviour HandingOutEverything(uint32_t result) {
  tesmo_script::Behaviour behaviour;
  behaviour.result = result;
  behaviour.out_text = u"out text";
  behaviour.out_bytes = std::vector<unsigned char>{9, 8, 7};
  behaviour.out_chain = std::vector<tesmo_script::Node>{{u"o", u"p", 2}};
  return behaviour;
}

}  // namespace quon_testing

#endif  // QUON_TESTING_SUPPORT_GUARDED_OPS_H_
