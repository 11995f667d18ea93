/*
 * Serves a small HTML page that lists a meeting's comments, and the JSON endpoints that the page
 * reads and posts to. The script takes the meeting uuid from the URL fragment, fetches the list
 * every 3 seconds and again after a post. The comments themselves live in PlatformState, so both
 * handlers only translate between HTTP and its Comments and AddComment. Failures are told by
 * resultCode 0 in the body, which the script tests, and not by the HTTP status.
 */
#include "tools/platform-sim/comment_page.h"

#include <httplib.h>

#include <chrono>
#include <ctime>

#include <nlohmann/json.hpp>

#include "tools/platform-sim/platform_state.h"

namespace sim {
namespace {

using nlohmann::json;

// Comments are shown with textContent only: nothing a viewer types becomes markup.
constexpr const char* kPage = R"HTML(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>直播评论</title>
<style>
  html, body { margin: 0; height: 100%; font-family: "WenQuanYi Micro Hei", sans-serif;
               background: #1f2430; color: #e8eaf0; }
  body { display: flex; flex-direction: column; }
  header { padding: 10px 14px; font-size: 15px; background: #2a3040; border-bottom: 1px solid #394157; }
  #list { flex: 1; overflow-y: auto; padding: 8px 14px; }
  .comment { padding: 6px 0; border-bottom: 1px solid #2c3345; font-size: 14px; line-height: 1.5; }
  .user { color: #50e3c2; margin-right: 6px; }
  .time { color: #7d859b; font-size: 12px; margin-left: 6px; }
  #empty { color: #7d859b; padding: 20px 0; text-align: center; }
  form { display: flex; gap: 6px; padding: 8px 14px; background: #2a3040; }
  input { flex: 1; padding: 6px 8px; border: 1px solid #394157; border-radius: 4px;
          background: #1f2430; color: #e8eaf0; }
  button { padding: 6px 14px; border: 0; border-radius: 4px; background: #3d7eff; color: #fff; }
</style>
</head>
<body>
<header id="title">直播评论</header>
<div id="list"><div id="empty">暂无评论</div></div>
<form id="send"><input id="text" maxlength="200" placeholder="说点什么……"><button>发送</button></form>
<script>
function meetingId() {
  var m = /^#\/liveComment\/([^\/?]+)/.exec(location.hash);
  return m ? decodeURIComponent(m[1]) : "";
}
function api() { return "/videoMeeting/api/comments/" + encodeURIComponent(meetingId()); }
function show(comments) {
  var list = document.getElementById("list");
  list.textContent = "";
  if (!comments.length) {
    var e = document.createElement("div"); e.id = "empty"; e.textContent = "暂无评论";
    list.appendChild(e); return;
  }
  comments.forEach(function (c) {
    var row = document.createElement("div"); row.className = "comment";
    var u = document.createElement("span"); u.className = "user"; u.textContent = (c.user || "观众") + ":";
    var t = document.createElement("span"); t.textContent = c.text || "";
    var tm = document.createElement("span"); tm.className = "time"; tm.textContent = c.time || "";
    row.appendChild(u); row.appendChild(t); row.appendChild(tm); list.appendChild(row);
  });
  list.scrollTop = list.scrollHeight;
}
function load() {
  if (!meetingId()) { document.getElementById("title").textContent = "直播评论（未指定会议）"; return; }
  fetch(api()).then(function (r) { return r.json(); }).then(function (a) {
    if (a.resultCode === 1) show(a.data); else document.getElementById("title").textContent = "会议不存在";
  }).catch(function () {});
}
document.getElementById("send").addEventListener("submit", function (ev) {
  ev.preventDefault();
  var input = document.getElementById("text");
  if (!input.value) return;
  fetch(api(), { method: "POST", headers: { "Content-Type": "application/json" },
                 body: JSON.stringify({ user: "观众", text: input.value }) }).then(load);
  input.value = "";
});
window.addEventListener("hashchange", load);
load();
setInterval(load, 3000);
</script>
</body>
</html>
)HTML";

// Handlers can run on several server threads at once, hence localtime_r with a local tm instead of
// the shared buffer of localtime. The text is 8 characters, such as "09:05:07", and fits the
// 16-byte buffer with its terminator.
std::string LocalTime() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof(buf), "%H:%M:%S", &tm);
  return buf;
}

// By default dump throws on a string that is not valid UTF-8. The replace handler writes U+FFFD
// for the bad bytes instead, so an answer still goes out.
void Json(httplib::Response& res, const json& answer) {
  res.set_content(answer.dump(-1, ' ', false, json::error_handler_t::replace),
                  "application/json;charset=UTF-8");
}

}  // namespace

// The handlers keep a reference to state, so it must outlive the server. They take no lock here,
// because PlatformState locks inside Comments and AddComment.
void RegisterCommentRoutes(httplib::Server& server, PlatformState& state) {
  auto page = [&state](const httplib::Request&, httplib::Response& res) {
    // The test is whether the fixture has its own page, not whether that page has content: an
    // empty text in the fixture is served as an empty page.
    const auto& own = state.CommentPageHtml();
    res.set_content(own ? *own : std::string(kPage), "text/html;charset=UTF-8");
  };
  // Browsers do not send the "#/liveComment/..." part, so the server cannot tell meetings apart
  // here. One page serves them all, and its script picks the meeting.
  server.Get("/videoMeeting/web/dist/", page);
  server.Get("/videoMeeting/web/dist/index.html", page);
  server.Get(R"(/videoMeeting/api/comments/([^/]+))",
             [&state](const httplib::Request& req, httplib::Response& res) {
               // A meeting without comments gives an empty array with resultCode 1. Only an
               // unknown uuid gives no value, and the page then shows its "not found" title.
               auto comments = state.Comments(req.matches[1]);
               Json(res, comments ? json{{"resultCode", 1}, {"data", *comments}}
                                  : json{{"resultCode", 0}, {"resultMsg", "会议不存在"}});
             });
  server.Post(R"(/videoMeeting/api/comments/([^/]+))",
              [&state](const httplib::Request& req, httplib::Response& res) {
                // With exceptions off, malformed JSON comes back as a discarded value, which the
                // next check turns into a refusal.
                json body = json::parse(req.body, nullptr, false);
                // The order matters: the object check must come before the "text" lookups, which
                // would throw on an array or a number. The limit of 1000 counts UTF-8 bytes, while
                // the page's maxlength counts characters: 200 Chinese characters of 3 bytes are
                // 600 bytes and pass.
                if (body.is_discarded() || !body.is_object() || !body.contains("text") ||
                    !body["text"].is_string() || body["text"].get<std::string>().size() > 1000) {
                  Json(res, {{"resultCode", 0}, {"resultMsg", "参数错误"}});
                  return;
                }
                bool named = body.contains("user") && body["user"].is_string();
                // The comment is built anew from two fields of the body, so extra keys are dropped
                // and a "time" sent by the client is ignored in favour of the server's clock.
                json comment{{"user", named ? body["user"] : json("观众")},
                             {"text", body["text"]},
                             {"time", LocalTime()}};
                Json(res, state.AddComment(req.matches[1], comment)
                              ? json{{"resultCode", 1}}
                              : json{{"resultCode", 0}, {"resultMsg", "会议不存在"}});
              });
}

}  // namespace sim
