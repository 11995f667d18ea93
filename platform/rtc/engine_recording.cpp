// The engine's local recording: a Recorder on the running encoder, beside the pushes.
#include <algorithm>

#include "platform/rtc/engine.h"
#include "platform/rtc/engine_log.h"
#include "platform/rtc/rtc_errors.h"

namespace brvrtc {

using namespace agora::rtc;

namespace {

constexpr std::chrono::milliseconds kReapEvery{200};

// A thin front on the engine, which it does not own and which must outlive it. A null path becomes
// an empty one, which StartRecording() refuses.
class LocalRecording final : public ILocalRecording {
 public:
  explicit LocalRecording(RtcEngine* engine) : engine_(engine) {}
  void release() override { delete this; }
  int startRecording(const char* path) override {
    return engine_->StartRecording(path ? path : "");
  }
  int stopRecording() override { return engine_->StopRecording(); }
  bool isRecording() override { return engine_->Recording(); }

 private:
  RtcEngine* engine_;
};

}  // namespace

ILocalRecording* MakeLocalRecording(RtcEngine* engine) { return new LocalRecording(engine); }

int RtcEngine::StartRecording(const std::string& path) {
  if (!Initialized()) return -kErrNotInitialized;
  if (path.empty()) return -kErrInvalidArgument;
  std::lock_guard lock(mutex_);
  if (!inChannel_ || !pipeline_) return -kErrNotReady;
  if (recorder_ && recorder_->Ending() != Recorder::End::Failed) return -kErrAlreadyInUse;
  if (recorder_) EndRecording();
  std::weak_ptr<MediaPipeline> weak = pipeline_;
  Recorder::Events ev;
  // The weak pointer lets the recorder ask for a key frame without keeping the encoder alive.
  ev.keyFrame = [weak] {
    if (auto p = weak.lock()) p->RequestKeyFrame();
  };
  ev.dropped = [this](const std::string& text) { EmitWarning(kWarnRecordingDropped, text); };
  ev.failed = [this](const std::string& text) {
    EmitWarning(kWarnRecordingStopped, text);
    // Handed to the worker, so the recorder is not taken down from within its own callback.
    worker_->Post([this] { ReapRecordings(); });
  };
  recorder_ = std::make_shared<Recorder>(path, pipeline_->VideoParameters(),
                                         pipeline_->VideoTimeBase(), pipeline_->AudioParameters(),
                                         pipeline_->AudioTimeBase(), std::move(ev));
  recorderPipeline_ = pipeline_;
  // Started before it becomes a sink, so packets reach a recorder that is already running.
  recorder_->Start();
  pipeline_->AddSink(recorder_);
  Log()->info("record to {}", path);
  return kErrOk;
}

int RtcEngine::StopRecording() {
  if (!Initialized()) return -kErrNotInitialized;
  std::lock_guard lock(mutex_);
  EndRecording();
  return kErrOk;
}

bool RtcEngine::Recording() const {
  std::lock_guard lock(mutex_);
  // A failed recorder stays in recorder_ until it is reaped, so the pointer alone does not tell.
  return recorder_ && recorder_->Ending() != Recorder::End::Failed;
}

// The caller holds mutex_. With `only` set, it ends the recording just when that pipeline feeds
// it, and warns because nobody asked for the end; a failed recorder gets no second warning. The
// recorder leaves recorder_ at once, so a new recording can start while this one is still writing.
void RtcEngine::EndRecording(const MediaPipeline* only) {
  if (!recorder_) return;
  auto pipeline = recorderPipeline_.lock();
  if (only && pipeline.get() != only) return;
  std::shared_ptr<Recorder> recorder = std::move(recorder_);
  recorderPipeline_.reset();
  recorder->Finish();
  if (only && recorder->Ending() != Recorder::End::Failed)
    EmitWarning(kWarnRecordingStopped,
                "the encoder stopped: the recording ended (" + recorder->Path() + ")");
  if (pipeline) {
    pipeline->RemoveSink(recorder.get());
    // The encoder ran on for the recording alone: it stops off the caller's thread.
    if (pipeline == pipeline_ && !pipeline->HasSinks()) {
      pipeline_.reset();
      // The task's copy of the pointer keeps the encoder alive until Stop() has run.
      worker_->Post([pipeline] { pipeline->Stop(); });
    }
  }
  closingRecorders_.push_back(std::move(recorder));
  worker_->PostAfter(kReapEvery, [this] { ReapRecordings(); });
}

void RtcEngine::ReapRecordings() {
  std::vector<std::shared_ptr<Recorder>> ended;
  {
    std::lock_guard lock(mutex_);
    if (recorder_ && recorder_->Ending() == Recorder::End::Failed) EndRecording();
    // `ended` holds a reference past the erase below, so the final release, which may join the
    // thread, comes after mutex_ is free.
    for (auto& r : closingRecorders_)
      if (r->Done()) ended.push_back(r);
    std::erase_if(closingRecorders_, [](const auto& r) { return r->Done(); });
    if (!closingRecorders_.empty()) worker_->PostAfter(kReapEvery, [this] { ReapRecordings(); });
  }
  ended.clear();  // joins threads that have ended
}

// Waits for the files to be closed, unlike EndRecording(). All are told to finish before the first
// join, so they write side by side: two that need 1 s and 2 s take about 2 s, not 3.
void RtcEngine::AbortRecordings() {
  std::vector<std::shared_ptr<Recorder>> all;
  {
    std::lock_guard lock(mutex_);
    if (recorder_) all.push_back(std::move(recorder_));
    for (auto& r : closingRecorders_) all.push_back(std::move(r));
    closingRecorders_.clear();
  }
  // Each closes its file: what is queued is written, then the trailer.
  for (auto& r : all) r->Finish();
  for (auto& r : all) r->Join();
}

}  // namespace brvrtc
