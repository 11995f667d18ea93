// The settings document "Live.json", where base/file_locations.h puts it.
//
// Every caller loads a fresh copy, changes it and saves it whole. Load and Save are
// serialised by one process-wide lock. A save is atomic (temporary file, flush, rename) and
// leaves the file readable by its user alone (0600); a looser file is tightened when read.
// A link is written through: the file it names is replaced. Only a regular file is read
// (anything else in its place is refused at once, never waited on). A UTF-8 byte-order
// mark, CRLF line ends and UTF-16 with a byte-order mark are read; a value whose text is
// not UTF-8 is dropped alone and named. A document that does not parse or cannot be read,
// or is larger or nested deeper than any real one, is moved aside to "Live.json.broken"
// and the default document is used instead (in a system install the installation's
// Live.json, the administrator's defaults, seeds a missing one). A document that this user
// may not write is left as it is: the program works on a copy in memory and nothing is
// saved in this run. The first save of a process removes the temporary files of processes
// that were killed inside a save.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

class CJsonConfig {
 public:
  static CJsonConfig* GetInstance();
  virtual ~CJsonConfig();

  // Reads the file into the instance and hands the caller its own copy.
  void Load(nlohmann::json& doc);
  // Replaces the file's contents. False when the file could not be written.
  bool Save(const nlohmann::json& doc);
  // Loads, hands the document to `change` and saves the result, all under the lock, so that
  // no other load or save falls in between. False when the file could not be written.
  bool Update(const std::function<void(nlohmann::json&)>& change);

  // The document used when the file is missing, empty or broken.
  static nlohmann::json DefaultDocument();
  // Serialised form: four-space indentation, raw UTF-8, keys in ascending order.
  static std::string Serialise(const nlohmann::json& doc);

  // Warnings (a broken or unreadable file moved aside, a failed save) raised before the
  // log was open; the log set-up takes and writes them, then sets a handler that gets
  // every later warning at once (an empty handler queues them again).
  std::vector<std::string> TakePendingWarnings();
  void SetWarningHandler(std::function<void(const std::string&)> handler);
  // What the speaker must be told about the document (set aside, values dropped, cannot be
  // saved), in Chinese, each text once per process; taken by start-up, which shows them.
  std::vector<std::string> TakeSpeakerNotices();
  // True once the document was found read-only: changes stay in memory for this run.
  bool ReadOnly();

  static constexpr const char* kFileName = "Live.json";

  // `bytes` as UTF-8 JSON text: a UTF-8 byte-order mark removed, UTF-16 with a byte-order
  // mark converted. Unchanged otherwise.
  static std::string AsUtf8Text(std::string bytes);

  // True when arrays and objects in the JSON text `text` nest more than `limit` levels
  // (brackets inside strings do not count).
  static bool NestedDeeperThan(std::string_view text, int limit);

 private:
  CJsonConfig() = default;
  void LoadLocked();
  bool ParseLocked(const std::string& bytes, const std::string& path);
  bool SaveLocked(const nlohmann::json& doc);
  void MoveAside(const std::string& path, const std::string& why);
  void Warn(std::string text);
  void Notice(std::string text);
  void RemoveStaleTemporaries(const std::string& folder);

  // Protected by mutex_: every field below. It is held for a whole load or save.
  std::mutex mutex_;
  nlohmann::json document_;
  bool staleChecked_ = false;
  bool readOnly_ = false;
  std::vector<std::string> warnings_;
  std::vector<std::string> notices_;
  std::vector<std::string> noticesGiven_;
  std::function<void(const std::string&)> warningHandler_;
};

// Typed reads that tolerate a missing or mistyped key.
std::string JsonString(const nlohmann::json& doc, const char* object, const char* key,
                       const std::string& fallback = {});
