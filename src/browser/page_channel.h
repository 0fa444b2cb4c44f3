// The browser process's way to one web view's page: bridge messages handed in on any thread are sent on the
// browser UI thread, in the order they were handed in. Once the view is gone, messages are dropped.
#pragma once

#include <glib.h>

#include <memory>
#include <mutex>

typedef struct _WebKitWebView WebKitWebView;

namespace nim_comp {

// Where the browser side of the bridge sends its messages to the page; PageChannel in the launcher.
class PageMessageSink {
 public:
  virtual ~PageMessageSink() = default;
  // Takes the (floating) parameters; any thread.
  virtual void Send(const char* name, GVariant* parameters) = 0;
  // The page can be reached.
  virtual bool IsOpen() const = 0;
};

class PageChannel : public PageMessageSink, public std::enable_shared_from_this<PageChannel> {
 public:
  // Always held by a shared_ptr: posted messages keep the channel alive until they run. Closed until
  // Open() gives it its view.
  PageChannel() = default;
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  // Takes the (floating) parameters. On the browser UI thread the message leaves at once; from any other
  // thread it is posted there.
  void Send(const char* name, GVariant* parameters) override;
  // Browser UI thread: the view to send to, and the moment it goes (nothing is sent from then on).
  void Open(WebKitWebView* view);
  void Close();
  bool IsOpen() const override;

 private:
  void SendOnUiThread(const char* name, GVariant* parameters);

  mutable std::mutex mutex_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace nim_comp
