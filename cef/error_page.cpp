#include "cef/error_page.h"

namespace {

// The live room's palette and font (skin/MainFrame.xml, skin/BrowserWindow.xml): the
// comment area's background, a white card with the room's border, dark text for titles,
// grey for details, the room's blue for the retry line.
constexpr const char* kStyle =
    "html,body{margin:0;height:100%;background:#F7F8FA;}"
    "body{font-family:'WenQuanYi Micro Hei','Noto Sans CJK SC','Source Han Sans SC',"
    "'Droid Sans Fallback',sans-serif;font-size:13px;color:#1F2937;}"
    ".card{margin:16px;padding:14px 16px;background:#FFFFFF;border:1px solid #E3E7ED;"
    "border-radius:8px;}"
    "h2{margin:0 0 8px 0;font-size:14px;font-weight:bold;color:#1F2937;}"
    "p{margin:6px 0;line-height:1.5;}"
    ".retry{color:#2F80ED;}"
    ".detail{color:#7D8796;font-size:12px;word-break:break-all;}";

// Counts the seconds down while the page shows; the page is loaded again by the program.
constexpr const char* kCountdown =
    "<script>(function(){var e=document.getElementById('wait');"
    "var n=parseInt(e.textContent,10);var t=setInterval(function(){n-=1;"
    "if(n<=0){clearInterval(t);document.getElementById('retry').textContent="
    "'正在重试…';return;}"
    "e.textContent=n;},1000);})();</script>";

}  // namespace

std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c; break;
    }
  }
  return out;
}

int RetrySeconds(int waitMs) { return waitMs <= 1000 ? 1 : (waitMs + 999) / 1000; }

std::string LoadErrorPage(const std::string& failedUrl, const std::string& errorText, int errorCode,
                          int retryInMs) {
  std::string page =
      "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<title>评论页面暂时无法打开</title>"
      // An empty icon of its own: the page asks the failed server for nothing.
      "<link rel=\"icon\" href=\"data:,\"><style>";
  page += kStyle;
  page += "</style></head><body><div class=\"card\"><h2>评论页面暂时无法打开</h2>";
  if (retryInMs >= 0)
    page += "<p class=\"retry\" id=\"retry\">将在 <span id=\"wait\">" +
            std::to_string(RetrySeconds(retryInMs)) + "</span> 秒后自动重试</p>";
  else
    page += "<p>请检查网络连接。</p>";
  page += "<p class=\"detail\">地址：" + HtmlEscape(failedUrl) + "</p>";
  page += "<p class=\"detail\">错误：" + HtmlEscape(errorText) + " (" + std::to_string(errorCode) +
          ")</p></div>";
  if (retryInMs >= 0) page += kCountdown;
  page += "</body></html>";
  return page;
}
