/*
 * Stands up a StatusNotifier watcher for a test on a bus of its own. The constructor writes a bus
 * configuration into a temporary folder, starts dbus-daemon with it and reads back its address. A
 * Watcher then connects there, exports the watcher object and claims the watcher's well-known
 * name. The Watcher's GLib loop runs on its own thread and stores the first item that registers in
 * item_name and item_path under its mutex. The test thread waits on the condition variable, then
 * reads the item's properties and menu with blocking calls.
 */
#include "status_notifier_host.h"

#include <gio/gio.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace apptest {

namespace {

// Bounds every blocking D-Bus call here, in milliseconds, so a peer that never answers fails the
// call with an error instead of hanging the test.
constexpr int kCallTimeoutMs = 5000;

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kWatcherInterface[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";
// An item that registers by its bus name alone is found at this path.
constexpr char kDefaultItemPath[] = "/StatusNotifierItem";

// Turns a GError into its message and frees it, so each failure path can build its text in one
// expression; a null error yields "unknown error".
std::string TakeError(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

// The callbacks are registered under this private context, so they run only on the thread that
// runs this loop, never on the test thread.
struct StatusNotifierHost::Watcher {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  unsigned registration = 0;
  std::thread thread;

  std::mutex mutex;  // guards the two members below
  std::condition_variable registered;
  std::string item_name;  // bus name and object path of the first item that registered; empty before
  std::string item_path;

  // Stops and joins the loop thread first, so no OnCall or OnProperty can run on this object while
  // its members are released; only then is the object unexported and the connection closed. Each
  // step checks for null or zero because Start may have stopped part way.
  ~Watcher() {
    if (thread.joinable()) {
      g_main_loop_quit(loop);
      thread.join();
    }
    if (connection != nullptr) {
      if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // Answers every method call, including RegisterStatusNotifierHost and repeated item
  // registrations, with an empty reply; only the first item registration is stored.
  static void OnCall(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const char* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      std::lock_guard<std::mutex> lock(self->mutex);
      if (self->item_name.empty()) {
        // An item may pass an object path instead of a bus name, and then the caller's unique name
        // is the bus name. Example: service "/tray/item" from sender ":1.7" stores ":1.7" and
        // "/tray/item", while service ":1.7" stores ":1.7" and kDefaultItemPath.
        const bool is_path = service[0] == '/';
        self->item_name = is_path ? sender : service;
        self->item_path = is_path ? service : kDefaultItemPath;
        // Notified under the lock, and WaitRegistered's predicate rechecks item_name, so a
        // registration that happens before the wait begins is not missed.
        self->registered.notify_all();
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // A host is always reported as registered and the version as 0; any other property name gets the
  // item list.
  static GVariant* OnProperty(GDBusConnection*, const char*, const char*, const char*, const char* property,
                              GError**, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    std::lock_guard<std::mutex> lock(self->mutex);
    // The entry joins bus name and path, e.g. ":1.7/StatusNotifierItem"; a count of 0 before any
    // registration makes the array empty rather than one empty string.
    const std::string item = self->item_name + self->item_path;
    const char* items[] = {item.c_str(), nullptr};
    return g_variant_new_strv(items, self->item_name.empty() ? 0 : 1);
  }

  // Connects, answers as the watcher and owns its name; empty text, else what failed.
  std::string Start(const std::string& address) {
    GError* error = nullptr;
    node = g_dbus_node_info_new_for_xml(kWatcherInterface, &error);
    if (node == nullptr) return "watcher interface: " + TakeError(error);
    // The registered object answers in the thread-default context at registration: the watcher's own.
    g_main_context_push_thread_default(context);
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection != nullptr) {
      static const GDBusInterfaceVTable vtable = {OnCall, OnProperty, nullptr, {}};
      // This Watcher is the user data for both callbacks, so it must outlive the registration; the
      // destructor unexports it before the struct goes away.
      registration = g_dbus_connection_register_object(connection, kWatcherPath, node->interfaces[0], &vtable, this,
                                                       nullptr, &error);
    }
    g_main_context_pop_thread_default(context);
    if (connection == nullptr) return "bus connection: " + TakeError(error);
    if (registration == 0) return "watcher object: " + TakeError(error);
    // From here the loop serves calls; if a later step fails, the thread keeps running until the
    // destructor stops it.
    thread = std::thread([this] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
    // 4: do not queue behind another owner; 1 in the answer: this connection owns it now.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", kWatcherName, 4u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) return "watcher name: " + TakeError(error);
    unsigned owned = 0;
    g_variant_get(reply, "(u)", &owned);
    g_variant_unref(reply);
    return owned == 1 ? "" : "watcher name taken";
  }

  // The item's property of the interface; null (and why) when it cannot be read.
  GVariant* ItemProperty(const char* interface, const char* property, std::string* why) {
    // Copies the item under the lock and calls without holding it, so OnCall on the loop thread is
    // not blocked for up to kCallTimeoutMs.
    std::string name, path;
    {
      std::lock_guard<std::mutex> lock(mutex);
      name = item_name;
      path = item_path;
    }
    if (name.empty()) {
      *why = "no item registered";
      return nullptr;
    }
    GError* error = nullptr;
    // Properties.Get boxes the value in a variant; the expected type "(v)" turns a reply of any
    // other shape into an error.
    GVariant* reply = g_dbus_connection_call_sync(connection, name.c_str(), path.c_str(),
                                                  "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
      *why = std::string(property) + ": " + TakeError(error);
      return nullptr;
    }
    GVariant* value = nullptr;
    // The caller owns the unboxed reference and must unref it.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
};

// If the daemon fails to start, watcher_ stays null and error_ is set, so Title and MenuLabels
// report error_. Otherwise error_ is what Watcher::Start returned, which is empty on success.
StatusNotifierHost::StatusNotifierHost() {
  const std::string config = (dir_.path() / "bus.conf").string();
  // No service folders: nothing is started on the bus on anybody's behalf.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path="
                        << (dir_.path() / "bus").string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
  // The address and a newline once the bus takes connections.
  bus_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                                        "--print-address={fd}"},
               "the bus's address");
  if (!bus_->started()) {
    error_ = bus_->error();
    return;
  }
  const std::string address = bus_->line();
  address_ = address;
  watcher_ = std::make_unique<Watcher>();
  error_ = watcher_->Start(address_);
}

// The watcher goes first, so its connection closes while the daemon is still running.
StatusNotifierHost::~StatusNotifierHost() {
  watcher_.reset();
  bus_.reset();
}

// The predicate is checked before waiting, so an item that registered earlier returns true at
// once, and a spurious wakeup just waits out the remaining time.
bool StatusNotifierHost::WaitRegistered(std::chrono::milliseconds timeout) {
  if (!watcher_) return false;
  std::unique_lock<std::mutex> lock(watcher_->mutex);
  return watcher_->registered.wait_for(lock, timeout, [this] { return !watcher_->item_name.empty(); });
}

// When Title is read but is not a string, the result is empty and so is the reason.
std::string StatusNotifierHost::Title(std::string* why) {
  std::string reason;
  std::string title;
  if (!watcher_) {
    reason = error_;
  } else if (GVariant* value = watcher_->ItemProperty("org.kde.StatusNotifierItem", "Title", &reason)) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) title = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
  }
  if (why != nullptr) *why = reason;
  return title;
}

// Reads the item's Menu property, an object path, then fetches the dbusmenu layout at that path
// from the item's bus name. It collects the label of each top-level entry in order; an entry
// without a label gives an empty string, and nested entries are not read.
std::vector<std::string> StatusNotifierHost::MenuLabels(std::string* why) {
  std::string reason;
  std::vector<std::string> labels;
  GVariant* menu = watcher_ ? watcher_->ItemProperty("org.kde.StatusNotifierItem", "Menu", &reason) : nullptr;
  if (!watcher_) reason = error_;
  if (menu != nullptr && g_variant_is_of_type(menu, G_VARIANT_TYPE_OBJECT_PATH)) {
    std::string name;
    {
      std::lock_guard<std::mutex> lock(watcher_->mutex);
      name = watcher_->item_name;
    }
    GError* error = nullptr;
    // The whole tree under the root item (0), with every property.
    GVariant* reply = g_dbus_connection_call_sync(
        watcher_->connection, name.c_str(), g_variant_get_string(menu, nullptr), "com.canonical.dbusmenu",
        "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
        G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
      reason = "menu layout: " + TakeError(error);
    } else {
      // The reply is (revision, (id, properties, children)): index 1 is the root layout and its
      // index 2 the children, each a variant boxing its own (id, properties, children).
      GVariant* layout = g_variant_get_child_value(reply, 1);
      GVariant* children = g_variant_get_child_value(layout, 2);
      for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        GVariant* properties = g_variant_get_child_value(child, 1);
        const char* label = nullptr;
        // "&s" borrows the string from properties, so it is copied into labels before properties
        // is released.
        labels.push_back(g_variant_lookup(properties, "label", "&s", &label) ? label : "");
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
      }
      g_variant_unref(children);
      g_variant_unref(layout);
      g_variant_unref(reply);
    }
  } else if (menu != nullptr) {
    reason = "the item's menu is no object path";
  }
  if (menu != nullptr) g_variant_unref(menu);
  if (why != nullptr) *why = reason;
  return labels;
}

}  // namespace apptest
