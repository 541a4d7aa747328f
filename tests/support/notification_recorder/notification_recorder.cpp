// notification-recorder: a stand-in desktop notification service for tests.
//
//   notification-recorder RECORD-FILE [CAPABILITY...]
//
// Owns org.freedesktop.Notifications on the session bus (the one named by
// DBUS_SESSION_BUS_ADDRESS) and answers what a client asks of it:
// GetCapabilities (the capabilities given, or "body" alone), GetServerInformation,
// Notify and CloseNotification. Each Notify call is appended to RECORD-FILE
// as one line of JSON with what it carried: {"appName", "replacesId",
// "appIcon", "summary", "body", "actions", "hints" (their names, sorted),
// "expireTimeout"}. Prints "ready" on standard output once it owns the name;
// ends on SIGTERM or SIGINT, or when it loses the name.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// GDBus checks incoming calls against the interface described here before it hands them on, so the
// argument types and their order must agree with the fields that record() reads by position and
// with the reply tuples built in on_call().
constexpr const char* kInterfaceXml = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
  </interface>
</node>)";

// One instance lives on main's stack and reaches the callbacks as their user data pointer. The
// callbacks run from the main loop that main() drives, so the fields need no lock.
struct Recorder {
  std::string record_file;
  std::vector<std::string> capabilities;
  // Incremented before use, so the first Notify is answered with 1 and the second with 2. A
  // nonzero replaces_id is recorded but does not change the id handed out.
  guint32 last_id = 0;
  bool lost = false;
  GMainLoop* loop = nullptr;
};

std::string text(GVariant* value) {
  return g_variant_get_string(value, nullptr);
}

// Starting from an explicit array makes an empty list come out as [] rather than null. The "&s"
// format lends a pointer into the variant, which push_back copies, so nothing is freed here.
nlohmann::json strings(GVariant* array) {
  nlohmann::json out = nlohmann::json::array();
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* item = nullptr;
  while (g_variant_iter_next(&iter, "&s", &item)) out.push_back(item);
  return out;
}

// The set puts the names in order whatever order the client sent them in: hints "urgency" then
// "category" give ["category","urgency"]. The values are dropped.
nlohmann::json hint_names(GVariant* dict) {
  std::set<std::string> names;
  GVariantIter iter;
  g_variant_iter_init(&iter, dict);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    names.insert(key);
    // In "{&sv}" the key is borrowed, but the value arrives as a new reference that has to be
    // released on each round.
    g_variant_unref(value);
  }
  return nlohmann::json(names);
}

bool record(const Recorder& recorder, GVariant* parameters) {
  GVariant* field[8];
  for (gsize i = 0; i < 8; ++i) field[i] = g_variant_get_child_value(parameters, i);
  nlohmann::json line = {
      {"appName", text(field[0])},     {"replacesId", g_variant_get_uint32(field[1])},
      {"appIcon", text(field[2])},     {"summary", text(field[3])},
      {"body", text(field[4])},        {"actions", strings(field[5])},
      {"hints", hint_names(field[6])}, {"expireTimeout", g_variant_get_int32(field[7])},
  };
  // The JSON already holds copies of everything, so the references can go before the file is
  // opened, and the early return below leaks none.
  for (GVariant* value : field) g_variant_unref(value);
  FILE* out = std::fopen(recorder.record_file.c_str(), "a");
  if (out == nullptr) return false;
  // dump() without an indent escapes line breaks inside strings, so a body of several lines still
  // takes up a single line of the file.
  const std::string dumped = line.dump() + "\n";
  const bool ok = std::fwrite(dumped.data(), 1, dumped.size(), out) == dumped.size();
  // fclose comes first in the expression so that the file is closed even after a short write. Its
  // result counts too, since buffered data may fail to reach the file only then.
  return std::fclose(out) == 0 && ok;
}

// Each branch answers the invocation exactly once, and that answer also gives up the invocation,
// so it must not be touched afterwards.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* recorder = static_cast<Recorder*>(data);
  const std::string name = method;
  if (name == "GetCapabilities") {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& capability : recorder->capabilities)
      g_variant_builder_add(&builder, "s", capability.c_str());
    // g_variant_new consumes the builder's contents, so no separate clean-up follows.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &builder));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "notification-recorder", "tests", "1.0", "1.2"));
  } else if (name == "Notify") {
    // The line is written before the reply goes out, so a client that has its id can already find
    // the record in the file. A failed write returns an error and uses up no id.
    if (!record(*recorder, parameters)) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "cannot write the record file");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++recorder->last_id));
  } else if (name == "CloseNotification") {
    // A null value stands for the empty tuple, as this method has no out arguments.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
  }
}

// GLib calls this once the bus connection exists but before it asks for the name, so the object is
// in place by the time clients can find the service under that name.
void on_bus(GDBusConnection* connection, const gchar*, gpointer data) {
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
  g_dbus_connection_register_object(connection, kPath, info->interfaces[0], &vtable, data, nullptr,
                                    nullptr);
  g_dbus_node_info_unref(info);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  // Standard output is fully buffered when it is a pipe, so without the flush a waiting parent
  // would not see the line while the loop runs.
  std::fflush(stdout);
}

// GLib also calls this when no bus connection could be made, in which case the connection argument
// is null; it is left unused here.
void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
  std::fprintf(stderr, "notification-recorder: cannot own %s\n", kName);
  auto* recorder = static_cast<Recorder*>(data);
  recorder->lost = true;
  g_main_loop_quit(recorder->loop);
}

// GLib runs this from the main loop rather than in signal context, which is why it may call
// g_main_loop_quit.
gboolean on_signal(gpointer data) {
  g_main_loop_quit(static_cast<Recorder*>(data)->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

// Exit status is 2 for a missing record file argument, 1 when the name was lost or never owned,
// and 0 after a signal.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: notification-recorder RECORD-FILE [CAPABILITY...]\n");
    return 2;
  }
  Recorder recorder;
  recorder.record_file = argv[1];
  for (int i = 2; i < argc; ++i) recorder.capabilities.emplace_back(argv[i]);
  if (recorder.capabilities.empty()) recorder.capabilities.emplace_back("body");
  // The loop has to exist before the signal sources and the name request are set up, because their
  // callbacks quit it through the recorder.
  recorder.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, on_signal, &recorder);
  g_unix_signal_add(SIGINT, on_signal, &recorder);
  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, kName, G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
                                     on_name_acquired, on_name_lost, &recorder, nullptr);
  g_main_loop_run(recorder.loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(recorder.loop);
  return recorder.lost ? 1 : 0;
}
