/*
 * Turns exceptions into result codes and per-thread error records, and serves those records to
 * callers. RecordCurrentFailure sorts the exception in flight by type, and its paths lead through
 * RecordFailure to ThreadErrors::Record. GetErrorRecord looks a record up by result code and gives
 * out a copy, which FreeErrorRecord takes back. The functions that can allocate are noexcept, so
 * those steps sit inside try blocks: an escaping exception would end the process.
 */
#include "plugins/kit/guard.h"

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugins/kit/hand_outs.h"
#include "plugins/kit/interface_text.h"

namespace tesmo_kit {
namespace {

// Every kind except kInvalidArgument falls to not_handed_out, so a kind added later needs its own
// branch here.
const FailureCode& CodeFor(const ProviderCodes& codes, KitError::Kind kind) {
  return kind == KitError::Kind::kInvalidArgument ? codes.invalid_argument
                                                  : codes.not_handed_out;
}

// Records a failure of one argument at most (none when `arg` is empty).
uint32_t RecordFailure(std::u16string_view entry_point, const FailureCode& code,
                       std::u16string_view arg,
                       std::u16string_view details) noexcept {
  // Building the arguments and the ProviderError allocates before the other overload's own try
  // begins.
  try {
    std::vector<std::u16string> args;
    if (!arg.empty()) args.emplace_back(arg);
    return RecordFailure(
        entry_point, ProviderError(code.result, code.msg_code, std::move(args),
                                   std::u16string(details)));
  } catch (...) {
    return code.result;
  }
}

}  // namespace

uint32_t RecordFailure(std::u16string_view entry_point,
                       const ProviderError& error) noexcept {
  try {
    ErrorDescription description = error.description();
    description.details =
        std::u16string(entry_point) + u": " + description.details;
    ThreadErrors::Record(std::move(description));
  } catch (...) {
    // No memory for the record: the result code still says what failed.
  }
  return error.result();
}

uint32_t RecordCurrentFailure(const ProviderCodes& codes,
                              std::u16string_view entry_point) noexcept {
  constexpr std::u16string_view kUnexpected =
      u"an unexpected exception was caught";
  try {
    // Rethrows so that the handlers can sort by type; with no exception in flight this terminates
    // the process. std::bad_alloc must stay ahead of its base std::exception.
    throw;
  } catch (const ProviderError& error) {
    return RecordFailure(entry_point, error);
  } catch (const KitError& error) {
    const FailureCode& code = CodeFor(codes, error.kind());
    // Handlers of the same try do not catch what a sibling handler throws, so this one needs its
    // own.
    try {
      return RecordFailure(
          entry_point, ProviderError(code.result, code.msg_code, error.args(),
                                     error.details()));
    } catch (...) {
      return code.result;
    }
  } catch (const std::bad_alloc&) {
    return RecordFailure(entry_point, codes.out_of_memory, u"",
                         u"out of memory");
  } catch (const std::exception& error) {
    std::u16string what;
    // If widening fails, `what` stays empty and the record simply has no argument.
    try {
      what = Widen(error.what());
    } catch (...) {
    }
    return RecordFailure(entry_point, codes.internal_error, what, kUnexpected);
  } catch (...) {
    return RecordFailure(entry_point, codes.internal_error,
                         u"an unknown exception", kUnexpected);
  }
}

uint32_t GetErrorRecord(const ProviderCodes& codes, uint32_t code,
                        SSOErrorRecord** o_record) noexcept {
  if (o_record == nullptr) return codes.invalid_argument.result;
  *o_record = nullptr;
  try {
    std::optional<ErrorDescription> last = ThreadErrors::Last(code);
    // Assigned only once the copy is complete, so a failure leaves null in *o_record.
    if (last) *o_record = HandOutErrorRecord(code, *last);
    return kSuccess;
  } catch (...) {
    return codes.out_of_memory.result;
  }
}

uint32_t FreeErrorRecord(const ProviderCodes& codes,
                         SSOErrorRecord* record) noexcept {
  try {
    ReleaseErrorRecord(record);
    return kSuccess;
  } catch (const KitError& error) {
    return CodeFor(codes, error.kind()).result;
  } catch (...) {
    return codes.internal_error.result;
  }
}

}  // namespace tesmo_kit
