// The engine's local recording (queryInterface kIidLocalRecording): the packets the pushes
// send are also written, unchanged, to a fragmented MP4 file (platform/rtc/recorder.h).
//
// Any thread; the outcome of the writing comes later as onWarning with the codes below.
// The caller releases the interface.
#pragma once

namespace agora {
namespace rtc {

inline constexpr int kIidLocalRecording = 4;

// onWarning codes of the recording.
inline constexpr int kWarnRecordingDropped = 1101;  // the disk is too slow: part was dropped
inline constexpr int kWarnRecordingStopped = 1102;  // the file could not be created or written
                                                    // (disk full): the recording ended, what
                                                    // was written stays

class ILocalRecording {
 public:
  virtual void release() = 0;
  // Records from the next key frame into `path` (an existing file is replaced; the folder
  // must exist). 0; -kErrNotReady while no push runs (nothing is encoded);
  // -kErrAlreadyInUse while recording; -kErrInvalidArgument for an empty path. The file
  // is opened on the recorder's thread: a failure is kWarnRecordingStopped.
  virtual int startRecording(const char* path) = 0;
  // Ends the recording cleanly (the rest is written on the recorder's thread); 0, also
  // when nothing was recorded. Leaving the channel ends it too.
  virtual int stopRecording() = 0;
  // A recording was started and has not ended (stopped, or failed).
  virtual bool isRecording() = 0;

 protected:
  virtual ~ILocalRecording() = default;
};

}  // namespace rtc
}  // namespace agora
