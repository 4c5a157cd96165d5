// login_fuzzer.cpp: libFuzzer target for the reference provider, driven
// through its C entry points as a caller drives the plug-in. Each input
// starts a package, configures a client and a server provider (the server
// possibly from a chain the input spells), runs one login in which one
// message is changed, and terminates the package.
//
// Input: byte 0 holds, in bits 0-1, which message is changed (hello,
// challenge, client proof, server proof) and, in bit 2, whether the server's
// chain follows; without it the server has a fixed configuration that
// accepts the client. The chain is a node count (at most kMaxNodes), then per
// node an attribute byte, the name and the value, each text a length byte
// (kNullText for a null pointer) and that many UTF-16 units of two bytes,
// low byte first. The rest is XORed onto the message, and appended past its
// end or cutting it short; nothing left changes nothing.
//
// It checks what callers rely on: a failure clears every out-argument and
// leaves a record of its own, a refused chain's record shows no key, a
// changed message never completes a login nor authenticates anyone before
// the server's verdict, an unchanged login with the fixed configuration
// completes, and every hand-out goes back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/reference/reference_provider.h"

namespace tesmo_reference {
namespace {

constexpr char16_t kClient[] = u"client";
constexpr char16_t kServer[] = u"server";
constexpr char16_t kServerName[] = u"srv";
constexpr char16_t kUser[] = u"alice";
// Alice's key, and the server's key derived from it for kServerName.
constexpr char16_t kUserKey[] =
    u"9464874d3e133fcce7b2f4111d91f61d159a533d6519a50490296b5162a37c96";
constexpr char16_t kServerKey[] =
    u"3467883a5df11a50f6962e35cd940e1650be57d9a6b44fc7f9a14677debc0e8f";

constexpr size_t kMaxNodes = 16;
constexpr uint8_t kNullText = 0xFF;
constexpr uint8_t kChangedStepBits = 0x03;
constexpr uint8_t kChainFollowsBit = 0x04;
constexpr int kSteps = 4;

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "login fuzzer: check failed: %s\n", what);
  std::abort();
}

class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  std::optional<uint8_t> Byte() {
    if (size_ == 0) return std::nullopt;
    --size_;
    return *data_++;
  }

  // nullopt for a null text and when the input ends.
  std::optional<std::u16string> Text() {
    const std::optional<uint8_t> length = Byte();
    if (!length || *length == kNullText) return std::nullopt;
    std::u16string text;
    for (uint8_t i = 0; i < *length && size_ >= 2; ++i) {
      text.push_back(static_cast<char16_t>(data_[0] | data_[1] << 8));
      data_ += 2;
      size_ -= 2;
    }
    return text;
  }

  std::vector<uint8_t> Rest() const { return {data_, data_ + size_}; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// A chain that the input spells, with the null texts it asks for.
class FuzzedChain {
 public:
  explicit FuzzedChain(InputReader& input) {
    const size_t count = input.Byte().value_or(0) % (kMaxNodes + 1);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t attribute = input.Byte().value_or(0);
      texts_.push_back({input.Text(), input.Text(), attribute});
    }
    nodes_.resize(texts_.size());
    for (size_t i = 0; i < nodes_.size(); ++i) {
      nodes_[i].name = texts_[i].name ? texts_[i].name->data() : nullptr;
      nodes_[i].value = texts_[i].value ? texts_[i].value->data() : nullptr;
      nodes_[i].attribute = texts_[i].attribute;
      nodes_[i].next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
    }
  }

  const linkedParasList* get() const {
    return nodes_.empty() ? nullptr : nodes_.data();
  }

  // Whether `text` shows the value of a key in the chain. A value that some
  // node's name holds as well is shown by naming that parameter, which is
  // allowed; short values turn up by chance.
  bool ShowsAKey(std::u16string_view text) const {
    for (const Texts& node : texts_) {
      if (IsKey(node) && node.value->size() >= 8 &&
          text.find(*node.value) != std::u16string_view::npos &&
          !InSomeName(*node.value))
        return true;
    }
    return false;
  }

 private:
  struct Texts {
    std::optional<std::u16string> name;
    std::optional<std::u16string> value;
    uint8_t attribute;
  };

  static bool IsKey(const Texts& node) {
    return node.name && node.value &&
           (node.name->starts_with(u"" TESMO_REF_PARAM_SECRET_PREFIX) ||
            node.name->starts_with(u"" TESMO_REF_PARAM_SERVER_KEY_PREFIX));
  }

  bool InSomeName(std::u16string_view value) const {
    for (const Texts& node : texts_)
      if (node.name && node.name->find(value) != std::u16string::npos)
        return true;
    return false;
  }
  std::vector<Texts> texts_;
  std::vector<linkedParasList> nodes_;
};

// The record a failure of `entry_point` with `result` left on this thread
// must exist and say so; `check_texts` sees each of its texts.
template <typename CheckTexts>
void CheckRecord(uint32_t result, std::u16string_view entry_point,
                 CheckTexts check_texts) {
  SSOErrorRecord* record = nullptr;
  Check(SSOGetError(result, &record) == 0 && record != nullptr,
        "a failure leaves a record");
  Check(record->errCode == result, "the record has the result code");
  Check(record->msgCode == kTesmoRefMsgBase + static_cast<int32_t>(result),
        "the record has the message code of the result");
  const std::u16string_view details =
      record->pszDetails != nullptr ? record->pszDetails : u"";
  Check(details.starts_with(entry_point), "the details name the entry point");
  check_texts(details);
  for (const SSOErrorArg* arg = record->pArgs; arg != nullptr; arg = arg->pNext)
    check_texts(arg->pszText);
  Check(SSOFreeError(record) == 0, "a record goes back");
}

void CheckFailure(uint32_t result, std::u16string_view entry_point) {
  CheckRecord(result, entry_point, [](std::u16string_view) {});
}

uint32_t ConfigureFixed(const char16_t* provider, const char16_t* key_name,
                        const char16_t* key) {
  std::u16string name = std::u16string(key_name) + kUser;
  std::u16string value = key;
  const linkedParasList node{name.data(), kTesmoRefParamSecret, value.data(),
                             nullptr};
  return SSOInitProvider(provider, &node);
}

std::vector<uint8_t> TakeBuffer(unsigned char* bytes, uint64_t length) {
  std::vector<uint8_t> copy;
  if (bytes != nullptr) copy.assign(bytes, bytes + length);
  Check(SSOFreeBuffer(bytes) == 0, "a buffer goes back");
  return copy;
}

std::vector<uint8_t> Changed(const std::vector<uint8_t>& genuine,
                             const std::vector<uint8_t>& mask) {
  if (mask.empty()) return genuine;
  std::vector<uint8_t> out = mask;
  for (size_t i = 0; i < out.size() && i < genuine.size(); ++i)
    out[i] ^= genuine[i];
  return out;
}

struct LoginResult {
  bool authenticated = false;
  bool completed = false;
};

// One login step at the server; `message` becomes its reply.
uint32_t ServerStep(std::vector<uint8_t>& message, LoginResult& result) {
  unsigned char* bytes = nullptr;
  uint64_t length = 0;
  linkedParasList* attributes = nullptr;
  char16_t* user = nullptr;
  const uint32_t code =
      SSOAcceptLogin(kServer, kServerName, message.data(), message.size(),
                     &bytes, &length, &attributes, &user);
  if (code != 0) {
    Check(bytes == nullptr && length == 0 && attributes == nullptr &&
              user == nullptr,
          "a refused AcceptLogin hands out nothing");
    CheckFailure(code, u"SSOAcceptLogin");
  }
  if (user != nullptr) {
    Check(std::u16string_view(user) == kUser, "only alice logs in");
    result.authenticated = true;
  }
  Check(SSOFreeString(user) == 0, "a user name goes back");
  Check(SSOFreeParameters(attributes) == 0, "attributes go back");
  message = TakeBuffer(bytes, length);
  return code;
}

// One login step at the client; `message` becomes its reply.
uint32_t ClientStep(std::vector<uint8_t>& message, LoginResult& result) {
  unsigned char* bytes = nullptr;
  uint64_t length = 0;
  const uint32_t code = SSOContinueLogin(kClient, message.data(),
                                         message.size(), &bytes, &length);
  if (code != 0) {
    Check(bytes == nullptr && length == 0,
          "a refused ContinueLogin hands out nothing");
    CheckFailure(code, u"SSOContinueLogin");
  } else if (bytes == nullptr) {
    result.completed = true;
  }
  message = TakeBuffer(bytes, length);
  return code;
}

// The login with message `changed_step` replaced by Changed(.., mask).
LoginResult RunLogin(int changed_step, const std::vector<uint8_t>& mask,
                     bool& changed) {
  LoginResult result;
  unsigned char* bytes = nullptr;
  uint64_t length = 0;
  if (SSOStartLogin(kClient, kUser, kServerName, nullptr, nullptr, &bytes,
                    &length) != 0)
    return result;
  std::vector<uint8_t> message = TakeBuffer(bytes, length);
  for (int step = 0; step < kSteps; ++step) {
    if (step == changed_step) {
      std::vector<uint8_t> replaced = Changed(message, mask);
      changed = replaced != message;
      message = std::move(replaced);
    }
    const uint32_t code = step % 2 == 0 ? ServerStep(message, result)
                                        : ClientStep(message, result);
    if (code != 0) break;
  }
  return result;
}

void FuzzOne(const uint8_t* data, size_t size) {
  InputReader input(data, size);
  const uint8_t flags = input.Byte().value_or(0);
  const int changed_step = flags & kChangedStepBits;
  const bool fuzzed_chain = (flags & kChainFollowsBit) != 0;

  Check(SSOInitPackage() == 0, "the package starts");
  Check(
      ConfigureFixed(kClient, u"" TESMO_REF_PARAM_SECRET_PREFIX, kUserKey) == 0,
      "the client's configuration is accepted");
  if (fuzzed_chain) {
    const FuzzedChain chain(input);
    const uint32_t code = SSOInitProvider(kServer, chain.get());
    if (code != 0) {
      CheckRecord(code, u"SSOInitProvider", [&](std::u16string_view text) {
        Check(!chain.ShowsAKey(text), "no record shows a key");
      });
    }
  } else {
    Check(ConfigureFixed(kServer, u"" TESMO_REF_PARAM_SERVER_KEY_PREFIX,
                         kServerKey) == 0,
          "the server's configuration is accepted");
  }

  bool changed = false;
  const LoginResult result = RunLogin(changed_step, input.Rest(), changed);
  if (changed) {
    Check(!result.completed, "no changed message completes a login");
    if (changed_step < kSteps - 1)
      Check(!result.authenticated,
            "no changed message before the server's verdict logs anyone in");
  } else if (!fuzzed_chain) {
    Check(result.completed && result.authenticated,
          "an unchanged login completes");
  }
  Check(SSOTermPackage() == 0, "the package terminates");
}

}  // namespace
}  // namespace tesmo_reference

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tesmo_reference::FuzzOne(data, size);
  return 0;
}
