// rtmps pushes against the RTMP server behind stunnel, with a certificate authority this test
// makes (openssl): a server whose certificate that authority signed for 127.0.0.1 takes the
// push; one signed for another host, a self-signed one, and the good one while the authority
// is not trusted are refused with their own publish code before anything is sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/os/messages.h"
#include "platform/rtc/engine.h"
#include "platform/rtc/rtc_errors.h"
#include "tests/rtc/rtc_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/rtmp_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace {

using namespace agora::rtc;
using rtctest::PumpUntil;

// The authority, and three server certificates: good (the authority's, for 127.0.0.1),
// wrong host (the authority's, for another name) and self-signed (for 127.0.0.1).
class TestAuthority {
 public:
  // Runs the script to its end before returning, so the certificate files are in place once ok()
  // is true.
  TestAuthority() {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes
    // make.sh before bash reads it.
    std::ofstream(dir_.file("make.sh")) << R"(set -e
exec >openssl.log 2>&1
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj '/CN=Brivane test authority'
sign() {
  openssl req -newkey rsa:2048 -nodes -keyout $1.key -out $1.csr -subj "/CN=$2"
  printf 'subjectAltName=%s\n' "$3" > $1.ext
  openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile $1.ext -out $1.pem
}
sign good 127.0.0.1 IP:127.0.0.1
sign wronghost stream.example DNS:stream.example
openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1
echo made
)";
    testsupport::ShellOutput("cd '" + dir_.path() + "' && bash make.sh");
    // The script sends its output to openssl.log and stops at the first failing command (set -e),
    // so its last line, echo made, is reached only when each certificate was made.
    ok_ = testsupport::ReadFile(dir_.file("openssl.log")).find("made") != std::string::npos;
  }
  bool ok() const { return ok_; }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  testsupport::TempDir dir_;
  bool ok_ = false;
};

// Tries one plain TCP connect and closes it again; no TLS handshake is made, so this says nothing
// about the certificate.
bool Listens(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// stunnel on a free loopback port, serving `cert` in front of the RTMP server.
class TlsFront {
 public:
  // `cert` is the base name of a pair in the authority's directory: "good" gives good.pem and
  // good.key. `ca` has to outlive the stunnel process, which is given paths into that directory.
  TlsFront(const TestAuthority& ca, const std::string& cert, int rtmpPort) {
    port_ = testsupport::FreeLoopbackPort();
    const std::string conf = dir_.file("stunnel.conf");
    std::ofstream(conf) << "foreground = yes\npid =\n[rtmps]\naccept = 127.0.0.1:" << port_
                        << "\nconnect = 127.0.0.1:" << rtmpPort
                        << "\ncert = " << ca.file(cert + ".pem")
                        << "\nkey = " << ca.file(cert + ".key") << "\n";
    // make_unique cannot deduce a type from a bare brace list, so the vector and the map are
    // spelled out.
    process_ = std::make_unique<testsupport::ChildProcess>(
        "/usr/bin/stunnel4", std::vector<std::string>{conf}, dir_.path(),
        std::map<std::string, std::string>{}, dir_.file("stunnel.log"));
    // Starting the process does not mean the port is open yet; a push made too early would fail
    // for a reason other than the certificate.
    listening_ = testsupport::WaitFor([&] { return Listens(port_); }, 15000);
  }
  bool ok() const { return listening_; }
  // The host is the literal address because the good certificate's subjectAltName is IP:127.0.0.1.
  std::string Url(const std::string& name) const {
    return "rtmps://127.0.0.1:" + std::to_string(port_) + "/live/" + name;
  }
  std::string Log() const { return testsupport::ReadFile(dir_.file("stunnel.log")); }

 private:
  // Declared before process_, so the directory with the configuration and the log is removed after
  // the process object is gone.
  testsupport::TempDir dir_;
  int port_ = 0;
  std::unique_ptr<testsupport::ChildProcess> process_;
  bool listening_ = false;
};

class TlsPush : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body but not TearDown, which therefore checks engine and
    // window before using them.
    ASSERT_TRUE(ca.ok()) << testsupport::ReadFile(ca.file("openssl.log"));
    ASSERT_TRUE(server.Start());
    engine = std::make_unique<brvrtc::RtcEngine>();
    RtcEngineContext ctx;
    ctx.appId = "tls";
    ctx.eventHandler = &events;
    ASSERT_EQ(engine->initialize(ctx), 0);
    ASSERT_EQ(engine->enableVideo(), 0);
    card = std::make_unique<rtctest::NoiseCard>();
    card->show();
    window = os::RegisterWindow(&target, card.get());
    ScreenCaptureParameters params;
    params.dimensions = {1280, 720};
    params.frameRate = 15;
    ASSERT_EQ(engine->startScreenCaptureByWindowId(window, Rectangle{}, params), 0);
    ASSERT_EQ(engine->joinChannel(nullptr, "tls", nullptr, 7), 0);
    ASSERT_TRUE(PumpUntil([&] { return events.Count("join") == 1; }, 5000));
  }
  void TearDown() override {
    // The environment belongs to the whole process, and a failed ASSERT can leave the loop with
    // the variable still set.
    unsetenv("SSL_CERT_FILE");
    if (engine) {
      engine->leaveChannel();
      EXPECT_TRUE(engine->WaitIdle(std::chrono::seconds(15)));
      engine->stopScreenCapture();
    }
    // card and target are members, so both still exist while the window is unregistered.
    if (window) os::UnregisterWindow(window);
  }
  // The publish outcome of `url`, -1 when none came.
  long long Outcome(const std::string& url) {
    // The wait's result is not needed: after a timeout the second loop finds no event and -1 is
    // returned. Events of earlier pushes stay recorded, so each push needs a URL of its own.
    PumpUntil(
        [&] {
          for (const auto& e : events.Of("published"))
            if (e.text == url) return true;
          return false;
        },
        20000);
    for (const auto& e : events.Of("published"))
      if (e.text == url) return e.a;
    return -1;
  }

  TestAuthority ca;
  testsupport::RtmpServer server{BRV_SOURCE_DIR};
  rtctest::Recorder events;
  std::unique_ptr<rtctest::NoiseCard> card;
  rtctest::NoMessages target;
  HWND window = nullptr;
  // Declared last and so destroyed first, while the event handler it was given a pointer to still
  // exists.
  std::unique_ptr<brvrtc::RtcEngine> engine;
};

struct TlsCase {
  const char* name;
  // Base name of the files make.sh writes: good, wronghost or self.
  const char* cert;
  bool trustAuthority;  // SSL_CERT_FILE names the test's authority
  long long code;
};

TEST_F(TlsPush, CertificateIsCheckedAgainstTheAuthoritiesAndTheHost) {
  // Each refused row differs from the first in one respect: the host name, the issuer, or whether
  // the authority is trusted.
  const TlsCase cases[] = {
      {"a certificate of a trusted authority for the host is taken", "good", true, kPublishOk},
      {"a certificate for another host is refused", "wronghost", true, kPublishCertificateInvalid},
      {"a self-signed certificate is refused", "self", true, kPublishCertificateInvalid},
      {"an authority the system does not trust is refused", "good", false,
       kPublishCertificateInvalid},
  };
  int n = 0;
  for (const TlsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the push starts, since OpenSSL takes its default authorities from this variable;
    // unset, the system's own apply.
    if (c.trustAuthority)
      setenv("SSL_CERT_FILE", ca.file("ca.pem").c_str(), 1);
    else
      unsetenv("SSL_CERT_FILE");
    TlsFront front(ca, c.cert, server.port());
    ASSERT_TRUE(front.ok()) << front.Log();
    const std::string url = front.Url("tls" + std::to_string(++n));
    // 0 only means the request was accepted; the certificate's verdict comes later as a
    // "published" event.
    ASSERT_EQ(engine->addPublishStreamUrl(url.c_str(), false), 0);
    EXPECT_EQ(Outcome(url), c.code) << front.Log();
    engine->removePublishStreamUrl(url.c_str());
    // The row that is taken comes first, so n is 1 and one "unpublished" event ends the wait. For
    // refused rows the condition holds at once. n counts refused rows too, so the order of the
    // rows matters.
    PumpUntil([&] { return events.Count("unpublished") >= n || c.code != kPublishOk; }, 10000);
  }
}

}  // namespace
