// The running instance's mailbox: what a second start hands over arrives whole, once.
#include "platform/os/instance_channel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <future>

#include <gtest/gtest.h>

#include "tests/support/event_pump.h"
#include "tests/support/temp_dir.h"

namespace {

// Send blocks for the answer, which the listener gives from this thread's event loop.
bool SendWhilePumping(const std::string& name, const std::string& message) {
  // The lambda borrows name and message by reference. That holds because sent.get() waits for the
  // thread before this function returns.
  auto sent =
      std::async(std::launch::async, [&] { return os::InstanceChannel::Send(name, message); });
  // A wait of zero only asks whether Send is done; a longer one would stall the event loop that
  // has to produce the answer.
  testsupport::PumpUntil(
      [&] { return sent.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
      10000);
  return sent.get();
}

}  // namespace

TEST(InstanceChannel, AMessageArrivesWholeAndOnlyATakenOneCounts) {
  testsupport::TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  // The environment belongs to the whole process, so the variable is set before the channel is
  // first used and removed at the end of the test.
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  // Called without pumping: nobody listens yet, so there is no answer for this thread to give.
  EXPECT_FALSE(os::InstanceChannel::Send("brv_test_channel", "nobody listens"));

  // Declared before the channel, whose callback refers to it, so it is destroyed after the
  // channel.
  std::vector<std::string> got;
  os::InstanceChannel channel;
  ASSERT_TRUE(channel.Listen("brv_test_channel", [&](const std::string& m) { got.push_back(m); }));
  struct Case {
    const char* name;
    std::string message;
    bool taken;
  };
  // A line end closes a message on the socket, so text containing one cannot travel as a single
  // message. The last case has exactly kMaxMessage bytes and is already refused, so the longest
  // message accepted is shorter than that.
  const Case cases[] = {
      {"a link", "quorvelbrivane://246810/", true},
      {"no argument", "", true},
      {"Chinese text", "直播码", true},
      {"two lines are refused by the sender", "a\nb", false},
      {"longer than any argument", std::string(os::InstanceChannel::kMaxMessage, 'x'), false},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SendWhilePumping("brv_test_channel", c.message), c.taken);
    if (c.taken) expected.push_back(c.message);
  }
  // Comparing the whole list also proves the order, that nothing came twice and that the refused
  // messages left no trace; the empty message counts as an entry of its own.
  EXPECT_EQ(got, expected);

  // A peer that goes away before its line end delivers nothing.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // The zeroed structure supplies the terminating NUL, which the memcpy below does not copy.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = os::InstanceChannel::SocketPath("brv_test_channel");
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::write(fd, "half", 4), 4);
  ::close(fd);
  // That nothing arrives cannot be awaited as a condition, so the loop runs for a fixed while to
  // let the listener notice the closed peer.
  testsupport::Pump(300);
  EXPECT_EQ(got, expected);
  unsetenv("XDG_RUNTIME_DIR");
}
