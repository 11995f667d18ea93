// The running instance's mailbox: a Unix socket beside the single-instance lock (a folder
// only this user can enter, NamedMutex::LockFolder). The instance that holds the lock
// listens; a second start hands it one line (its first argument) and ends.
//
// Listen and the messages are on the thread that runs the Qt event loop (the UI thread);
// nothing there blocks: the socket is read as it becomes ready, at most kMaxMessage bytes.
// Send is for any thread and blocks for at most about two seconds.
#pragma once
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace os {

class InstanceChannel : public QObject {
 public:
  static constexpr std::size_t kMaxMessage = 4096;

  // The socket "<name>-<uid>.sock" in the lock folder; empty when there is none.
  static std::string SocketPath(const std::string& name);
  // Hands `message` (no line ends) to the instance listening on `name`. True when it took it.
  static bool Send(const std::string& name, const std::string& message);

  InstanceChannel();
  ~InstanceChannel() override;
  // Listens on `name`, replacing a socket a dead instance left: call only while holding the
  // single-instance lock. False when the socket cannot be made.
  bool Listen(const std::string& name, std::function<void(const std::string&)> onMessage);

 private:
  struct Peer;
  void Accept();
  void Read(Peer* peer);

  int fd_ = -1;
  std::string path_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void(const std::string&)> onMessage_;
  std::vector<std::unique_ptr<Peer>> peers_;
};

}  // namespace os
