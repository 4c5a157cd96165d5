// exception_text.h: the library's exceptions in comparable form, for the
// tests that compare how calls ended.
//
// SSOXn and ManagerXn hold what a caller can read from a CSSOException and a
// SessionManagerException; Thrown gives each as one text ("CSSOException
// result R, code C, args [a, b], details \"d\""), which is also how gtest
// prints them; EndingOf says how a call ended in the same words.
// DescribeError labels any exception by its type and code, for
// the allocation tables ("std::bad_alloc", "SessionManagerException 42502",
// "CSSOException 42500: LoadDLL() failed to load Tesmo.dll").
//
// Thread safety: none needed (plain functions of their arguments).
#ifndef QUON_TESTING_SUPPORT_EXCEPTION_TEXT_H_
#define QUON_TESTING_SUPPORT_EXCEPTION_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "QUONSecurityLite/ErrorCodes.h"
#include "QUONSecurityLite/InterfaceTypes.h"
#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SessionManagerException.h"
#include "QUONSecurityLite/TesmoPlugin.h"
#include "tamlib/exception.h"
#include "tamlib/shared_library.h"
#include "tamlib/strings.h"
#include "testing/support/utf8_text.h"

namespace quon_testing {

// The four things a caller can read from a CSSOException.
struct SSOXn {
  uint32_t result = 0;
  int32_t code = 0;
  std::vector<std::string> args;
  std::string details;
  bool operator==(const SSOXn&) const = default;
};

// The four things a caller can read from a SessionManagerException.
struct ManagerXn {
  int32_t code = 0;
  uint32_t category = 0;
  std::vector<std::string> args;
  std::string details;
  bool operator==(const ManagerXn&) const = default;
};

// What the wrapper throws for a failure it describes by a text of its own.
inline SSOXn TextXn(const std::string& details) {
  return SSOXn{TESMO_RESULT_FIRST_ERROR,
               QuonlibsecurityLite103::kErrorDescribedByText,
               {},
               details};
}

inline SSOXn XnOf(const QuonlibsecurityLite103::CSSOException& e) {
  SSOXn xn{e.m_ulResult, e.m_lErrorCode, {}, Utf8(e.m_ssDetails)};
  for (size_t i = 0; i < e.m_args.GetSize(); ++i) {
    xn.args.push_back(Utf8(e.m_args[i]));
  }
  return xn;
}

inline ManagerXn XnOf(
    const QuonlibsecurityLite103::SessionManagerException& e) {
  ManagerXn xn{e.GetErrorCode(), e.GetErrorCategory(), {}, {}};
  QuonlibsecurityLite103::AnsiStringArray args;
  e.GetErrorArgs(args);
  for (uint64_t i = 0; i < args.GetSize(); ++i) {
    xn.args.push_back(args.GetAt(i).c_str());
  }
  QuonlibsecurityLite103::SmartAnsiString details;
  e.GetErrorDetails(details);
  xn.details = details.c_str();
  return xn;
}

// What `op` throws as a CSSOException; none when it returns.
template <typename Op>
std::optional<SSOXn> SSOXnFrom(Op&& op) {
  try {
    std::forward<Op>(op)();
  } catch (const QuonlibsecurityLite103::CSSOException& e) {
    return XnOf(e);
  }
  return std::nullopt;
}

// What `op` throws as a SessionManagerException; none when it returns.
template <typename Op>
std::optional<ManagerXn> ManagerXnFrom(Op&& op) {
  try {
    std::forward<Op>(op)();
  } catch (const QuonlibsecurityLite103::SessionManagerException& e) {
    return XnOf(e);
  }
  return std::nullopt;
}

namespace exception_text_internal {

inline std::string JoinedArgs(const std::vector<std::string>& args) {
  std::string text = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    text += (i ? ", " : "") + args[i];
  }
  return text + "]";
}

}  // namespace exception_text_internal

inline std::string Thrown(const SSOXn& xn) {
  return "CSSOException result " + std::to_string(xn.result) + ", code " +
         std::to_string(xn.code) + ", args " +
         exception_text_internal::JoinedArgs(xn.args) + ", details \"" +
         xn.details + "\"";
}

inline std::string Thrown(const ManagerXn& xn) {
  return "SessionManagerException code " + std::to_string(xn.code) +
         ", category " + std::to_string(xn.category) + ", args " +
         exception_text_internal::JoinedArgs(xn.args) + ", details \"" +
         xn.details + "\"";
}

inline std::string Thrown(const QuonlibsecurityLite103::CSSOException& e) {
  return Thrown(XnOf(e));
}

inline std::string Thrown(
    const QuonlibsecurityLite103::SessionManagerException& e) {
  return Thrown(XnOf(e));
}

inline void PrintTo(const SSOXn& xn, std::ostream* os) { *os << Thrown(xn); }
inline void PrintTo(const ManagerXn& xn, std::ostream* os) {
  *os << Thrown(xn);
}

// What EndingOf answers for a call that returned.
inline constexpr char kReturned[] = "returned";

// How `call` ended, as one text: kReturned, the Thrown text of one of the
// library's exceptions, or what else came out of it.
inline std::string EndingOf(const std::function<void()>& call) {
  try {
    call();
    return kReturned;
  } catch (const QuonlibsecurityLite103::SessionManagerException& e) {
    return Thrown(e);
  } catch (const QuonlibsecurityLite103::CSSOException& e) {
    return Thrown(e);
  } catch (const std::exception& e) {
    return std::string("foreign std::exception: ") + e.what();
  } catch (...) {
    return "foreign exception";
  }
}

// An exception as a comparable label; "returned" for none. The texts of the
// library's own failures (QUON_ERROR_DESCRIBED_BY_TEXT) are part of the
// label, since they say where the failure lies.
inline std::string DescribeError(const std::exception_ptr& error) {
  if (!error) return "returned";
  const auto labelled = [](const char* type, int32_t code,
                           const std::string& details) {
    std::string label = std::string(type) + " " + std::to_string(code);
    if (code == QuonlibsecurityLite103::kErrorDescribedByText) {
      label += ": " + details;
    }
    return label;
  };
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return "std::bad_alloc";
  } catch (const QuonlibsecurityLite103::SessionManagerException& e) {
    const ManagerXn xn = XnOf(e);
    return labelled("SessionManagerException", xn.code, xn.details);
  } catch (const QuonlibsecurityLite103::CSSOException& e) {
    return labelled("CSSOException", e.m_lErrorCode, Utf8(e.m_ssDetails));
  } catch (const TamLib201::CCodesetException&) {
    return "CCodesetException";
  } catch (const TamLib201::CSharedLibraryException&) {
    return "CSharedLibraryException";
  } catch (const std::exception& e) {
    return std::string("std::exception: ") + e.what();
  } catch (...) {
    return "foreign";
  }
}

}  // namespace quon_testing

#endif  // QUON_TESTING_SUPPORT_EXCEPTION_TEXT_H_
