// Camera lists, the list-index mapping and the plugging watch on a fixture folder: no real
// camera exists here, so the nodes are plain files and a table stands for what each node
// would answer to VIDIOC_QUERYCAP.
#include <linux/videodev2.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/rtc/devices/camera_index.h"
#include "platform/rtc/devices/device_interfaces.h"
#include "platform/rtc/devices/v4l2_devices.h"
#include "platform/rtc/devices/video_device_manager.h"
#include "platform/rtc/devices/video_device_watch.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace rtcdev {
namespace {

// Both masks carry the streaming bit; the capture bit is what makes a node a camera in these
// tests.
constexpr unsigned kCapture = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
constexpr unsigned kMeta = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;

// A folder of node files and the answers of their devices.
class NodeFixture {
 public:
  // The answer is stored before the file appears. A running watch may probe a node as soon as it
  // sees the file, and with the other order it could find no answer and take the camera for
  // something else.
  void Add(const std::string& file, const std::string& card, const std::string& bus,
           unsigned caps) {
    {
      std::lock_guard lock(mutex_);
      answers_[dir_.file(file)] = VideoNodeCaps{card, bus, caps};
    }
    testsupport::WriteFile(dir_.file(file), "");
  }
  // Makes a node without an entry in the table, so the probe has no answer for it.
  void AddFile(const std::string& file) { testsupport::WriteFile(dir_.file(file), ""); }
  // Reverse order of Add: the file goes first, so a node made by Add never sits in the folder
  // without its answer.
  void Remove(const std::string& file) {
    std::filesystem::remove(dir_.file(file));
    std::lock_guard lock(mutex_);
    answers_.erase(dir_.file(file));
  }
  // The returned function keeps a pointer to this fixture, so the fixture must outlive whatever
  // holds the probe. It takes the lock because a watch may call it while the test is changing the
  // table.
  VideoNodeProbe probe() {
    return [this](const std::string& path) -> std::optional<VideoNodeCaps> {
      std::lock_guard lock(mutex_);
      auto it = answers_.find(path);
      if (it == answers_.end()) return std::nullopt;
      return it->second;
    };
  }
  const std::string& dir() const { return dir_.path(); }
  std::string path(const std::string& file) const { return dir_.file(file); }

 private:
  testsupport::TempDir dir_;
  // Guards answers_; the files themselves are written and removed outside the lock.
  std::mutex mutex_;
  std::map<std::string, VideoNodeCaps> answers_;
};

TEST(CameraList, ListsCaptureNodesInNodeOrderWithStableIdentifiers) {
  NodeFixture f;
  // Added first although it must be listed last: order goes by node number, 2 before 10, whereas
  // sorting the names as text would put video10 ahead of video2.
  f.Add("video10", "Desk Cam", "usb-0000:00:14.0-2", kCapture);
  f.Add("video2", "Laptop Cam", "usb-0000:00:14.0-1", kCapture);
  f.Add("video3", "Laptop Cam", "usb-0000:00:14.0-1", kMeta);         // metadata
  f.Add("video4", "Encoder", "platform:enc", V4L2_CAP_VIDEO_OUTPUT);  // output only
  f.Add("video5", "Loopback", "", kCapture);                          // no bus info
  f.Add("video6", "Laptop Cam IR", "usb-0000:00:14.0-1", kCapture);   // same device
  f.AddFile("video7");  // answers nothing: not a V4L2 device
  for (const char* other : {"videoX", "video", "vbi0", "media0"}) f.AddFile(other);

  // Nodes 2, 5, 6 and 10 remain. The identifier is the bus info, or the path when there is none. A
  // second capture node on the same bus gets a suffix: video6 becomes "#2", not "#3", since the
  // metadata node video3 on that bus is not counted.
  auto list = EnumerateVideoDevices(f.dir(), f.probe());
  ASSERT_EQ(list.size(), 4u);
  struct Expected {
    const char* name;
    std::string id;
    int node;
  } expected[] = {
      {"Laptop Cam", "usb-0000:00:14.0-1", 2},
      {"Loopback", f.path("video5"), 5},
      {"Laptop Cam IR", "usb-0000:00:14.0-1#2", 6},
      {"Desk Cam", "usb-0000:00:14.0-2", 10},
  };
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].name, expected[i].name);
    EXPECT_EQ(list[i].id, expected[i].id);
    EXPECT_EQ(list[i].node, expected[i].node);
    EXPECT_EQ(list[i].path, f.path("video" + std::to_string(expected[i].node)));
  }
}

TEST(CameraList, RealProbeFindsNoCameraAmongPlainFilesOrInAMissingFolder) {
  NodeFixture f;
  f.AddFile("video0");
  // A plain file cannot answer the capability query, so the real probe returns no value. A folder
  // that does not exist gives an empty list, just like one without cameras.
  EXPECT_FALSE(ProbeV4l2Node(f.path("video0")).has_value());
  EXPECT_TRUE(EnumerateVideoDevices(f.dir()).empty());
  EXPECT_TRUE(EnumerateVideoDevices(f.path("missing")).empty());
}

TEST(CameraList, ListIndexOpensTheCameraThatWasShownEvenWhenNodesChange) {
  NodeFixture f;
  f.Add("video0", "Cam A", "usb-a", kCapture);
  f.Add("video2", "Cam B", "usb-b", kCapture);

  // After an empty list was shown no index names a camera.
  RememberCameraList({});
  // Two cameras are present, yet index 0 finds none: an index refers to the list last remembered,
  // not to what the folder holds now. That list is shared state outside any manager, which is why
  // the test resets it first.
  auto none = CameraForListIndex(0, f.dir(), f.probe());
  EXPECT_FALSE(none.has_value());

  auto* manager = CreateVideoDeviceManager(nullptr, f.dir(), f.probe());
  // Enumerating also remembers the list, so from here index 0 means usb-a and index 1 means usb-b.
  auto* shown = manager->enumerateVideoDevices();
  ASSERT_EQ(shown->getCount(), 2);

  // Cam A is unplugged and Cam B comes back under another node number.
  f.Remove("video0");
  f.Remove("video2");
  f.Add("video4", "Cam B", "usb-b", kCapture);

  // Index 1 is turned into the remembered identifier usb-b, which is then looked up among the
  // present nodes. It is found at video4, so the result carries node number 4 rather than list
  // position 1.
  auto b = CameraForListIndex(1, f.dir(), f.probe());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->id, "usb-b");
  EXPECT_EQ(b->index, 4);
  EXPECT_EQ(b->path, f.path("video4"));
  // Cam B is now the first camera in the folder, but index 0 still means usb-a. Answering with Cam
  // B would open a camera the user did not pick.
  EXPECT_FALSE(CameraForListIndex(0, f.dir(), f.probe()).has_value()) << "Cam A is gone";
  // With two remembered entries, 2 is one past the end; it and the negative index give no value.
  EXPECT_FALSE(CameraForListIndex(2, f.dir(), f.probe()).has_value());
  EXPECT_FALSE(CameraForListIndex(-1, f.dir(), f.probe()).has_value());
  shown->release();
  manager->release();
}

TEST(CameraManager, CollectionAndDeviceInUse) {
  NodeFixture f;
  f.Add("video0", "Cam A", "usb-a", kCapture);
  f.Add("video1", "Cam B", "usb-b", kCapture);
  auto* manager = CreateVideoDeviceManager(nullptr, f.dir(), f.probe());

  auto* list = manager->enumerateVideoDevices();
  char name[agora::rtc::kMaxDeviceIdLength], id[agora::rtc::kMaxDeviceIdLength];
  ASSERT_EQ(list->getDevice(1, name, id), 0);
  EXPECT_STREQ(name, "Cam B");
  EXPECT_STREQ(id, "usb-b");
  EXPECT_LT(list->getDevice(2, name, id), 0);
  EXPECT_LT(list->getDevice(-1, name, id), 0);
  // The collection is released on its own; the manager goes on working without it.
  list->release();

  // With no choice made, getDevice answers with the first camera present.
  ASSERT_EQ(manager->getDevice(id), 0);
  EXPECT_STREQ(id, "usb-a") << "the first camera until one is chosen";
  // An unknown identifier and a null one are both refused.
  EXPECT_LT(manager->setDevice("usb-x"), 0);
  EXPECT_LT(manager->setDevice(nullptr), 0);
  ASSERT_EQ(manager->setDevice("usb-b"), 0);
  ASSERT_EQ(manager->getDevice(id), 0);
  EXPECT_STREQ(id, "usb-b");

  // No new enumeration is made here: getDevice must notice by itself that the chosen camera has
  // gone and fall back to the first one left.
  f.Remove("video1");
  ASSERT_EQ(manager->getDevice(id), 0);
  EXPECT_STREQ(id, "usb-a") << "the chosen camera is gone";
  f.Remove("video0");
  // With no camera left the call fails, and it also clears the buffer, which still held usb-a from
  // the call before.
  EXPECT_LT(manager->getDevice(id), 0);
  EXPECT_STREQ(id, "");
  // No cameras gives an empty collection, not a null pointer, so it still has to be released.
  list = manager->enumerateVideoDevices();
  EXPECT_EQ(list->getCount(), 0);
  list->release();
  manager->release();
}

// Collects plugging reports.
class Reports {
 public:
  // May be called from the watch while the test reads, hence the lock. Get returns a copy, so
  // callers can compare it without holding the lock.
  void Add(const std::string& id, int state) {
    std::lock_guard lock(mutex_);
    seen_.emplace_back(id, state);
  }
  std::vector<std::pair<std::string, int>> Get() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Waits up to five seconds for at least n reports. Extra ones do not make it fail; they show up
  // when the whole sequence is compared.
  bool WaitCount(size_t n) {
    return testsupport::WaitFor([&] { return Get().size() >= n; }, 5000);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, int>> seen_;
};

TEST(CameraWatch, ReportsUnpluggedAndBackByIdentifier) {
  NodeFixture f;
  f.Add("video0", "Cam A", "usb-a", kCapture);
  Reports reports;
  // The watch uses the fixture's probe and the reports object, so both are declared before it and
  // destroyed after it.
  VideoDeviceWatch watch(f.dir(), f.probe(),
                         [&](const std::string& id, int state) { reports.Add(id, state); });
  // Cameras present at the start are the baseline and are not reported: video0 is missing from the
  // front of the expected sequence.
  ASSERT_TRUE(watch.Start());

  f.Add("video1", "Cam A", "usb-a", kMeta);  // a metadata node is no camera
  f.Add("video2", "Cam B", "usb-b", kCapture);
  // Each change is awaited before the next is made. Removing video0 and adding it again in one go
  // could look like no change at all.
  ASSERT_TRUE(reports.WaitCount(1));
  f.Remove("video0");
  ASSERT_TRUE(reports.WaitCount(2));
  f.Add("video0", "Cam A", "usb-a", kCapture);
  ASSERT_TRUE(reports.WaitCount(3));
  watch.Stop();

  std::vector<std::pair<std::string, int>> expected = {{"usb-b", kDeviceStateActive},
                                                       {"usb-a", kDeviceStateUnplugged},
                                                       {"usb-a", kDeviceStateActive}};
  EXPECT_EQ(reports.Get(), expected);
  // The device list can still be read after Stop: usb-a and usb-b, without the metadata node.
  ASSERT_EQ(watch.Devices().size(), 2u);
}

TEST(CameraWatch, CannotWatchAMissingFolder) {
  NodeFixture f;
  // A null callback is enough here, since the watch never starts and has nothing to report.
  VideoDeviceWatch watch(f.path("missing"), f.probe(), nullptr);
  EXPECT_FALSE(watch.Start());
}

struct DeviceEvents : agora::rtc::IRtcEngineEventHandler {
  void onVideoDeviceStateChanged(const char* id, int type, int state) override {
    // Joins identifier and type into one string, so type 3 for usb-a is recorded as "usb-a/3".
    reports.Add(std::string(id) + "/" + std::to_string(type), state);
  }
  Reports reports;
};

struct Services : agora::rtc::IEngineServices {
  agora::rtc::IRtcEngineEventHandler* eventHandler() override { return handler; }
  agora::rtc::VolumeIndication volumeIndication() override { return {}; }
  agora::rtc::IRtcEngineEventHandler* handler = nullptr;
};

TEST(CameraWatch, ChangesReachTheEngineHandlerAsCaptureDeviceStates) {
  DeviceEvents events;
  Services services;
  // Made while there is no handler. The same function delivers later, so the handler must be
  // looked up at each report rather than once here.
  auto report = ReportToHandler(&services);
  report("usb-a", kDeviceStateUnplugged);  // no handler yet: dropped
  services.handler = &events;
  report("usb-a", kDeviceStateUnplugged);
  report("usb-a", kDeviceStateActive);
  // The report sent without a handler is lost, not queued, which leaves two: unplugged arrives as
  // 8 and active as 1.
  std::vector<std::pair<std::string, int>> expected = {{"usb-a/3", 8}, {"usb-a/3", 1}};
  EXPECT_EQ(events.reports.Get(), expected);
}

}  // namespace
}  // namespace rtcdev
