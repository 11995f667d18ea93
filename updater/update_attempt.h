// The record of one hand-off to the updater, "update.attempt" in the installation folder
// (beside "update.state"). The client writes it before it starts the updater; the updater
// marks it failed with the reason when the new files could not be put in place, and
// removes it when they were. The client's next start reads it: a failed version is not
// handed over again in that start. Written whole (temporary file, flush, rename), readable
// by its user alone (0600) as update.state is; any thread, one writer at a time.
#pragma once
#include <QString>
#include <optional>

namespace parvex {

inline constexpr const char* kAttemptFile = "update.attempt";

struct UpdateAttempt {
  QString version;  // the version handed over; empty when the updater was run by hand
  bool failed = false;
  bool restored = true;  // after a failure: the old installation is whole again
  QString reason;
};

QString AttemptPath(const QString& installDir);
// The record in `installDir`, or nullopt when there is none or it cannot be read.
std::optional<UpdateAttempt> ReadAttempt(const QString& installDir);
bool WriteAttempt(const QString& installDir, const UpdateAttempt& attempt);
// The updater's outcome: a failure is written over the hand-off's record (keeping its
// version), a success removes the record.
bool RecordOutcome(const QString& installDir, bool succeeded, bool restored, const QString& reason);
bool RemoveAttempt(const QString& installDir);

}  // namespace parvex
