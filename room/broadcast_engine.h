// What the broadcast controller asks of the RTC engine. The program's implementation is
// CHolderBroadcastEngine (on the process's engine holder); tests use their own and emit
// the engine's events to the controller themselves.
//
// UI thread. The outcomes of Join, AddPush and RemovePush arrive later as events.
#pragma once
#include <string>

#include "platform/os/win_types.h"

class IBroadcastEngine {
 public:
  virtual ~IBroadcastEngine() = default;
  // Starts capturing the stage and the sound the first time the channel is joined.
  virtual void StartCapture() = 0;
  // True when the engine accepted; the outcome is an event (joined, or nothing).
  virtual bool Join(const std::string& channel, unsigned int uid) = 0;
  virtual bool Leave() = 0;
  virtual void SetLocalUid(unsigned int uid) = 0;
  // True when the engine accepted the address (it then reports published or failed).
  virtual bool AddPush(const std::string& url) = 0;
  // True when the engine held the address (it then reports it unpublished).
  virtual bool RemovePush(const std::string& url) = 0;
  virtual void LastmileProbeOff() = 0;
  // The local recording of what is pushed, into `path` (the engine reports its failures
  // as warnings). True when the engine accepted.
  virtual bool StartRecording(const std::string& path) = 0;
  virtual void StopRecording() = 0;
};

// The process's engine, capturing the stage window `stage` (which may be null).
class CHolderBroadcastEngine : public IBroadcastEngine {
 public:
  explicit CHolderBroadcastEngine(HWND stage) : stage_(stage) {}
  void SetStage(HWND stage) { stage_ = stage; }

  void StartCapture() override;
  bool Join(const std::string& channel, unsigned int uid) override;
  bool Leave() override;
  void SetLocalUid(unsigned int uid) override;
  bool AddPush(const std::string& url) override;
  bool RemovePush(const std::string& url) override;
  void LastmileProbeOff() override;
  bool StartRecording(const std::string& path) override;
  void StopRecording() override;

 private:
  HWND stage_;
};
