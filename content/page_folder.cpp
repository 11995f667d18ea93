/*
 * Gives each running instance a page folder of its own and deletes old folders on one background
 * thread. A claim locks a lock file, queues the leftovers of dead instances and then makes the
 * folder; the lock is held until exit, which is how other instances tell that the folder is in
 * use. Renewing a folder renames it aside, queues the old one and makes an empty one in its place.
 * Queue, counters and claims share one mutex, and one condition variable wakes both the thread and
 * those who wait for it.
 */
#include "content/page_folder.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/os/process.h"

namespace content {

namespace fs = std::filesystem;

namespace {

std::string InstanceName() { return std::to_string(::getuid()) + "-" + std::to_string(::getpid()); }

// "<uid>-<pid>" and what follows it in an entry's name: the pid when the entry belongs
// to this user's instances, 0 otherwise.
long OwnerPid(const std::string& entry) {
  // The dash is part of the prefix, so user 100 does not match "1000-5". For user 1000, "1000-42",
  // "1000-42.lock" and "1000-42.old-42-1" all give 42, while "1000-" and "1000-42x" give 0.
  const std::string prefix = std::to_string(::getuid()) + "-";
  if (entry.rfind(prefix, 0) != 0) return 0;
  std::size_t end = prefix.size();
  while (end < entry.size() && entry[end] >= '0' && entry[end] <= '9') ++end;
  if (end == prefix.size()) return 0;
  if (end < entry.size() && entry[end] != '.') return 0;
  return std::strtol(entry.c_str() + prefix.size(), nullptr, 10);
}

// The thread that deletes folders handed to it, and the instance folders to delete at
// exit (with their lock files, held open until then).
class Cleaner {
 public:
  // The claimed folders go through the same queue, and Run returns only once the queue is empty,
  // so the join waits for all deletions. A lock is kept until its folder has been dealt with;
  // otherwise a starting instance would take the folder for a dead one's.
  ~Cleaner() {
    {
      std::unique_lock lock(mutex_);
      for (auto& [base, claim] : claims_) queue_.push_back(claim.folder);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (const std::string& path : queue_) {  // the thread never ran
      std::error_code ec;
      fs::remove_all(path, ec);
    }
    for (auto& [base, claim] : claims_) {
      std::error_code ec;
      fs::remove(claim.lockFile, ec);
      ::close(claim.lockFd);
    }
  }

  void Discard(const std::string& path) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(path);
      ++handed_;
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    changed_.notify_all();
  }

  void Wait() {
    std::unique_lock lock(mutex_);
    // One thread works through the queue in order, so a count is enough: with 5 handed over and 3
    // deleted this waits for the fifth, and a sixth handed over meanwhile does not prolong the
    // wait. With no thread started, nothing was handed over.
    const long target = handed_;
    changed_.wait(lock, [&] { return deleted_ >= target || !thread_.joinable(); });
  }

  bool Claim(const std::string& base, std::string* folder, std::string* error) {
    std::lock_guard lock(claimMutex_);
    {
      // Held just for the lookup: DiscardStale below calls Discard, which takes mutex_ itself and
      // would deadlock.
      std::lock_guard l(mutex_);
      auto it = claims_.find(base);
      // A second claim of the same base has to end here, because flock treats a second open of the
      // lock file as a rival and would refuse it.
      if (it != claims_.end()) {
        *folder = it->second.folder;
        return true;
      }
    }
    std::error_code ec;
    fs::create_directories(base, ec);
    const std::string name = InstanceName();
    Claimed claim;
    claim.folder = base + "/" + name;
    claim.lockFile = claim.folder + ".lock";
    // Close-on-exec keeps a program started from here from inheriting the descriptor and with it
    // the lock, which could then outlive this process. The system frees the lock when the process
    // ends, also after a crash.
    claim.lockFd = ::open(claim.lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (claim.lockFd < 0 || ::flock(claim.lockFd, LOCK_EX | LOCK_NB) != 0) {
      if (claim.lockFd >= 0) ::close(claim.lockFd);
      if (error) *error = claim.lockFile + ": cannot be locked";
      return false;
    }
    // Has to come before mkdir, which fails on a folder that exists, such as one left by a dead
    // instance with this pid.
    DiscardStale(base, name);
    if (::mkdir(claim.folder.c_str(), 0700) != 0) {
      if (error) *error = claim.folder + ": cannot be made";
      ::close(claim.lockFd);
      fs::remove(claim.lockFile, ec);
      return false;
    }
    *folder = claim.folder;
    std::lock_guard l(mutex_);
    claims_[base] = claim;
    return true;
  }

 private:
  struct Claimed {
    std::string folder, lockFile;
    int lockFd = -1;
  };

  // This user's entries of instances that do not run any more (their lock is free), and
  // any entry of this instance's own name (a dead instance had the same process number).
  void DiscardStale(const std::string& base, const std::string& ownName) {
    std::error_code ec;
    // Each pid is tested once per scan. The lock file of a dead pid may be deleted before its
    // folder is reached, and the remembered answer then still holds.
    std::map<long, bool> alive;  // pid -> its lock is held
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string entry = it->path().filename().string();
      const long pid = OwnerPid(entry);
      if (pid == 0 || entry == ownName + ".lock") continue;
      if (pid == static_cast<long>(::getpid())) {
        std::string path = it->path().string();
        if (entry == ownName) {  // renamed first: the new folder gets this name
          std::string aside = path + ".old-stale";
          std::error_code renameEc;
          fs::rename(path, aside, renameEc);
          if (!renameEc) path = aside;
        }
        Discard(path);
        continue;
      }
      auto known = alive.find(pid);
      if (known == alive.end()) {
        const std::string lockFile =
            base + "/" + std::to_string(::getuid()) + "-" + std::to_string(pid) + ".lock";
        // A missing lock file counts as a dead instance.
        bool held = false;
        int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
          held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
          ::close(fd);
        }
        known = alive.emplace(pid, held).first;
      }
      if (known->second) continue;
      if (it->path().extension() == ".lock") {
        std::error_code removeEc;
        fs::remove(it->path(), removeEc);
      } else {
        Discard(it->path().string());
      }
    }
  }

  void Run() {
    pthread_setname_np(pthread_self(), "page-cleaner");
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) return;
      std::string path = queue_.front();
      queue_.pop_front();
      // Deleting runs without the mutex, so Discard and Claim are not held up by a large folder.
      lock.unlock();
      std::error_code ec;
      fs::remove_all(path, ec);  // links are removed, never followed
      lock.lock();
      ++deleted_;
      changed_.notify_all();
    }
  }

  std::mutex claimMutex_;  // one claim at a time
  std::mutex mutex_;       // protects the rest
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  long handed_ = 0, deleted_ = 0;
  bool stopping_ = false;
  std::map<std::string, Claimed> claims_;
  std::thread thread_;
};

Cleaner& TheCleaner() {
  static Cleaner cleaner;
  return cleaner;
}

}  // namespace

std::string DefaultPageFolder() { return os::ExecutableDir() + "/temp_pdfs"; }

std::string UserPageFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && *cache == '/') return std::string(cache) + "/brivane/temp_pdfs";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.cache/brivane/temp_pdfs";
}

bool ClaimInstanceFolder(const std::string& base, std::string* folder, std::string* error) {
  return TheCleaner().Claim(base, folder, error);
}

void DiscardFolder(const std::string& path) { TheCleaner().Discard(path); }

void WaitForCleaner() { TheCleaner().Wait(); }

bool RenewPageFolder(const std::string& folder, std::string* error) {
  std::error_code ec;
  fs::path root(folder);
  // symlink_status does not follow links, so a link to a folder is not renamed; PreparePageFolder
  // refuses it as not a folder.
  fs::file_status status = fs::symlink_status(root, ec);
  if (ec || !fs::exists(status) || !fs::is_directory(status) || fs::is_empty(root, ec))
    return PreparePageFolder(folder, error);
  static std::mutex counterMutex;
  static long counter = 0;
  long n;
  {
    std::lock_guard lock(counterMutex);
    n = ++counter;
  }
  // For an instance folder "1000-42" this gives "1000-42.old-42-1", which OwnerPid still assigns
  // to pid 42, so a later instance can delete it if this one dies first. The counter keeps the
  // names apart within the process.
  const std::string aside = folder + ".old-" + std::to_string(::getpid()) + "-" + std::to_string(n);
  struct stat st {};
  const mode_t mode = ::stat(folder.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  if (::rename(folder.c_str(), aside.c_str()) != 0) return PreparePageFolder(folder, error);
  DiscardFolder(aside);
  if (::mkdir(folder.c_str(), mode) != 0) return PreparePageFolder(folder, error);
  return true;
}

bool PreparePageFolder(const std::string& folder, std::string* error) {
  std::error_code ec;
  fs::path root(folder);
  fs::file_status status = fs::symlink_status(root, ec);
  // A missing path may be reported through ec as well, so both cases lead to creating it.
  if (ec || !fs::exists(status)) {
    ec.clear();
    fs::create_directories(root, ec);
    if (ec) {
      if (error) *error = folder + ": " + ec.message();
      return false;
    }
    return true;
  }
  if (!fs::is_directory(status)) {
    if (error) *error = folder + ": not a folder";
    return false;
  }
  bool ok = true;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    fs::file_status entry = it->symlink_status(typeEc);
    if (typeEc || fs::is_directory(entry)) continue;
    std::error_code removeEc;
    // remove gives false without an error when the file is already gone, which is no failure. The
    // first error is the one reported.
    if (!fs::remove(it->path(), removeEc) && removeEc) {
      if (ok && error) *error = it->path().string() + ": " + removeEc.message();
      ok = false;
    }
  }
  if (ec) {
    if (ok && error) *error = folder + ": " + ec.message();
    ok = false;
  }
  return ok;
}

}  // namespace content
