// The settings document "Live.json" in the current directory.
//
// Every caller loads a fresh copy, changes it and saves it whole. Load and Save are
// serialised by one process-wide lock. A save is atomic (temporary file, flush, rename);
// a document that does not parse or cannot be read, or is larger or nested deeper than
// any real one, is moved aside to "Live.json.broken" and the default document is used
// instead. The first save of a process removes the
// temporary files of processes that were killed inside a save.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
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

  static constexpr const char* kFileName = "Live.json";

  // True when arrays and objects in the JSON text `text` nest more than `limit` levels
  // (brackets inside strings do not count).
  static bool NestedDeeperThan(std::string_view text, int limit);

 private:
  CJsonConfig() = default;
  void LoadLocked();
  bool SaveLocked(const nlohmann::json& doc);
  void MoveAside(const char* why);
  void Warn(std::string text);
  void RemoveStaleTemporaries();

  // Protected by mutex_: every field below. It is held for a whole load or save.
  std::mutex mutex_;
  nlohmann::json document_;
  bool staleChecked_ = false;
  std::vector<std::string> warnings_;
  std::function<void(const std::string&)> warningHandler_;
};

// Typed reads that tolerate a missing or mistyped key.
std::string JsonString(const nlohmann::json& doc, const char* object, const char* key,
                       const std::string& fallback = {});
