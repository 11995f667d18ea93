// PipeWireStream: the video of one PipeWire node, read on a thread of its own (the
// PipeWire loop, "brv-screencast") through the remote a desktop portal opened for us.
// It negotiates 32-bit RGB in shared memory (memfd or mapped memory), keeps only the
// newest buffer and turns it, at most once per period (66 ms: the stage's 15 pictures a
// second), into a picture of the size the screen window draws; that picture is the latest
// one, handed over like the X grabber's.
//
// Threads: construct, Start, SetSize, Latest, SourceSize, Ended and the destructor on any
// one thread (the UI thread); the events are called on the PipeWire thread and must only
// post. The destructor stops and joins the PipeWire thread; no event comes after it.
//
// Ownership: the remote's file descriptor passes to the stream (closed when it ends).
// `ended` comes at most once: the node went away (the shared window closed, the portal
// stopped the cast), the stream failed, or the connection to PipeWire was lost.
#pragma once
#include <QImage>
#include <QSize>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace screencast {

class PipeWireStream {
 public:
  struct Events {
    std::function<void()> picture;                  // a new latest picture
    std::function<void()> format;                   // SourceSize() is known or changed
    std::function<void(const std::string&)> ended;  // why it ended (for the log)
  };

  PipeWireStream(int remoteFd, std::uint32_t node, Events events, int periodMs = 66);
  ~PipeWireStream();
  PipeWireStream(const PipeWireStream&) = delete;
  PipeWireStream& operator=(const PipeWireStream&) = delete;

  // Connects to the node. False, with Error(), when PipeWire cannot be set up; no event
  // comes then.
  bool Start();
  // The size pictures are made at from the next one on (the source's size while empty).
  void SetSize(QSize size);
  // The newest picture (null before the first); taking it does not clear it.
  QImage Latest() const;
  // The shared picture's size in pixels (empty until the format is known).
  QSize SourceSize() const;
  bool Ended() const;
  std::string Error() const;
  // Pictures made so far.
  long long Pictures() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace screencast
