#include "base/settings_prepare.h"

#include "base/live_settings.h"

int PrepareSettingsDocument() {
  // A level of another type or out of range is replaced by the default.
  const int level = LiveSettings::Load().logLevel;
  SettingsChange change = SettingsChange::ClearedStream();
  change.logLevel = level;
  LiveSettings::Save(change);
  return level;
}
