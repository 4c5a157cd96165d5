// The benchmark plug-in: every entry point answers success at once, so that a
// benchmark through it measures the library's own cost and nothing of a
// provider's.
//
// It still keeps the ownership rules of a real provider: the key that
// SSOAcquireCurrentSecurityContext hands out and the error record of
// SSOGetError are fresh heap blocks, which SSOFreeString and SSOFreeError
// take back. SSOGetError describes any code, so that an error result that a
// benchmark raises itself travels the library's whole error path.
//
// Thread safety: no state; any number of threads may call at once.
#include <cstdlib>
#include <cstring>

#include "QUONSecurityLite/TesmoPlugin.h"

namespace {

// The error it answers when it cannot hand out its key.
constexpr uint32_t kOutOfMemory = TESMO_RESULT_FIRST_ERROR;
constexpr char16_t kKey[] = u"bench-key";
constexpr char16_t kArgument[] = u"bench-argument";
constexpr char16_t kDetails[] = u"bench: the error a benchmark asked for";
constexpr int32_t kMessageCode = 4711;

template <size_t N>
char16_t* Duplicate(const char16_t (&text)[N]) {
  void* block = std::malloc(sizeof text);
  if (block != nullptr) std::memcpy(block, text, sizeof text);
  return static_cast<char16_t*>(block);
}

}  // namespace

extern "C" {

uint32_t SSOInitPackage(void) { return TESMO_RESULT_OK; }
uint32_t SSOTermPackage(void) { return TESMO_RESULT_OK; }
uint32_t SSOInitProvider(const char16_t*, const linkedParasList*) {
  return TESMO_RESULT_OK;
}
uint32_t SSOGetRequiredParameters(const char16_t*, linkedParasList** o_params) {
  if (o_params != nullptr) *o_params = nullptr;
  return TESMO_RESULT_OK;
}
uint32_t SSOStartLogin(const char16_t*, const char16_t*, const char16_t*,
                       const linkedParasList*, char16_t** o_text,
                       unsigned char** o_bytes, uint64_t* o_length) {
  if (o_text != nullptr) *o_text = nullptr;
  if (o_bytes != nullptr) *o_bytes = nullptr;
  if (o_length != nullptr) *o_length = 0;
  return TESMO_RESULT_OK;
}
uint32_t SSOContinueLogin(const char16_t*, const unsigned char*, uint64_t,
                          unsigned char** o_bytes, uint64_t* o_length) {
  if (o_bytes != nullptr) *o_bytes = nullptr;
  if (o_length != nullptr) *o_length = 0;
  return TESMO_RESULT_OK;
}
uint32_t SSOAcceptLogin(const char16_t*, const char16_t*, const unsigned char*,
                        uint64_t, unsigned char** o_bytes, uint64_t* o_length,
                        linkedParasList** o_attributes, char16_t** o_user) {
  if (o_bytes != nullptr) *o_bytes = nullptr;
  if (o_length != nullptr) *o_length = 0;
  if (o_attributes != nullptr) *o_attributes = nullptr;
  if (o_user != nullptr) *o_user = nullptr;
  return TESMO_RESULT_OK;
}
uint32_t SSOImpersonate(const char16_t*) { return TESMO_RESULT_OK; }
uint32_t SSORevert(const char16_t*) { return TESMO_RESULT_OK; }
uint32_t SSOAssociateSecurityContext(const char16_t*, const char16_t*) {
  return TESMO_RESULT_OK;
}
uint32_t SSOLookupSecurityContext(const char16_t*) { return TESMO_RESULT_OK; }
uint32_t SSOAcquireCurrentSecurityContext(const char16_t*,
                                          const linkedParasList*,
                                          char16_t** o_key) {
  if (o_key == nullptr) return TESMO_RESULT_OK;
  *o_key = Duplicate(kKey);
  return *o_key != nullptr ? TESMO_RESULT_OK : kOutOfMemory;
}
uint32_t SSOReleaseSecurityContext(const char16_t*) { return TESMO_RESULT_OK; }
uint32_t SSOReleaseAllSecurityContexts(void) { return TESMO_RESULT_OK; }
uint32_t SSOReleaseAllProviderSecContexts(const char16_t*) {
  return TESMO_RESULT_OK;
}
uint32_t SSOFreeBuffer(unsigned char* bytes) {
  std::free(bytes);
  return TESMO_RESULT_OK;
}
uint32_t SSOFreeString(char16_t* text) {
  std::free(text);
  return TESMO_RESULT_OK;
}
uint32_t SSOFreeParameters(linkedParasList* params) {
  // This plug-in hands out no chains; one from elsewhere is not its to free.
  (void)params;
  return TESMO_RESULT_OK;
}

// One record with one argument and a details text, each a block of its own.
uint32_t SSOGetError(uint32_t code, SSOErrorRecord** o_record) {
  if (o_record == nullptr) return TESMO_RESULT_OK;
  *o_record = nullptr;
  auto* record =
      static_cast<SSOErrorRecord*>(std::calloc(1, sizeof(SSOErrorRecord)));
  auto* arg = static_cast<SSOErrorArg*>(std::calloc(1, sizeof(SSOErrorArg)));
  char16_t* argText = Duplicate(kArgument);
  char16_t* details = Duplicate(kDetails);
  if (record == nullptr || arg == nullptr || argText == nullptr ||
      details == nullptr) {
    std::free(record);
    std::free(arg);
    std::free(argText);
    std::free(details);
    return TESMO_RESULT_OK;
  }
  arg->pszText = argText;
  record->errCode = code;
  record->msgCode = kMessageCode;
  record->pArgs = arg;
  record->pszDetails = details;
  *o_record = record;
  return TESMO_RESULT_OK;
}

uint32_t SSOFreeError(SSOErrorRecord* record) {
  if (record == nullptr) return TESMO_RESULT_OK;
  for (SSOErrorArg* arg = record->pArgs; arg != nullptr;) {
    SSOErrorArg* next = arg->pNext;
    std::free(arg->pszText);
    std::free(arg);
    arg = next;
  }
  std::free(record->pszDetails);
  std::free(record);
  return TESMO_RESULT_OK;
}

uint32_t SSOGetMessageContent(int32_t, char16_t** o_text) {
  if (o_text != nullptr) *o_text = nullptr;
  return TESMO_RESULT_OK;
}

}  // extern "C"
