// The scriptable test plug-in: every entry point records its call and does
// what the test scripted through tesmo_script.h.
//
// Built once as is and once per entry point with that entry point left out:
// the build renames it (-D<EntryPoint>=Omitted_<EntryPoint>), so the plug-in
// exports the other 20 under their own names and the loader finds no symbol
// of the missing one.

#include <stdexcept>
#include <type_traits>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "testing/plugins/scriptable/tesmo_script.h"

namespace tesmo_script = quon_testing::tesmo_script;

namespace {

using tesmo_script::ActiveCall;
using tesmo_script::ChainArg;
using tesmo_script::Entry;
using tesmo_script::NumberArg;
using tesmo_script::PointerArg;
using tesmo_script::TextArg;

// Thrown when a test asks for "a class of the plug-in's own": its type is
// known nowhere outside this module.
class ScriptedPluginFailure {
 public:
  explicit ScriptedPluginFailure(int code) : m_code(code) {}
  int code() const { return m_code; }

 private:
  int m_code;
};

// Tells the control library when this module is mapped and when it goes.
struct ModuleLife {
  ModuleLife() { tesmo_script::NoteModuleLoaded(); }
  ~ModuleLife() { tesmo_script::NoteModuleUnloaded(); }
};
const ModuleLife g_moduleLife;

// Ends a call as scripted: throws, or returns the scripted result.
uint32_t Finish(ActiveCall& call) {
  switch (call.behaviour().throws) {
    case tesmo_script::Throw::kNothing:
      break;
    case tesmo_script::Throw::kStdException:
      throw std::runtime_error("scripted plug-in failure");
    case tesmo_script::Throw::kInt:
      throw 42;
    case tesmo_script::Throw::kPluginClass:
      throw ScriptedPluginFailure(7);
  }
  return call.Return(call.behaviour().result);
}

void HandOutText(const ActiveCall& call, char16_t** o_text) {
  if (o_text != nullptr && call.behaviour().out_text) {
    *o_text = tesmo_script::HandOutText(*call.behaviour().out_text);
  }
}

void HandOutBytes(const ActiveCall& call, unsigned char** o_bytes,
                  uint64_t* o_length) {
  const auto& bytes = call.behaviour().out_bytes;
  if (!bytes) return;
  if (o_bytes != nullptr) *o_bytes = tesmo_script::HandOutBytes(*bytes);
  if (o_length != nullptr) *o_length = bytes->size();
}

void HandOutChain(const ActiveCall& call, linkedParasList** o_chain) {
  if (o_chain != nullptr && call.behaviour().out_chain) {
    *o_chain = tesmo_script::HandOutChain(*call.behaviour().out_chain);
  }
}

}  // namespace

extern "C" {

uint32_t SSOInitPackage(void) {
  ActiveCall call(Entry::kSSOInitPackage, {});
  return Finish(call);
}

uint32_t SSOTermPackage(void) {
  ActiveCall call(Entry::kSSOTermPackage, {});
  return Finish(call);
}

uint32_t SSOInitProvider(const char16_t* provider,
                         const linkedParasList* params) {
  ActiveCall call(Entry::kSSOInitProvider,
                  {TextArg(provider), ChainArg(params)});
  return Finish(call);
}

uint32_t SSOGetRequiredParameters(const char16_t* provider,
                                  linkedParasList** o_params) {
  ActiveCall call(Entry::kSSOGetRequiredParameters,
                  {TextArg(provider), PointerArg(o_params)});
  HandOutChain(call, o_params);
  return Finish(call);
}

uint32_t SSOStartLogin(const char16_t* provider, const char16_t* user,
                       const char16_t* target, const linkedParasList* params,
                       char16_t** o_text, unsigned char** o_bytes,
                       uint64_t* o_length) {
  ActiveCall call(
      Entry::kSSOStartLogin,
      {TextArg(provider), TextArg(user), TextArg(target), ChainArg(params),
       PointerArg(o_text), PointerArg(o_bytes), PointerArg(o_length)});
  HandOutText(call, o_text);
  HandOutBytes(call, o_bytes, o_length);
  return Finish(call);
}

uint32_t SSOContinueLogin(const char16_t* provider, const unsigned char* bytes,
                          uint64_t length, unsigned char** o_bytes,
                          uint64_t* o_length) {
  ActiveCall call(Entry::kSSOContinueLogin,
                  {TextArg(provider), PointerArg(bytes), NumberArg(length),
                   PointerArg(o_bytes), PointerArg(o_length)});
  HandOutBytes(call, o_bytes, o_length);
  return Finish(call);
}

uint32_t SSOAcceptLogin(const char16_t* provider, const char16_t* server,
                        const unsigned char* bytes, uint64_t length,
                        unsigned char** o_bytes, uint64_t* o_length,
                        linkedParasList** o_attributes, char16_t** o_user) {
  ActiveCall call(Entry::kSSOAcceptLogin,
                  {TextArg(provider), TextArg(server), PointerArg(bytes),
                   NumberArg(length), PointerArg(o_bytes), PointerArg(o_length),
                   PointerArg(o_attributes), PointerArg(o_user)});
  HandOutBytes(call, o_bytes, o_length);
  HandOutChain(call, o_attributes);
  HandOutText(call, o_user);
  return Finish(call);
}

uint32_t SSOImpersonate(const char16_t* key) {
  ActiveCall call(Entry::kSSOImpersonate, {TextArg(key)});
  return Finish(call);
}

uint32_t SSORevert(const char16_t* key) {
  ActiveCall call(Entry::kSSORevert, {TextArg(key)});
  return Finish(call);
}

uint32_t SSOAssociateSecurityContext(const char16_t* pluginKey,
                                     const char16_t* sessionKey) {
  ActiveCall call(Entry::kSSOAssociateSecurityContext,
                  {TextArg(pluginKey), TextArg(sessionKey)});
  return Finish(call);
}

uint32_t SSOLookupSecurityContext(const char16_t* key) {
  ActiveCall call(Entry::kSSOLookupSecurityContext, {TextArg(key)});
  return Finish(call);
}

uint32_t SSOAcquireCurrentSecurityContext(const char16_t* name,
                                          const linkedParasList* params,
                                          char16_t** o_key) {
  ActiveCall call(Entry::kSSOAcquireCurrentSecurityContext,
                  {TextArg(name), ChainArg(params), PointerArg(o_key)});
  HandOutText(call, o_key);
  return Finish(call);
}

uint32_t SSOReleaseSecurityContext(const char16_t* key) {
  ActiveCall call(Entry::kSSOReleaseSecurityContext, {TextArg(key)});
  return Finish(call);
}

uint32_t SSOReleaseAllSecurityContexts(void) {
  ActiveCall call(Entry::kSSOReleaseAllSecurityContexts, {});
  return Finish(call);
}

uint32_t SSOReleaseAllProviderSecContexts(const char16_t* provider) {
  ActiveCall call(Entry::kSSOReleaseAllProviderSecContexts,
                  {TextArg(provider)});
  return Finish(call);
}

// The free functions take their memory back first, so that neither a
// scripted throw or error result nor a failure to record the call (out of
// memory) leaks anything.
uint32_t SSOFreeBuffer(unsigned char* bytes) {
  tesmo_script::TakeBackBytes(bytes);
  ActiveCall call(Entry::kSSOFreeBuffer, {PointerArg(bytes)});
  return Finish(call);
}

uint32_t SSOFreeString(char16_t* text) {
  tesmo_script::TakeBackText(text);
  ActiveCall call(Entry::kSSOFreeString, {PointerArg(text)});
  return Finish(call);
}

uint32_t SSOFreeParameters(linkedParasList* params) {
  tesmo_script::TakeBackChain(params);
  ActiveCall call(Entry::kSSOFreeParameters, {PointerArg(params)});
  return Finish(call);
}

uint32_t SSOGetError(uint32_t code, SSOErrorRecord** o_record) {
  ActiveCall call(Entry::kSSOGetError, {NumberArg(code), PointerArg(o_record)});
  // A scripted throw hands nothing out.
  if (call.behaviour().throws == tesmo_script::Throw::kNothing &&
      o_record != nullptr) {
    *o_record = tesmo_script::HandOutErrorRecord(code);
  }
  return Finish(call);
}

uint32_t SSOFreeError(SSOErrorRecord* record) {
  tesmo_script::TakeBackErrorRecord(record);
  ActiveCall call(Entry::kSSOFreeError, {PointerArg(record)});
  return Finish(call);
}

uint32_t SSOGetMessageContent(int32_t code, char16_t** o_text) {
  ActiveCall call(Entry::kSSOGetMessageContent,
                  {NumberArg(code), PointerArg(o_text)});
  HandOutText(call, o_text);
  return Finish(call);
}

}  // extern "C"

// Every definition above has exactly the type the library resolves it as.
#define TESMO_CHECK_SIGNATURE(name, args)                    \
  static_assert(std::is_same_v<decltype(&name), PFN_##name>, \
                #name " does not match its PFN_ type");
TESMO_ENTRY_POINTS(TESMO_CHECK_SIGNATURE)
#undef TESMO_CHECK_SIGNATURE
