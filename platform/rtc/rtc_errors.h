// Result codes of the RTC engine.
//
// Every engine operation returns 0 when it accepted the request and the negated code of
// one of the errors below otherwise (e.g. -7 when the engine is not initialised).
// The publish outcome (onStreamPublished) carries one of the positive publish codes:
// 0 means the server accepted the publish and data flows.
// Warnings (onWarning) carry one of the warning codes, errors (onError) an error code.
#pragma once

namespace agora {
namespace rtc {

// Operation results (returned negated).
enum ErrorCode : int {
  kErrOk = 0,
  kErrFailed = 1,                // general failure (a library refused, a thread did not start)
  kErrInvalidArgument = 2,       // null, empty, too long, out of range, bad address
  kErrNotReady = 3,              // wrong state: not in the channel, already in the channel, ...
  kErrNotSupported = 4,          // a value or interface this engine does not offer
  kErrRefused = 5,               // the request conflicts with one already running
  kErrAlreadyInUse = 6,          // the address is already published
  kErrNotInitialized = 7,        // initialize was not called (or failed)
  kErrInvalidChannelName = 102,  // channel name: 1 to 64 bytes of kChannelNameCharacters
  kErrNoPublishUrl = 103,        // removePublishStreamUrl for an address that was not added
};

// Characters allowed in a channel name (besides ASCII letters and digits).
inline constexpr const char* kChannelNameCharacters = " !#$%&()+-:;<=.>?@[]^_{|}~,";
inline constexpr int kMaxChannelNameBytes = 64;
inline constexpr int kMaxPublishUrlBytes = 1024;

// onStreamPublished codes. A push to a server that took a publish earlier in the same
// channel and now fails with a time-out, refusal, handshake or network error is reported as a
// lost connection instead (onConnectionLost, then onRejoinChannelSuccess once it answers),
// as a running push that breaks is.
enum PublishCode : int {
  kPublishOk = 0,
  kPublishFailed = 1,               // other failure (encoder, muxer, internal)
  kPublishInvalidUrl = 2,           // not rtmp:// or rtmps://, no host, bad port
  kPublishTimedOut = 10,            // no answer within the connect time-out
  kPublishConnectionRefused = 11,   // nothing listens at the address
  kPublishHandshakeFailed = 12,     // the server closed the session before publishing
                                    // (unknown application, handshake error)
  kPublishRejected = 13,            // the server refused the publish; for "already
                                    // publishing" only after 30 s of retries
  kPublishHostNotFound = 14,        // the host name does not resolve
  kPublishNetworkError = 15,        // other socket error while connecting
  kPublishAborted = 16,             // removed or left before the publish completed
  kPublishCertificateInvalid = 17,  // rtmps: the server's certificate is not trusted (system
                                    // store, or SSL_CERT_FILE) or not for the address's host
};

// onError codes.
enum EventErrorCode : int {
  kErrorEncoderFailed = 2001,  // an encoder thread failed: the pushes on it end (published
                               // ones as lost, the others with kPublishFailed)
};

// onWarning codes.
enum WarningCode : int {
  kWarnFramesDropped = 1001,        // captured frames were not encoded in time
  kWarnEncoderBehind = 1002,        // encoding takes longer than the frame interval
  kWarnPushBacklog = 1003,          // a push's send queue overflowed, packets dropped
  kWarnAudioCaptureFailed = 1004,   // no sound server or device: the push sends silence
  kWarnWindowCaptureFailed = 1005,  // the captured window is gone: the last picture repeats
  kWarnPublishRetry = 1006,         // the server still holds the stream name; retrying
  kWarnUplinkLowered = 1007,        // the uplink carries less: the video rate went down
  kWarnUplinkRestored = 1008,       // the video rate is back at the layout's
};

}  // namespace rtc
}  // namespace agora
