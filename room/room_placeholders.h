// Stand-ins for the stream preview and the comment page until their windows exist: child
// windows of the live room laid over "previewLayout" and "commentLayout". The preview
// stand-in shows the status text it is given; the comment stand-in shows the address it
// was asked to load.
//
// UI thread. Made with new by the live room's constructor, created in its InitWindow;
// their native windows go with the room's, the objects with the room.
#pragma once
#include <string>

#include "platform/ui/ui.h"

class CPreviewPlaceholder : public ui::CWindowWnd {
 public:
  std::string GetWindowClassName() const override { return "CPreviewWindow"; }
  void Play(const std::string& url);
  void Stop();
  void SetStatusText(const std::string& text);
  const std::string& PlayingUrl() const { return url_; }
  const std::string& StatusText() const { return status_; }
  void PaintWindow(QPainter& painter, const QRect& dirty) override;

 private:
  std::string url_;
  std::string status_ = "直播尚未开始";
};

class CCommentPlaceholder : public ui::CWindowWnd {
 public:
  std::string GetWindowClassName() const override { return "CBrowserWindow"; }
  void LoadUrl(const std::string& url);
  const std::string& Url() const { return url_; }
  void PaintWindow(QPainter& painter, const QRect& dirty) override;

 private:
  std::string url_;
};
