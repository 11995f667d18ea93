/*
 * Runs the channel, push and capture logic of the engine. Calls that change its state need a prior
 * initialize, and a push can only be added between joinChannel and leaveChannel. Pushes share one
 * MediaPipeline, which the first push starts and which is given up when Detach finds it without
 * sinks. Timed work (statistics, progress checks, server probes) runs on the worker_ queue, and
 * handler events are posted to the events_ queue instead of being called under mutex_. Joining,
 * leaving and destruction raise generation_, so a tick that carries an older number stops without
 * posting its successor.
 */
#include "platform/rtc/engine.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <random>

#include "platform/os/masked_text.h"
#include "platform/os/messages.h"
#include "platform/rtc/channel_name.h"
#include "platform/rtc/engine_log.h"
#include "platform/rtc/frame_slot.h"
#include "platform/rtc/local_recording.h"
#include "platform/rtc/net_probe.h"
#include "platform/rtc/push_url.h"
#include "platform/rtc/quality.h"
#include "platform/rtc/rtc_errors.h"
#include "platform/rtc/window_capture.h"
#ifdef BRV_RTC_HAVE_DEVICES
#include "platform/rtc/devices/device_interfaces.h"
#endif

namespace brvrtc {

using namespace agora::rtc;

namespace {

constexpr const char* kVersion = "1.2.0";
constexpr int kBuild = 120;
constexpr std::size_t kMaxAppIdBytes = 128;

// Draws from 1 to 0x7FFFFFFF. Zero must not come out: joinChannel takes it as a request for a
// fresh number, and ConfigFromLayout takes it as the local user. The generator is shared by all
// callers, hence the lock.
uid_t FreshUid() {
  static std::mt19937 gen{std::random_device{}()};
  static std::mutex m;
  std::lock_guard lock(m);
  std::uniform_int_distribution<uid_t> d(1, 0x7FFFFFFF);
  return d(gen);
}

// Cuts towards zero: 1999 microseconds give 1.
int Ms(Clock::duration d) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

// The window capture lives on the UI thread.
struct CaptureHolder {
  // Turns null by itself when the capturer is destroyed elsewhere, so the holder never deletes it
  // twice.
  QPointer<WindowCapturer> capturer;
  // A QObject must be deleted on the thread it lives on. From another thread the deletion is
  // handed to that thread's event loop, so the capturer can outlive the holder for a while.
  ~CaptureHolder() {
    if (!capturer) return;
    if (capturer->thread() == QThread::currentThread())
      delete capturer.data();
    else
      capturer->deleteLater();
  }
};

// The slot is shared because the capturer and the pipeline both receive it, and a capturer deleted
// later may outlast the engine's own reference.
RtcEngine::RtcEngine(EngineTimings timings)
    : timings_(timings),
      slot_(std::make_shared<FrameSlot>()),
      worker_(std::make_unique<SerialQueue>("brv-rtc-worker")),
      events_(std::make_unique<SerialQueue>("brv-rtc-events")) {}

// The order matters. Sessions are aborted, then the worker goes so that nothing is posted again,
// then the session threads are joined, then the pipeline stops. events_ goes after them because a
// session that ends during the join can still reach OnFinished, which may emit.
RtcEngine::~RtcEngine() {
  AbortRecordings();
  std::vector<std::shared_ptr<PushEntry>> entries;
  std::shared_ptr<MediaPipeline> pipeline;
  {
    std::lock_guard lock(mutex_);
    // Keeps OnFinished from posting its join job to the worker, which is destroyed a few lines
    // below.
    shuttingDown_ = true;
    ++generation_;
    ++lastmileGeneration_;
    inChannel_ = false;
    entries = entries_;
    for (auto& e : entries) {
      e->silent = true;
      e->session->Abort();
    }
  }
  worker_.reset();  // no more ticks, probes or reaping
  // Joined from the copied list and without mutex_: an ending session calls OnFinished, which
  // takes that lock, so joining under it would deadlock.
  for (auto& e : entries) e->session->Join();
  {
    std::lock_guard lock(mutex_);
    entries_.clear();
    // May already be null, when the last session to finish took the pipeline out through Detach.
    pipeline = std::move(pipeline_);
  }
  if (pipeline) pipeline->Stop();
  events_.reset();
  StopCapture();
}

// f runs later, so it must own what it uses; callers capture strings and numbers by value. The
// handler is read when the event runs, not when it is posted: queued events go to a handler set in
// the meantime, and are dropped when it is null.
template <class F>
void RtcEngine::Emit(F f) {
  events_->Post([this, f = std::move(f)] {
    if (IRtcEngineEventHandler* h = handler_.load()) f(h);
  });
}

void RtcEngine::EmitWarning(int code, const std::string& text) {
  Log()->warn("warning {}: {}", code, text);
  Emit([code, text](IRtcEngineEventHandler* h) { h->onWarning(code, text.c_str()); });
}

// May be called again to change the handler. The identifier is checked for presence and length and
// is not stored; the log gets only its size.
int RtcEngine::initialize(const RtcEngineContext& context) {
  if (!context.appId || !*context.appId || std::strlen(context.appId) > kMaxAppIdBytes)
    return -kErrInvalidArgument;
  RouteFfmpegLog();
  handler_ = context.eventHandler;
  // exchange returns the previous value, so of several calls exactly one sees first as true and
  // starts the device watch once.
  bool first = !initialized_.exchange(true);
  Log()->info("engine {} initialised (identifier of {} bytes){}", kVersion,
              std::strlen(context.appId), first ? "" : " again");
#ifdef BRV_RTC_HAVE_DEVICES
  if (first) rtcdev::StartVideoDeviceWatch(this);
#endif
  return kErrOk;
}

const char* RtcEngine::getVersion(int* build) { return GetRtcSdkVersion(build); }

// Refused inside a channel, unlike setClientRole, so the profile that addPublishStreamUrl checks
// stays the same from join to leave.
int RtcEngine::setChannelProfile(int profile) {
  if (!Initialized()) return -kErrNotInitialized;
  if (profile != kChannelProfileCommunication && profile != kChannelProfileLiveBroadcasting)
    return -kErrInvalidArgument;
  std::lock_guard lock(mutex_);
  if (inChannel_) return -kErrNotReady;
  channelProfile_ = profile;
  return kErrOk;
}

// Allowed during a channel. The role is read when a push is added, so pushes already running are
// not touched by a change.
int RtcEngine::setClientRole(int role) {
  if (!Initialized()) return -kErrNotInitialized;
  if (role != kClientRoleBroadcaster && role != kClientRoleAudience) return -kErrInvalidArgument;
  std::lock_guard lock(mutex_);
  clientRole_ = role;
  return kErrOk;
}

// Joining is local bookkeeping: no server is contacted here, and the success event is queued as
// soon as the state is set. A second join without a leave gets kErrNotReady.
int RtcEngine::joinChannel(const char* token, const char* channelId, const char* info, uid_t uid) {
  if (!Initialized()) return -kErrNotInitialized;
  if (!channelId || !ValidChannelName(channelId)) return -kErrInvalidChannelName;
  std::lock_guard lock(mutex_);
  if (inChannel_) return -kErrNotReady;
  inChannel_ = true;
  channel_ = channelId;
  uid_ = uid != 0 ? uid : FreshUid();
  joinedAt_ = Clock::now();
  // Must come before gen is taken below: ticks left over from an earlier channel then carry an old
  // number and end.
  ++generation_;
  lost_ = false;
  lostServers_.clear();
  servedServers_.clear();
  // The totals start at the configured value, not necessarily at zero; CurrentStats later folds
  // them into 32 bits.
  txBytes_ = rxBytes_ = timings_.byteCountStart;
  lastStats_ = RtcStats{};
  std::string channel = channel_;
  uid_t joined = uid_;
  auto start = joinedAt_;
  Log()->info("join channel {} uid {}", channel, joined);
  Emit([channel, joined, start](IRtcEngineEventHandler* h) {
    // The time is measured when the event runs, so waiting in the event queue counts too.
    h->onJoinChannelSuccess(channel.c_str(), joined, Ms(Clock::now() - start));
  });
  std::uint64_t gen = generation_;
  // Three separate chains start here, and each tick carries the generation of this join. Ticks of
  // a channel that was left find another number.
  worker_->PostAfter(timings_.statsPeriod, [this, gen] { StatsTick(gen); });
  worker_->PostAfter(timings_.progressPeriod, [this, gen] { ProgressTick(gen); });
  worker_->PostAfter(timings_.uplinkPeriod, [this, gen] { UplinkTick(gen); });
  return kErrOk;
}

// Pushes are finished, not aborted, and marked silent so that leaving produces no
// onStreamUnpublished. Supervise covers those that do not end in time. Outside a channel the call
// succeeds without an event.
int RtcEngine::leaveChannel() {
  if (!Initialized()) return -kErrNotInitialized;
  CaptureNow();  // what the window shows now is in the pushes' last frames
  std::lock_guard lock(mutex_);
  if (!inChannel_) return kErrOk;
  for (auto& e : entries_) {
    if (!e->registered) continue;
    e->registered = false;
    e->silent = true;
    e->session->Finish();
    Supervise(e);
  }
  // A push that finished while still registered was kept by the worker job of OnFinished, so it is
  // dropped here. If that job is still waiting, its own copy keeps the entry alive until the join.
  std::erase_if(entries_, [](const auto& e) { return e->finished && !e->registered; });
  EndRecording();
  // Taken while inChannel_ is still true; afterwards the duration would be that of the last tick
  // and the user count 0.
  RtcStats stats = CurrentStats();
  inChannel_ = false;
  ++generation_;
  lost_ = false;
  lostServers_.clear();
  servedServers_.clear();
  Log()->info("leave channel {} after {} s", channel_, stats.duration);
  Emit([stats](IRtcEngineEventHandler* h) { h->onLeaveChannel(stats); });
  return kErrOk;
}

int RtcEngine::startPreview() {
  if (!Initialized()) return -kErrNotInitialized;
  preview_ = true;
  return kErrOk;
}

int RtcEngine::stopPreview() {
  if (!Initialized()) return -kErrNotInitialized;
  preview_ = false;
  return kErrOk;
}

// Also acts on a running encoder, because the pipeline's videoOn input reads this flag whenever it
// is called.
int RtcEngine::enableVideo() {
  if (!Initialized()) return -kErrNotInitialized;
  videoEnabled_ = true;
  return kErrOk;
}

int RtcEngine::disableVideo() {
  if (!Initialized()) return -kErrNotInitialized;
  videoEnabled_ = false;
  return kErrOk;
}

// Picks one of four fixed settings; other numbers give kErrNotSupported. Profile 50 means 1280x720
// at 15 fps and 1130 kbps, and with swap 720x1280. ConfigFromProfile reads the values when a
// pipeline is built, so a running one keeps its own.
int RtcEngine::setVideoProfile(int profile, bool swap) {
  if (!Initialized()) return -kErrNotInitialized;
  struct P {
    int id, w, h, fps, kbps;
  };
  static constexpr P kProfiles[] = {{20, 640, 360, 15, 400},
                                    {30, 640, 480, 15, 500},
                                    {50, 1280, 720, 15, 1130},
                                    {52, 1280, 720, 30, 1710}};
  for (const P& p : kProfiles) {
    if (p.id != profile) continue;
    std::lock_guard lock(mutex_);
    profileWidth_ = swap ? p.h : p.w;
    profileHeight_ = swap ? p.w : p.h;
    profileFps_ = p.fps;
    profileKbps_ = p.kbps;
    return kErrOk;
  }
  return -kErrNotSupported;
}

void RtcEngine::CaptureNow() {
  // The capture belongs to the UI thread; from another thread the next tick does it.
  if (!QCoreApplication::instance() ||
      QThread::currentThread() != QCoreApplication::instance()->thread())
    return;
  if (capture_ && capture_->capturer) capture_->capturer->CaptureNow();
}

// The holder goes first: on the UI thread this deletes the capturer at once, so it cannot refill
// the slot after Clear.
void RtcEngine::StopCapture() {
  capture_.reset();
  slot_->Clear();
}

// On the UI thread the result is that of the start itself. From another thread the start is queued
// and kErrOk only says that the arguments were accepted; a window without a QWidget is then not
// reported to the caller.
int RtcEngine::startScreenCaptureByWindowId(view_t windowId, const Rectangle& region,
                                            const ScreenCaptureParameters& p) {
  if (!Initialized()) return -kErrNotInitialized;
  HWND hwnd = static_cast<HWND>(windowId);
  if (!hwnd || !os::IsWindow(hwnd)) return -kErrInvalidArgument;
  if (p.dimensions.width < 16 || p.dimensions.height < 16 || p.dimensions.width > 3840 ||
      p.dimensions.height > 2160 || p.frameRate < 1 || p.frameRate > 30 || p.bitrate < 0)
    return -kErrInvalidArgument;
  if (region.x < 0 || region.y < 0 || region.width < 0 || region.height < 0)
    return -kErrInvalidArgument;
  if (!QCoreApplication::instance()) return -kErrNotReady;
  QRect rect(region.x, region.y, region.width, region.height);
  // Clears the lowest bit to make both sides even: 1279x719 becomes 1278x718. The minimum of 16 is
  // even, so it is not undercut.
  QSize size(p.dimensions.width & ~1, p.dimensions.height & ~1);
  int fps = p.frameRate;
  auto start = [this, hwnd, rect, size, fps]() -> int {
    auto* widget = qobject_cast<QWidget*>(os::NativeObject(hwnd));
    if (!widget) return -kErrInvalidArgument;
    // The old capture ends only after the widget was found, so a start that fails leaves the
    // running capture alone.
    StopCapture();
    capture_ = std::make_unique<CaptureHolder>();
    // The capturer has no other owner than the holder, which deletes it on StopCapture or on the
    // next start.
    capture_->capturer = new WindowCapturer(widget, rect, size, fps, slot_);
    capture_->capturer->SetLostHandler([this] {
      EmitWarning(kWarnWindowCaptureFailed,
                  "the captured window is gone; the last picture repeats");
    });
    if (slot_->Wanted()) slot_->RequestRefresh();  // the encoder runs: a first picture at once
    Log()->info("capturing window {:#x} at {}x{}, {} fps", IdFromHandle(hwnd), size.width(),
                size.height(), fps);
    return kErrOk;
  };
  if (os::IsUiThread() || QThread::currentThread() == QCoreApplication::instance()->thread())
    return start();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [start] { start(); }, Qt::QueuedConnection);
  return kErrOk;
}

// From a thread other than the UI thread the stop is queued, so the capture may still run for a
// moment after this returns.
int RtcEngine::stopScreenCapture() {
  if (!Initialized()) return -kErrNotInitialized;
  if (QCoreApplication::instance() &&
      QThread::currentThread() != QCoreApplication::instance()->thread()) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [this] { StopCapture(); }, Qt::QueuedConnection);
    return kErrOk;
  }
  StopCapture();
  return kErrOk;
}

int RtcEngine::CaptureRenders() const {
  return capture_ && capture_->capturer ? capture_->capturer->RenderCount() : 0;
}

// A second call while the test is on changes nothing, so there is one chain of ticks. Raising the
// generation here and in disableLastmileTest ends the old chain when the test is switched off and
// on before its next tick.
int RtcEngine::enableLastmileTest() {
  if (!Initialized()) return -kErrNotInitialized;
  std::lock_guard lock(mutex_);
  if (lastmileOn_) return kErrOk;
  lastmileOn_ = true;
  std::uint64_t gen = ++lastmileGeneration_;
  worker_->Post([this, gen] { LastmileTick(gen); });
  return kErrOk;
}

int RtcEngine::disableLastmileTest() {
  if (!Initialized()) return -kErrNotInitialized;
  std::lock_guard lock(mutex_);
  lastmileOn_ = false;
  ++lastmileGeneration_;
  return kErrOk;
}

// Probes the server of the push added last and reports unknown quality while no push has been
// added. The probe runs without mutex_, since it may take up to probeTimeoutMs, so the generation
// is checked again before the result goes out.
void RtcEngine::LastmileTick(std::uint64_t gen) {
  std::pair<std::string, int> server;
  {
    std::lock_guard lock(mutex_);
    if (gen != lastmileGeneration_ || !lastmileOn_) return;
    server = lastServer_;
  }
  int quality = kQualityUnknown;
  if (!server.first.empty()) {
    int connectMs = 0;
    ProbeResult r = ProbeTcp(server.first, server.second, timings_.probeTimeoutMs, &connectMs);
    // An answered probe gives at least mark 1, even if RttMark returns less; a probe without an
    // answer counts as down.
    quality = r == ProbeResult::Answered ? std::max(1, RttMark(connectMs)) : kQualityDown;
  }
  {
    std::lock_guard lock(mutex_);
    if (gen != lastmileGeneration_ || !lastmileOn_) return;
  }
  Emit([quality](IRtcEngineEventHandler* h) { h->onLastmileQuality(quality); });
  worker_->PostAfter(timings_.lastmilePeriod, [this, gen] { LastmileTick(gen); });
}

// Checks everything before storing anything, so a rejected layout leaves the previous one whole.
// The new layout is used when the next pipeline is built with transcoding.
int RtcEngine::setLiveTranscoding(const LiveTranscoding& t) {
  if (!Initialized()) return -kErrNotInitialized;
  if (t.width < 16 || t.height < 16 || t.width > 3840 || t.height > 2160 || t.videoBitrate < 1 ||
      t.videoBitrate > 50000 || t.videoFramerate < 1 || t.videoFramerate > 30 || t.videoGop < 1 ||
      t.videoGop > 1000)
    return -kErrInvalidArgument;
  if (t.videoCodecProfile != 66 && t.videoCodecProfile != 77 && t.videoCodecProfile != 100)
    return -kErrInvalidArgument;
  if (t.audioSampleRate != 32000 && t.audioSampleRate != 44100 && t.audioSampleRate != 48000)
    return -kErrInvalidArgument;
  if (t.audioChannels < 1 || t.audioChannels > 2 || t.audioBitrate < 8 || t.audioBitrate > 320)
    return -kErrInvalidArgument;
  if (t.audioCodecProfile != 0) return -kErrNotSupported;
  // This check and the next one come before the loop, which reads userCount elements through the
  // pointer. With no users a null pointer is allowed and gives an empty list.
  if (t.userCount > 0 && !t.transcodingUsers) return -kErrInvalidArgument;
  if (t.userCount > 17) return -kErrInvalidArgument;
  for (unsigned i = 0; i < t.userCount; ++i) {
    const TranscodingUser& u = t.transcodingUsers[i];
    if (u.width < 0 || u.height < 0 || u.alpha < 0 || u.alpha > 1 || u.zOrder < 0 || u.zOrder > 100)
      return -kErrInvalidArgument;
  }
  std::lock_guard lock(mutex_);
  layout_.t = t;
  layout_.users.assign(t.transcodingUsers, t.transcodingUsers + t.userCount);
  // The users were copied above. These pointers refer to the caller's memory, which may be gone
  // after the call, so none of them is kept.
  layout_.t.transcodingUsers = nullptr;
  layout_.t.transcodingExtraInfo = layout_.t.metadata = nullptr;
  layout_.t.watermark = layout_.t.backgroundImage = nullptr;
  if (pipeline_)
    Log()->info("layout set; the running encoder keeps its settings until it restarts");
  return kErrOk;
}

// Needs mutex_ held. Only users with number 0 or the engine's own uid become places for the local
// picture, and one that is listed twice gets two places.
PipelineConfig RtcEngine::ConfigFromLayout() const {
  PipelineConfig c;
  const LiveTranscoding& t = layout_.t;
  c.video.width = t.width & ~1;
  c.video.height = t.height & ~1;
  c.video.fps = t.videoFramerate;
  c.video.bitrateKbps = t.videoBitrate;
  c.video.gop = t.videoGop;
  c.video.profile = t.videoCodecProfile;
  c.video.threads = DefaultEncoderThreads();
  c.audio.sampleRate = t.audioSampleRate;
  c.audio.channels = t.audioChannels;
  c.audio.bitrateKbps = t.audioBitrate;
  c.backgroundRgb = t.backgroundColor;
  for (const auto& u : layout_.users)
    if (u.uid == 0 || u.uid == uid_)
      c.localPlaces.push_back(LayoutRect{u.x, u.y, u.width, u.height, u.zOrder, u.alpha});
  // Keeps two cases apart: a layout without users leaves the list empty, while one that names only
  // others gets a single place of size zero. With uid 7 and a layout naming only user 5, the
  // result is that one empty place.
  if (!layout_.users.empty() && c.localPlaces.empty())
    c.localPlaces.push_back(LayoutRect{0, 0, 0, 0, 0, 0});  // only others: background
  return c;
}

PipelineConfig RtcEngine::ConfigFromProfile() const {
  PipelineConfig c;
  c.video.width = profileWidth_;
  c.video.height = profileHeight_;
  c.video.fps = profileFps_;
  c.video.bitrateKbps = profileKbps_;
  // Two seconds between key frames: 30 frames at 15 fps, 60 at 30 fps.
  c.video.gop = profileFps_ * 2;
  c.video.threads = DefaultEncoderThreads();
  c.audio = AudioSettings{};
  return c;
}

// Needs mutex_ held. Entries no longer registered are passed over, so an address can be added
// again while its earlier push is still closing.
std::shared_ptr<RtcEngine::PushEntry> RtcEngine::Find(const std::string& url) {
  for (auto& e : entries_)
    if (e->registered && e->url == url) return e;
  return nullptr;
}

// kErrOk means that the session was started; whether the server accepts it arrives later through
// OnPublishResult.
int RtcEngine::addPublishStreamUrl(const char* url, bool transcodingEnabled) {
  if (!Initialized()) return -kErrNotInitialized;
  PushAddress address;
  if (!url || !ParsePushUrl(url, &address)) return -kErrInvalidArgument;
  std::lock_guard lock(mutex_);
  if (!inChannel_) return -kErrNotReady;
  // The role counts only in the live broadcasting profile; in the communication profile an
  // audience member may push too.
  if (channelProfile_ == kChannelProfileLiveBroadcasting && clientRole_ != kClientRoleBroadcaster)
    return -kErrNotReady;
  if (Find(url)) return -kErrAlreadyInUse;
  // The push that starts the pipeline fixes its settings. While it runs, transcodingEnabled of
  // later pushes has no effect.
  if (!pipeline_) {
    PipelineInputs inputs;
    inputs.videoOn = [this] { return videoEnabled_.load() && params_.LocalVideoOn(); };
    inputs.loopbackOn = [this] { return params_.LoopbackRecording(); };
    auto pipeline = std::make_shared<MediaPipeline>(
        transcodingEnabled ? ConfigFromLayout() : ConfigFromProfile(), slot_, std::move(inputs),
        [this](int code, const std::string& text) { EmitWarning(code, text); });
    // The handler is stored in the pipeline itself, so a strong pointer in it would form a cycle
    // and the pipeline would never be freed.
    std::weak_ptr<MediaPipeline> weak = pipeline;
    pipeline->SetFailureHandler([this, weak](const std::string& text) {
      // On the failed encoder thread: the rest happens on the worker.
      worker_->Post([this, weak, text] { OnEncoderFailed(weak.lock(), text); });
    });
    std::string error;
    if (!pipeline->Start(&error)) {
      Log()->error("cannot start the encoder: {}", error);
      return -kErrFailed;
    }
    // Set only after a successful start, so after a failure the next call tries again with a new
    // pipeline.
    pipeline_ = std::move(pipeline);
  } else {
    // A decoder can begin only at a key frame; without the request the new stream would have to
    // wait for the next regular one.
    pipeline_->RequestKeyFrame();
  }
  auto entry = std::make_shared<PushEntry>();
  entry->url = url;
  // The handlers that look up an entry take mutex_, which this call holds, so they wait until it
  // has returned.
  PushSession::Events ev;
  ev.publishResult = [this](PushSession& s, int code) { OnPublishResult(s, code); };
  ev.broken = [this](PushSession& s, const std::string&) { OnBroken(s); };
  ev.warning = [this](PushSession&, int code, const std::string& text) { EmitWarning(code, text); };
  ev.finished = [this](PushSession& s) { OnFinished(s); };
  entry->session =
      std::make_shared<PushSession>(url, address, pipeline_, std::move(ev), timings_.push);
  // Must precede Start: the callbacks find their entry by the session's address in this list and
  // ignore a session that is not in it.
  entries_.push_back(entry);
  pipeline_->AddSink(entry->session);
  lastServer_ = {address.host, address.port};
  Log()->info("add publish url {}", os::MaskedUrl(url));
  entry->session->Start();
  return kErrOk;
}

// The push is asked to finish and the call does not wait for it. onStreamUnpublished is sent once:
// here if the push had already ended, otherwise from OnFinished, or from Supervise if it takes too
// long.
int RtcEngine::removePublishStreamUrl(const char* url) {
  if (!Initialized()) return -kErrNotInitialized;
  if (!url || !*url) return -kErrInvalidArgument;
  CaptureNow();  // what the window shows now is in the push's last frames
  std::lock_guard lock(mutex_);
  auto entry = Find(url);
  if (!entry) return -kErrNoPublishUrl;
  // From here on the address is free for another add, and late results or breaks of this push are
  // ignored.
  entry->registered = false;
  entry->removed = true;
  entry->session->Finish();
  Log()->info("remove publish url {}", os::MaskedUrl(url));
  if (entry->finished) {
    entry->reported = true;
    std::string u = entry->url;
    Emit([u](IRtcEngineEventHandler* h) { h->onStreamUnpublished(u.c_str()); });
    std::erase(entries_, entry);  // its thread was joined when it ended
  } else {
    Supervise(entry);
  }
  return kErrOk;
}

// Bounds the wait for a closing push: with a closeTimeout of 2000 ms the check runs after 3000 ms.
// The job holds the entry, so it stays valid even when it has left entries_ by then.
void RtcEngine::Supervise(const std::shared_ptr<PushEntry>& entry) {
  auto grace = timings_.push.closeTimeout + std::chrono::milliseconds(1000);
  worker_->PostAfter(grace, [this, entry, grace] {
    std::shared_ptr<MediaPipeline> stop;
    {
      std::lock_guard lock(mutex_);
      if (entry->finished || entry->reported) return;
      Log()->error("push {} did not end within {} ms: reported ended, its thread ends later",
                   os::MaskedUrl(entry->url), grace.count());
      // Frees the pipeline from the stuck push, so the encoder can stop without waiting for that
      // thread.
      stop = Detach(*entry->session);
      // Keeps OnFinished from sending the same event when the thread ends after all.
      entry->reported = true;
      if (entry->removed && !entry->silent) {
        std::string url = entry->url;
        Emit([url](IRtcEngineEventHandler* h) { h->onStreamUnpublished(url.c_str()); });
      }
    }
    // Stopped after mutex_ is released, so calls that need the lock do not wait for it.
    if (stop) stop->Stop();
  });
}

// Needs mutex_ held. Returns the pipeline only if it is the current one and this was its last
// sink; the caller must then stop it after unlocking. The move leaves pipeline_ null, so the next
// push builds a new one. A pipeline replaced after a failure gives null, as OnEncoderFailed stops
// it.
std::shared_ptr<MediaPipeline> RtcEngine::Detach(PushSession& s) {
  const auto& p = s.Pipeline();
  if (!p) return nullptr;
  p->RemoveSink(&s);
  if (p == pipeline_ && !p->HasSinks()) return std::move(pipeline_);
  return nullptr;
}

// Runs on the worker with the result of a weak pointer, which is null if the pipeline has gone in
// the meantime. Only sessions fed by this pipeline fail; those on a newer one go on.
void RtcEngine::OnEncoderFailed(const std::shared_ptr<MediaPipeline>& pipeline,
                                const std::string& text) {
  if (!pipeline) return;
  {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_)
      if (e->session->Pipeline() == pipeline) e->session->Fail("the encoder stopped: " + text);
    EndRecording(pipeline.get());
    // The next push starts a new encoder.
    if (pipeline_ == pipeline) pipeline_.reset();
  }
  std::string message = "the encoder stopped: " + text;
  Emit([message](IRtcEngineEventHandler* h) { h->onError(kErrorEncoderFailed, message.c_str()); });
  pipeline->Stop();
}

// A success marks the server as having served this channel. If a later push to it fails by
// timeout, refusal, handshake or network error, that counts as a lost connection and the push
// stays registered. The same failure at a server that never served is reported with its code and
// frees the address.
void RtcEngine::OnPublishResult(PushSession& s, int code) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<PushEntry> entry;
  for (auto& e : entries_)
    if (e->session.get() == &s) entry = e;
  if (!entry || !entry->registered || s.Removing()) return;
  std::string url = entry->url;
  const std::pair<std::string, int> server{s.Address().host, s.Address().port};
  if (code == kPublishOk) {
    servedServers_.insert(server);
  } else if (inChannel_ && servedServers_.count(server) &&
             (code == kPublishTimedOut || code == kPublishConnectionRefused ||
              code == kPublishHandshakeFailed || code == kPublishNetworkError)) {
    // Like a running push that breaks: it stays until the program takes it down after
    // the rejoin.
    LoseConnection(s, url);
    return;
  }
  if (code != kPublishOk) entry->registered = false;  // it may be added again
  Emit([url, code](IRtcEngineEventHandler* h) { h->onStreamPublished(url.c_str(), code); });
}

// A running push that breaks is not reported as a stream error: it goes into the loss and rejoin
// path.
void RtcEngine::OnBroken(PushSession& s) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<PushEntry> entry;
  for (auto& e : entries_)
    if (e->session.get() == &s) entry = e;
  // A push already reported lost (its server took nothing) breaking is the same loss.
  if (!entry || !entry->registered || s.Removing() || !inChannel_ || entry->lost) return;
  LoseConnection(s, entry->url);
}

// Finds pushes whose connection stands while the server takes nothing. The sessions are asked
// without mutex_, on copied pointers, so each condition is checked again before a loss is
// declared. With a lossAfter of 5000 ms, 4999 ms of silence pass and 5000 count as lost.
void RtcEngine::ProgressTick(std::uint64_t gen) {
  std::vector<std::shared_ptr<PushEntry>> running;
  {
    std::lock_guard lock(mutex_);
    if (gen != generation_ || !inChannel_) return;
    for (auto& e : entries_)
      if (e->registered && !e->finished && !e->lost) running.push_back(e);
  }
  for (auto& e : running) {
    const auto silence = e->session->CheckProgress();
    if (silence < timings_.push.lossAfter) continue;
    std::lock_guard lock(mutex_);
    if (gen != generation_ || !inChannel_ || !e->registered || e->session->Removing()) continue;
    Log()->warn("push {}: the server took nothing for {} ms", os::MaskedUrl(e->url),
                silence.count());
    LoseConnection(*e->session, e->url);
  }
  worker_->PostAfter(timings_.progressPeriod, [this, gen] { ProgressTick(gen); });
}

// Needs mutex_ held. Each lost push marks its entry and adds its server, but only the first one
// sends onConnectionLost and starts the probe chain. Two pushes to the same host and port leave
// one server to probe.
void RtcEngine::LoseConnection(PushSession& s, const std::string& url) {
  for (auto& e : entries_)
    if (e->session.get() == &s) e->lost = true;
  lostServers_.insert({s.Address().host, s.Address().port});
  if (lost_) return;  // the same loss: reported once
  lost_ = true;
  lostAt_ = Clock::now();
  Log()->warn("connection lost ({})", os::MaskedUrl(url));
  Emit([](IRtcEngineEventHandler* h) { h->onConnectionLost(); });
  std::uint64_t gen = generation_;
  auto first = timings_.probeFirst;
  worker_->PostAfter(first, [this, gen, first] { Probe(gen, first); });
}

// Tries the lost servers until all of them answer in one round, then reports the rejoin. The
// connections are tried without mutex_, so a leave in the meantime is caught by the second check.
void RtcEngine::Probe(std::uint64_t gen, std::chrono::milliseconds delay) {
  std::set<std::pair<std::string, int>> servers;
  {
    std::lock_guard lock(mutex_);
    if (gen != generation_ || !lost_) return;
    servers = lostServers_;
  }
  auto start = Clock::now();
  bool answered = true;
  for (const auto& [host, port] : servers)
    if (ProbeTcp(host, port, timings_.probeTimeoutMs) != ProbeResult::Answered) answered = false;
  std::lock_guard lock(mutex_);
  if (gen != generation_ || !lost_) return;
  if (answered) {
    lost_ = false;
    lostServers_.clear();
    std::string channel = channel_;
    uid_t uid = uid_;
    // Counted from the first loss, so it covers the whole outage and not just this round.
    int elapsed = Ms(Clock::now() - lostAt_);
    Log()->info("connection back after {} ms: rejoined {}", elapsed, channel);
    Emit([channel, uid, elapsed](IRtcEngineEventHandler* h) {
      h->onRejoinChannelSuccess(channel.c_str(), uid, elapsed);
    });
    return;
  }
  // The delay doubles up to probeMax: 1000 ms with a limit of 5000 gives 2000, 4000, 5000 and
  // stays there. It counts from the start of this round, so after a round of 500 ms a delay of
  // 2000 leaves 1500 to wait.
  auto next = std::min(delay * 2, timings_.probeMax);
  worker_->PostAt(start + next, [this, gen, next] { Probe(gen, next); });
}

// Called by the ending session. The join is left to the worker because a thread cannot join
// itself.
void RtcEngine::OnFinished(PushSession& s) {
  std::shared_ptr<MediaPipeline> stop;
  {
    std::lock_guard lock(mutex_);
    std::shared_ptr<PushEntry> entry;
    for (auto& e : entries_)
      if (e->session.get() == &s) entry = e;
    if (!entry) return;
    entry->finished = true;
    stop = Detach(s);
    if (entry->removed && !entry->silent && !entry->reported) {
      entry->reported = true;
      std::string url = entry->url;
      Emit([url](IRtcEngineEventHandler* h) { h->onStreamUnpublished(url.c_str()); });
    }
    if (!shuttingDown_) {
      worker_->Post([this, entry] {
        entry->session->Join();
        std::lock_guard lock(mutex_);
        // An entry still registered, such as a broken push, stays in the list so that
        // removePublishStreamUrl can find it and report its end.
        if (!entry->registered) std::erase(entries_, entry);
      });
    }
  }
  if (stop) stop->Stop();
}

// Needs mutex_ held. Outside a channel the duration is the one saved by the last tick. A total of
// 4294967301 bytes shows as 5.
RtcStats RtcEngine::CurrentStats() {
  RtcStats s = lastStats_;
  s.duration =
      inChannel_
          ? static_cast<unsigned>(
                std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - joinedAt_).count())
          : s.duration;
  // The totals are kept in 64 bits and wrap in the 32-bit fields (never stick at the top).
  s.txBytes = static_cast<unsigned>(txBytes_ & 0xFFFFFFFFu);
  s.rxBytes = static_cast<unsigned>(rxBytes_ & 0xFFFFFFFFu);
  s.userCount = inChannel_ ? 1 : 0;
  return s;
}

// Works in three steps: copy the running pushes and the pipeline under mutex_, measure them
// without it, then lock again to add up and store. If the channel was left during the measuring,
// the figures are dropped.
void RtcEngine::StatsTick(std::uint64_t gen) {
  std::vector<std::shared_ptr<PushEntry>> running;
  std::shared_ptr<MediaPipeline> pipeline;
  {
    std::lock_guard lock(mutex_);
    if (gen != generation_ || !inChannel_) return;
    for (auto& e : entries_)
      if (e->registered && !e->finished) running.push_back(e);
    pipeline = pipeline_;
  }
  CpuUsage cpu = cpu_.Sample();
  // The nominal period serves until a push supplies its measured length; the last such push sets
  // the value for the rates below.
  double seconds = std::chrono::duration<double>(timings_.statsPeriod).count();
  std::int64_t videoBytes = 0, audioBytes = 0, maxVideoBytes = 0, maxFrames = 0, rx = 0;
  int worstTx = 0, worstRx = 0;
  bool anyPublishing = false;
  std::int64_t dropped = 0;
  int targetKbps = 0, videoTargetKbps = 0;
  {
    std::lock_guard lock(mutex_);
    videoTargetKbps = pipeline ? pipeline->Config().video.bitrateKbps : layout_.t.videoBitrate;
    targetKbps =
        (pipeline ? pipeline->Config().video.bitrateKbps + pipeline->Config().audio.bitrateKbps
                  : layout_.t.videoBitrate + layout_.t.audioBitrate);
  }
  for (auto& e : running) {
    PushPeriod p = e->session->TakePeriod();
    if (p.seconds > 0) seconds = p.seconds;
    // What reached the server: the acknowledged bytes, shared between picture and sound as
    // they were written (what was written when the socket is unknown).
    const std::int64_t written = p.videoBytes + p.audioBytes;
    // With 8000 bytes of picture and 2000 of sound written but 5000 acknowledged, the share is
    // 0.8: 4000 count as picture and 1000 as sound. Half was delivered, so 30 frames count as 15.
    const std::int64_t taken = p.ackedBytes >= 0 ? p.ackedBytes : written;
    // Bytes from an earlier period can be acknowledged when nothing was written in this one; they
    // are then split by the target rates.
    const double share = written > 0      ? static_cast<double>(p.videoBytes) / written
                         : targetKbps > 0 ? static_cast<double>(videoTargetKbps) / targetKbps
                                          : 1.0;
    const auto takenVideo = static_cast<std::int64_t>(static_cast<double>(taken) * share + 0.5);
    const double delivered = written > 0 ? std::min(1.0, static_cast<double>(taken) / written) : 0;
    videoBytes += takenVideo;
    audioBytes += taken - takenVideo;
    // The pushes carry the same encoded picture, so the local video figures take the best push,
    // while the channel totals add them all up.
    maxVideoBytes = std::max(maxVideoBytes, takenVideo);
    maxFrames = std::max(maxFrames, static_cast<std::int64_t>(p.videoFrames * delivered + 0.5));
    dropped += p.droppedPackets;
    if (p.socket.valid) {
      std::lock_guard lock(mutex_);
      // The socket's counter is a running total. After 900, a reading of 1000 adds 100; a lower
      // reading, as from a new socket, adds nothing and becomes the new base.
      if (p.socket.bytesReceived >= e->lastRx)
        rx += static_cast<std::int64_t>(p.socket.bytesReceived - e->lastRx);
      e->lastRx = p.socket.bytesReceived;
    }
    // Sessions not publishing still count in the byte totals above but have no say in the quality
    // marks.
    if (e->session->GetState() != PushSession::State::Publishing) continue;
    anyPublishing = true;
    PushMeasurement m;
    m.rttMs = p.socket.valid ? p.socket.rttMs : -1;
    m.waitingBytes = p.queuedBytes + (p.socket.valid ? p.socket.unsentBytes : 0);
    m.producedBytes = p.producedBytes;
    m.sentBytes = written;
    m.targetKbps = targetKbps;
    QualityPair q = ComputeQuality(m);
    // A rate held down for the uplink is bad news whatever the backlog says now.
    if (UplinkLowered()) q.tx = std::max(q.tx, kLoweredRateMark);
    // A higher mark is worse, so the event shows the worst push.
    worstTx = std::max(worstTx, q.tx);
    worstRx = std::max(worstRx, q.rx);
  }
  PipelineStats ps = pipeline ? pipeline->TakePeriod() : PipelineStats{};
  // Rounds to the nearest whole number: 125000 bytes in 2 seconds give 500. The lower limit on
  // seconds prevents a division by zero.
  auto kbps = [seconds](std::int64_t bytes) {
    return static_cast<int>(static_cast<double>(bytes) * 8.0 / 1000.0 / std::max(0.001, seconds) +
                            0.5);
  };
  RtcStats stats;
  LocalVideoStats video;
  {
    std::lock_guard lock(mutex_);
    if (gen != generation_ || !inChannel_) return;
    txBytes_ += static_cast<std::uint64_t>(videoBytes + audioBytes);
    rxBytes_ += static_cast<std::uint64_t>(rx);
    // The field has 16 bits, so the rate is capped before the cast; 70000 would otherwise turn
    // into 4464.
    lastStats_.txKBitRate =
        static_cast<unsigned short>(std::min(65535, kbps(videoBytes + audioBytes)));
    lastStats_.rxKBitRate = static_cast<unsigned short>(std::min(65535, kbps(rx)));
    lastStats_.txAudioKBitRate = static_cast<unsigned short>(std::min(65535, kbps(audioBytes)));
    lastStats_.txVideoKBitRate = static_cast<unsigned short>(std::min(65535, kbps(videoBytes)));
    lastStats_.cpuAppUsage = cpu.appPercent;
    lastStats_.cpuTotalUsage = cpu.totalPercent;
    lastStats_.memoryAppUsageInKbytes = ResidentKilobytes();
    // Copies lastStats_, so it must follow the assignments above or the event would carry the
    // rates of the previous period.
    stats = CurrentStats();
    lastStats_.duration = stats.duration;
    video.sentBitrate = kbps(maxVideoBytes);
    video.sentFrameRate =
        static_cast<int>(static_cast<double>(maxFrames) / std::max(0.001, seconds) + 0.5);
    video.encoderOutputFrameRate =
        static_cast<int>(static_cast<double>(ps.periodFrames) / std::max(0.001, seconds) + 0.5);
    video.targetBitrate = pipeline ? pipeline->Config().video.bitrateKbps : layout_.t.videoBitrate;
    video.targetFrameRate = pipeline ? pipeline->Config().video.fps : layout_.t.videoFramerate;
    video.droppedFrames = static_cast<int>(ps.periodDropped);
    video.encoderBitrate = pipeline ? pipeline->VideoBitrateKbps() : video.targetBitrate;
    video.bitrateLowered = UplinkLowered();
  }
  Emit([stats](IRtcEngineEventHandler* h) { h->onRtcStats(stats); });
  Emit([video](IRtcEngineEventHandler* h) { h->onLocalVideoStats(video); });
  if (anyPublishing)
    Emit([worstTx, worstRx](IRtcEngineEventHandler* h) {
      h->onNetworkQuality(0, worstTx, worstRx);
    });
  if (ps.periodDropped > 0)
    EmitWarning(kWarnFramesDropped, std::to_string(ps.periodDropped) + " frames dropped");
  if (ps.periodLate > 0)
    EmitWarning(kWarnEncoderBehind,
                std::to_string(ps.periodLate) + " frames took longer than the frame interval");
  (void)dropped;
  // Posted after the work is done, so the real interval is a little longer than statsPeriod.
  worker_->PostAfter(timings_.statsPeriod, [this, gen] { StatsTick(gen); });
}

// The result is set to null before the remaining checks, so a failed call never leaves an old
// pointer behind. In a build without BRV_RTC_HAVE_DEVICES the device managers fall through to
// kErrNotSupported.
int RtcEngine::queryInterface(int iid, void** inter) {
  if (!inter) return -kErrInvalidArgument;
  *inter = nullptr;
  if (!Initialized()) return -kErrNotInitialized;
  switch (iid) {
    // The interface receives a pointer to the engine's own params_, so the engine has to outlive
    // its use.
    case kIidRtcEngineParameter: *inter = MakeParameterInterface(&params_); return kErrOk;
    case kIidLocalRecording: *inter = MakeLocalRecording(this); return kErrOk;
#ifdef BRV_RTC_HAVE_DEVICES
    case kIidAudioDeviceManager:
      *inter = rtcdev::CreateAudioDeviceManager(this);
      return *inter ? kErrOk : -kErrFailed;
    case kIidVideoDeviceManager:
      *inter = rtcdev::CreateVideoDeviceManager(this);
      return *inter ? kErrOk : -kErrFailed;
#endif
    default: return -kErrNotSupported;
  }
}

// Polls every 10 ms until the pushes have finished, no pipeline or recorder is left and both
// queues are idle. A push that ended but is still registered does not count as busy. The state is
// checked at least once, even with a timeout of zero.
bool RtcEngine::WaitIdle(std::chrono::milliseconds timeout) {
  auto end = Clock::now() + timeout;
  for (;;) {
    bool busy = false;
    {
      std::lock_guard lock(mutex_);
      for (auto& e : entries_)
        if (!e->finished) busy = true;
      if (pipeline_ || recorder_ || !closingRecorders_.empty()) busy = true;
    }
    if (!busy && worker_->Idle(std::chrono::milliseconds(0)) && events_->Idle()) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool RtcEngine::Encoding() const {
  std::lock_guard lock(mutex_);
  return pipeline_ != nullptr;
}

void RtcEngine::InjectEncoderFailure(bool video) {
  std::lock_guard lock(mutex_);
  if (pipeline_) pipeline_->InjectFailure(video);
}

// The copied pointer keeps the pipeline alive while its figures are read without mutex_, even if
// the engine drops it meanwhile.
PipelineStats RtcEngine::EncoderStats() const {
  std::shared_ptr<MediaPipeline> p;
  {
    std::lock_guard lock(mutex_);
    p = pipeline_;
  }
  return p ? p->Stats() : PipelineStats{};
}

}  // namespace brvrtc

namespace agora {
namespace rtc {

// Every call returns the same engine, so callers share its state and must not delete it. Its
// creation is thread-safe, as C++ initialises a local static once.
IRtcEngine* CreateRtcEngine() {
  static brvrtc::RtcEngine* engine = new brvrtc::RtcEngine();  // lives until the process ends
  return engine;
}

// Reads constants only, so it works before initialize. build may be null, and the returned text
// stays valid for the life of the process.
const char* GetRtcSdkVersion(int* build) {
  if (build) *build = brvrtc::kBuild;
  return brvrtc::kVersion;
}

}  // namespace rtc
}  // namespace agora
