/*
 * Sends bridge messages to one web view's page. Send sinks the floating parameters so it owns one
 * reference either way; off the UI thread the task holds the channel through shared_from_this and
 * the variant through a shared_ptr. view_ sits under mutex_, so Close and IsOpen agree.
 */
#include "browser/page_channel.h"

#include <webkit2/webkit2.h>

#include <memory>

#include "toolkit/browser_ui_thread.h"

namespace nim_comp {

void PageChannel::Send(const char* name, GVariant* parameters) {
  g_variant_ref_sink(parameters);
  if (toolkit::IsBrowserUiThread()) {
    SendOnUiThread(name, parameters);
    g_variant_unref(parameters);
    return;
  }
  // g_variant_unref runs when the last copy of the posted task is destroyed.
  std::shared_ptr<GVariant> held(parameters, g_variant_unref);
  toolkit::PostToBrowserUiThread(
      [channel = shared_from_this(), name, held] { channel->SendOnUiThread(name, held.get()); });
}

void PageChannel::SendOnUiThread(const char* name, GVariant* parameters) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!view_) return;
  // The floating message is taken by the view; a closed channel drops it.
  webkit_web_view_send_message_to_page(view_, webkit_user_message_new(name, parameters), nullptr, nullptr, nullptr);
}

void PageChannel::Open(WebKitWebView* view) {
  std::lock_guard<std::mutex> lock(mutex_);
  view_ = view;
}

void PageChannel::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  view_ = nullptr;
}

bool PageChannel::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return view_ != nullptr;
}

}  // namespace nim_comp
