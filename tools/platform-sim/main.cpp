// platform-sim: a local platform server for development, the demo and tests.
//
//   platform-sim --port N --fixture FILE.json [--rtmp-base rtmp://127.0.0.1:1935/live]
//                [--request-log FILE.jsonl] [--updates DIR] [--exit-with-parent]
//
// --exit-with-parent (for test helpers): the simulator ends when the process that
// started it ends, so a crashed test leaves no server behind.
// Binds 127.0.0.1 only; --port 0 picks a free port. Prints "listening on
// 127.0.0.1:PORT" once it accepts connections. SIGTERM or SIGINT end it.
#include <httplib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tools/platform-sim/answer_writer.h"
#include "tools/platform-sim/api_routes.h"
#include "tools/platform-sim/comment_page.h"
#include "tools/platform-sim/fixture.h"
#include "tools/platform-sim/platform_state.h"
#include "tools/platform-sim/request_log.h"
#include "tools/platform-sim/update_routes.h"

namespace {

// A port of -1 means "not given", since 0 is a valid request for a free port.
struct Options {
  int port = -1;
  std::string fixture;
  std::string rtmpBase = "rtmp://127.0.0.1:1935/live";
  std::string requestLog;
  std::string updates;
  bool exitWithParent = false;
};

// Returns the exit code 2, so main can report a problem and end in one statement. Failures to open
// the log or bind the port go through here as well.
int Usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "platform-sim: " << problem << "\n";
  std::cerr
      << "usage: platform-sim --port N --fixture FILE.json [--rtmp-base URL]\n"
         "                    [--request-log FILE.jsonl] [--updates DIR] [--exit-with-parent]\n";
  return 2;
}

// Options may come in any order, and a repeated one keeps its last value. On failure problem holds
// the reason, and o may be partly filled.
bool ParseArgs(int argc, char** argv, Options& o, std::string& problem) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Handled before the check for a following argument, because this option takes no value and
    // may stand last.
    if (a == "--exit-with-parent") {
      o.exitWithParent = true;
      continue;
    }
    if (i + 1 >= argc) {
      problem = "missing value after " + a;
      return false;
    }
    std::string v = argv[++i];
    if (a == "--port") {
      char* end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      // The test of *end refuses text such as "80x". An empty value needs its own test, since
      // strtol then stops at the terminator as if all had been read. A number too big for long
      // comes back as the largest long and fails the range check.
      if (v.empty() || *end != '\0' || p < 0 || p > 65535) {
        problem = "bad port " + v;
        return false;
      }
      o.port = static_cast<int>(p);
    } else if (a == "--fixture") {
      o.fixture = v;
    } else if (a == "--rtmp-base") {
      o.rtmpBase = v;
    } else if (a == "--request-log") {
      o.requestLog = v;
    } else if (a == "--updates") {
      o.updates = v;
    } else {
      problem = "unknown option " + a;
      return false;
    }
  }
  if (o.port < 0 || o.fixture.empty()) {
    problem = "--port and --fixture are required";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string problem;
  if (!ParseArgs(argc, argv, o, problem)) return Usage(problem);
  auto fixture = sim::LoadFixture(o.fixture, problem);
  if (!fixture) return Usage(problem);

  if (o.exitWithParent) {
    // The request comes before the getppid check on purpose. A parent that ended before prctl
    // sends no signal but shows as parent 1 below; one that ends later triggers SIGTERM. In the
    // other order, a parent ending between the two steps would go unnoticed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 0;  // the parent is already gone
  }

  // Signals go to one waiting thread, which stops the server.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // New threads inherit this mask, so it must be set before any thread starts. Otherwise a thread
  // without it could receive SIGTERM, and the default action would end the process without
  // stopping the server.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Without this, writing to a connection that the client has closed could end the whole process.
  std::signal(SIGPIPE, SIG_IGN);

  // state and log are declared before server because its handlers refer to them: locals are
  // destroyed in reverse order, so the server goes first.
  sim::PlatformState state(std::move(*fixture), o.rtmpBase);
  sim::RequestLog log;
  if (!log.Open(o.requestLog)) return Usage("cannot write " + o.requestLog);

  httplib::Server server;
  // Notes the arrival time before the route's handler runs, so a slow handler does not shift the
  // logged time. Unhandled lets normal routing go on.
  server.set_pre_routing_handler([&log](const httplib::Request&, httplib::Response&) {
    log.Arrived();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_post_routing_handler(
      [&log](const httplib::Request& req, httplib::Response& res) { log.Write(req, res.status); });
  // Each connection closes after one request, so an idle client does not keep a worker thread.
  server.set_keep_alive_max_count(1);

  sim::RegisterApiRoutes(server, state);
  sim::RegisterCommentRoutes(server, state);
  server.Get(R"(/sim/state/([^/]+))",
             [&state](const httplib::Request& req, httplib::Response& res) {
               // An unknown code gives JSON null, which is sent as the body with status 404.
               nlohmann::json s = state.StateJson(req.matches[1]);
               res.status = s.is_null() ? 404 : 200;
               res.set_content(s.dump(), "application/json;charset=UTF-8");
             });
  server.Post(R"(/sim/answers/([^/]+))",
              [&state](const httplib::Request& req, httplib::Response& res) {
                // The body maps endpoint names to behaviours: {"queryInfo": {"refuse": true}}
                // makes queryInfo refuse. Entries that are not objects are skipped. If nothing
                // remains, SetAnswers gets an empty map and the fixture's answers apply again.
                const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
                std::map<std::string, sim::Behaviour> answers;
                if (body.is_object())
                  for (const auto& [endpoint, b] : body.items())
                    if (b.is_object()) answers[endpoint] = sim::ParseBehaviour(b);
                const bool ok = body.is_object() && state.SetAnswers(req.matches[1], answers);
                // 400 means that the body is not a JSON object, 404 that the live code is unknown.
                res.status = ok ? 200 : (body.is_object() ? 404 : 400);
                res.set_content(ok ? R"({"resultCode":1})" : R"({"resultCode":0})",
                                "application/json;charset=UTF-8");
              });
  server.Post("/sim/reset", [&state](const httplib::Request&, httplib::Response& res) {
    state.Reset();
    res.set_content(R"({"resultCode":1})", "application/json;charset=UTF-8");
  });
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("platform-sim\n", "text/plain;charset=UTF-8");
  });
  if (!o.updates.empty()) RegisterUpdateRoutes(server, o.updates);

  int port = o.port;
  // Binding is separate from listening so that the real port is known and can be printed before
  // the blocking call.
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return Usage("cannot bind 127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    return Usage("cannot bind 127.0.0.1:" + std::to_string(port));
  }

  // Started only after the early returns above, since leaving main with a joinable std::thread
  // would call std::terminate. The flag is set before stop(), so main finds it set once listening
  // ends and sends no second signal.
  std::thread stopper([&server, signals] {
    int sig = 0;
    sigwait(&signals, &sig);
    sim::g_stopping = true;
    server.stop();
  });
  std::printf("listening on 127.0.0.1:%d\n", port);
  // Output to a pipe is buffered in blocks, and without the flush a waiting parent would not see
  // the port while the server runs.
  std::fflush(stdout);
  server.listen_after_bind();
  // Wake the signal thread if the server ended on its own.
  if (!sim::g_stopping) kill(getpid(), SIGTERM);
  // Waits until stop() has returned, as the thread still uses server.
  stopper.join();
  return 0;
}
