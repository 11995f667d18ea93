// The uplink's rate control: a few times a second the push with the most waiting tells the
// controller of its encoder what waits and what went; the encoder takes the rate it gives.
#include <algorithm>

#include "platform/rtc/engine.h"
#include "platform/rtc/engine_log.h"
#include "platform/rtc/rtc_errors.h"

namespace brvrtc {

using namespace agora::rtc;

// Under the lock this only picks the encoder and its publishing pushes; the shared pointers keep
// them alive while the rest runs unlocked on the worker thread.
void RtcEngine::UplinkTick(std::uint64_t gen) {
  std::shared_ptr<MediaPipeline> pipeline;
  std::vector<std::shared_ptr<PushSession>> pushes;
  {
    std::lock_guard lock(mutex_);
    // A tick of an earlier generation ends here, before it is posted again, which stops its chain.
    if (gen != generation_ || !inChannel_) return;
    pipeline = pipeline_;
    for (const auto& e : entries_)
      if (e->registered && !e->finished && pipeline && e->session->Pipeline() == pipeline &&
          e->session->GetState() == PushSession::State::Publishing && !e->session->Removing())
        pushes.push_back(e->session);
  }
  // Posted before the early returns below, so the ticks go on while there is no encoder or no
  // publishing push.
  worker_->PostAfter(timings_.uplinkPeriod, [this, gen] { UplinkTick(gen); });
  if (!pipeline) {
    uplink_.reset();
    uplinkPipeline_.reset();
    return;
  }
  // A controller belongs to one encoder: another encoder gets a new one, with its own configured
  // rate as the ceiling.
  if (uplinkPipeline_.lock() != pipeline) {
    const VideoSettings& v = pipeline->Config().video;
    UplinkTuning tuning;
    tuning.maxVideoKbps = v.bitrateKbps;
    tuning.floorVideoKbps = UplinkFloorKbps(v.width, v.height, v.bitrateKbps);
    tuning.audioKbps = pipeline->Config().audio.bitrateKbps;
    uplink_ = std::make_unique<UplinkRateController>(tuning);
    uplinkPipeline_ = pipeline;
    uplinkSession_.reset();
    uplinkToldLowered_ = false;
  }
  std::shared_ptr<PushSession> worst;
  UplinkSample sample;
  sample.seconds = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  for (const auto& p : pushes) {
    const PushBacklog b = p->Backlog();
    const std::int64_t backlog = b.queuedBytes + (b.socket.valid ? b.socket.unsentBytes : 0);
    // The first push is taken even with nothing waiting; after that only a larger backlog wins.
    // With 30,000 bytes queued and 20,000 unsent in the socket, a push counts 50,000 and beats one
    // at 40,000.
    if (worst && backlog <= sample.backlogBytes) continue;
    worst = p;
    sample.backlogBytes = backlog;
    sample.deliveredBytes =
        b.socket.valid ? static_cast<std::int64_t>(b.socket.bytesAcked) : b.writtenBytes;
  }
  if (!worst) return;
  // The byte counts of another push do not continue those of the last one, so the controller
  // starts over.
  if (uplinkSession_.lock() != worst) {
    uplink_->Restart();
    uplinkSession_ = worst;
  }
  const UplinkDecision d = uplink_->OnSample(sample);
  if (d.changed) {
    pipeline->SetVideoBitrate(d.videoKbps);
    Log()->info("uplink: video {} kbps (the uplink carried {} kbps when last short)", d.videoKbps,
                uplink_->CarriedKbps());
  }
  if (d.dropToKey) worst->DropToNextKey();
  // Warns only when the state flips; further rate steps while lowered go to the log alone.
  if (uplink_->Lowered() != uplinkToldLowered_) {
    uplinkToldLowered_ = uplink_->Lowered();
    if (uplinkToldLowered_)
      EmitWarning(kWarnUplinkLowered,
                  "the uplink carries about " + std::to_string(uplink_->CarriedKbps()) +
                      " kbps: video lowered to " + std::to_string(d.videoKbps) + " kbps");
    else
      EmitWarning(kWarnUplinkRestored, "video back at " + std::to_string(d.videoKbps) + " kbps");
  }
}

}  // namespace brvrtc
