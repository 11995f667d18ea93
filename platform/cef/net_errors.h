// The network-error numbering (0 is success, negative numbers are errors) and how a
// failed load of Qt WebEngine is read: Qt 5 only reports that a load failed, while the
// engine's own error page names the error ("ERR_CONNECTION_REFUSED", "HTTP ERROR 404").
#pragma once
#include <string>

namespace brvcef {

inline constexpr int kErrFailed = -2;
inline constexpr int kErrAborted = -3;
inline constexpr int kErrHttpResponseCodeFailure = -379;

// The number of an error name such as "ERR_CONNECTION_REFUSED"; kErrFailed when unknown.
int NetErrorCode(const std::string& name);

struct FailedLoad {
  enum class Kind { Error, Aborted, ServerDocument } kind = Kind::Aborted;
  int code = kErrAborted;
  std::string name;  // "ERR_…"
};

// Reads the text of the document shown after a failed load: the engine's error page names
// the error; an empty document means nothing was shown (aborted); anything else is the
// server's own answer (an error document with content).
FailedLoad ReadFailedLoad(const std::string& documentText);

}  // namespace brvcef
