// The desktop host of the desktop module: the window, the web view, the
// bridge and the tray on GTK.
#include "platform/desktop/host.hpp"

#include "platform/desktop/dialogs.hpp"
#include "platform/permissions.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace korvessa::platform::desktop {

namespace fs = std::filesystem;

namespace {

// Runs the application's main window on GTK: a WebKit view that loads the front end from an
// in-process URI scheme, a message bridge between page and program, and a tray icon. Nearly all
// state sits in one shared Impl, which the host owns and the window handles and posted tasks reach
// through weak pointers. Page requests enter through on_message and come back through reply;
// program events go out through deliver. GTK and WebKit are touched on the thread that called
// init, so work from elsewhere is queued with post_to_gtk, while atomics and a mutex cover what
// other threads read. Call init first, then create_host, then run.
constexpr int kDefaultWidth = 1920;
constexpr int kDefaultHeight = 1080;
constexpr int kMinWidth = 1280;
constexpr int kMinHeight = 720;
constexpr guint kSaveDelayMs = 500;
constexpr const char* kTitle = "Korvessa";
constexpr const char* kTrayIconName = "korvessa-tray";
// The application's id: its desktop entry (com.korvessa.Korvessa.desktop), its
// icon in the icon theme, its Wayland app id and its X11 window class, so that
// the window groups under its launcher and shows its icon.
constexpr const char* kAppId = "com.korvessa.Korvessa";

// Whether the installed icon is found by name in the icon theme, and the
// icon folder of an installation outside the theme's usual folders.
bool g_installed_icon = false;
// Kept for create_tray: the tray host resolves icon names in its own process, so it has to be told
// about a folder that was added only to this process's icon theme. Empty when nothing was added.
std::string g_installed_icon_folder;

// Written once, by init. Until then it holds the default id, which matches no running thread, so
// on_gtk_thread answers false. It has no lock, so init must finish before other threads ask.
std::thread::id g_gtk_thread;

// G_SOURCE_REMOVE makes the idle source run once. The function object is not deleted here: GLib
// calls free_posted when it drops the source.
gboolean run_posted(gpointer data) {
    auto* f = static_cast<std::function<void()>*>(data);
    (*f)();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// On the GTK thread f runs at once, before this call returns, so it can overtake work that other
// threads queued earlier. From another thread it is queued and the caller does not wait. Do not
// hold a lock that f needs: in the direct case f runs inside the caller's scope.
void post_to_gtk(std::function<void()> f) {
    if (on_gtk_thread()) {
        f();
        return;
    }
    // The heap copy belongs to the idle source from here on. Default priority, rather than the
    // lower idle priority, keeps posted work from waiting behind redraws.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(f)), free_posted);
}

// The slash is part of the prefix so that a longer host name which merely begins with the origin
// does not match. With origin O, "O" and "O/index.html" are accepted and "Ox/index.html" is not.
bool own_uri(std::string_view uri) {
    return uri.starts_with(std::string(kAppOrigin) + "/") || uri == kAppOrigin;
}

// Bytes that are not valid UTF-8 become the replacement character, so the result can go into JSON
// and to JavaScriptCore, which expect UTF-8. GLib returns a new buffer, freed here after the copy.
std::string valid_utf8(std::string_view text) {
    gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = fixed;
    g_free(fixed);
    return out;
}

// The tray and window icon of a program that is not installed (no icon in
// the theme): a rounded square with a grid mark, drawn once.
GdkPixbuf* draw_icon(int size) {
    // Everything scales with size. For 64 the corner radius and the grid cell are both 12.8, the
    // dot centres lie at 19.2, 32 and 44.8, the middle dot has a radius of about 5.4 and the other
    // eight 3.2. The caller owns the returned pixbuf.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    double s = size, r = s * 0.2;
    // Four quarter arcs, clockwise from the top right corner. Cairo joins the end of one arc to
    // the start of the next with a straight line, which gives the sides of the square.
    cairo_new_sub_path(cr);
    cairo_arc(cr, s - r, r, r, -G_PI / 2, 0);
    cairo_arc(cr, s - r, s - r, r, 0, G_PI / 2);
    cairo_arc(cr, r, s - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.11, 0.36, 0.78);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    double cell = s / 5;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            cairo_arc(cr, cell * (1.5 + col), cell * (1.5 + row), cell * (row == 1 && col == 1 ? 0.42 : 0.25), 0,
                      2 * G_PI);
            cairo_fill(cr);
        }
    cairo_destroy(cr);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    cairo_surface_destroy(surface);
    return pixbuf;
}

// <prefix>/share/icons of the program installed as <prefix>/bin/korvessa,
// added to the icon theme when the theme does not look there already (a
// prefix outside XDG_DATA_DIRS); "" when nothing was added.
std::string add_installed_icon_folder() {
    // On Linux this link names the running executable, whatever the working directory or the way
    // it was started.
    gchar* link = g_file_read_link("/proc/self/exe", nullptr);
    if (!link) return {};
    std::string exe = link;
    g_free(link);
    // The kernel appends this suffix when the executable was replaced or removed while running, as
    // an upgrade does. Left in place it would stay part of the file name.
    if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - std::string_view(" (deleted)").size());
    // Two parents up: /opt/app/bin/korvessa gives /opt/app, and so /opt/app/share/icons. A folder
    // without a hicolor theme inside is not treated as an icon folder, which covers running from a
    // build tree.
    const fs::path icons = fs::path(exe).parent_path().parent_path() / "share" / "icons";
    std::error_code ec;
    if (!fs::is_directory(icons / "hicolor", ec)) return {};
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool known = false;
    // Both sides are normalised as text, so "/usr/share/../share/icons" counts as the same folder.
    // Links on disk are not resolved.
    for (gint i = 0; i < count && !known; ++i) known = fs::path(paths[i]).lexically_normal() == icons.lexically_normal();
    g_strfreev(paths);
    if (known) return {};
    gtk_icon_theme_append_search_path(theme, icons.c_str());
    return icons.string();
}

// A tray host is there when the StatusNotifierWatcher has an owner on the
// session bus. Without a session bus address nothing is asked (GIO would
// otherwise try to start a bus of its own).
bool tray_host_present() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    // The per-user bus usually listens on a socket named "bus" in the runtime directory, and GIO
    // finds it there even when the address variable is unset.
    bool user_bus = runtime && *runtime && fs::exists(fs::path(runtime) / "bus", ec);
    if (!(address && *address) && !user_bus) return false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, nullptr);
    bool owned = false;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

// Looks only at the environment and the socket path and opens no connection, so true means that a
// bus is configured, not that it answers. create_tray asks this before it makes an indicator,
// which would itself turn to the bus.
bool session_bus_reachable() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return (address && *address) || (runtime && *runtime && fs::exists(fs::path(runtime) / "bus", ec));
}

}  // namespace

bool on_gtk_thread() { return std::this_thread::get_id() == g_gtk_thread; }

// Must run on the thread that will later call run, since that thread is recorded as the GTK
// thread. Returns false when GTK cannot open a display; the caller must then not go on to
// create_host.
bool init(int* argc, char*** argv) {
    // Set before GTK starts because GDK takes the Wayland app id from the program name.
    g_set_prgname(kAppId);
    g_set_application_name(kTitle);
    if (!gtk_init_check(argc, argv)) return false;
    // The windows' WM_CLASS is "com.korvessa.Korvessa" in both halves (GDK
    // would capitalise the class), as the desktop entry's StartupWMClass says.
    gdk_set_program_class(kAppId);
    // The installed icon by name; without an installation, the drawn one.
    g_installed_icon_folder = add_installed_icon_folder();
    // Asked after the extra folder was added, so an installation outside the usual prefixes is
    // found as well. build_window and create_tray choose between the named and the drawn icon by
    // this flag.
    g_installed_icon = gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kAppId);
    if (g_installed_icon) gtk_window_set_default_icon_name(kAppId);
    // WebKit's DMA-BUF renderer leaves the page blank where no GPU buffer
    // sharing works (virtual displays, some drivers); the user may still
    // choose it by setting the variable.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // GTK took the user's locale; numbers in files, JSON and logs stay "C".
    std::setlocale(LC_NUMERIC, "C");
    // From here on post_to_gtk runs work directly when called on this thread.
    g_gtk_thread = std::this_thread::get_id();
    return true;
}

// ------------------------------------------------------------------- impl

struct Impl : std::enable_shared_from_this<Impl> {
    DesktopOptions options;
    DesktopCallbacks callbacks;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    AppIndicator* indicator = nullptr;
    // These three are atomic because GtkMainWindow and has_tray may read them from other threads.
    // They are written from GTK signal handlers and during creation.
    std::atomic<bool> tray{false};
    std::atomic<bool> visible{false};
    std::atomic<bool> focused{false};
    // Touched only on the GTK thread. GTK still counts a minimised window as visible, so
    // update_visible needs this as well.
    bool iconified = false;
    bool first_answer_logged = false;
    // Id of the pending save timer, 0 when none is running.
    guint save_source = 0;

    // Guards geometry and wanted, which are also used off the GTK thread. Hold it briefly and
    // never across a service call or a callback.
    std::mutex mu;
    WindowGeometry geometry;              // GUARDED_BY(mu)
    std::map<std::string, int> wanted;    // GUARDED_BY(mu): listeners per event
    // Ends the event subscription made in create_host. Empty when there was nothing to subscribe
    // to; the host's destructor calls it.
    std::function<void()> unsubscribe;

    void log(std::string_view line, bool warning) const {
        if (callbacks.log)
            callbacks.log(line, warning);
        else
            std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }

    std::string js_string_literal(std::string_view text) const { return options.services.string_literal(text); }

    // ---- window
    void show_now() {
        if (!window) return;
        gtk_widget_show(window);
        gtk_window_deiconify(GTK_WINDOW(window));
        guint32 time = GDK_CURRENT_TIME;
        GdkWindow* gdk = gtk_widget_get_window(window);
        // A click in the tray menu reaches the program over D-Bus and leaves no X event time of
        // its own. Window managers that prevent focus stealing may ignore a request without a
        // current time, so the X server is asked for one. Elsewhere GDK_CURRENT_TIME stays.
        if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
        gtk_window_present_with_time(GTK_WINDOW(window), time);
    }
    void hide_now() {
        if (!window) return;
        // Without a tray the hidden window could not be reached again.
        if (tray.load())
            gtk_widget_hide(window);
        else
            gtk_window_iconify(GTK_WINDOW(window));
    }
    // Called from the show, hide and window-state handlers, which together cover the changes of
    // its inputs. Code that changes iconified must call it afterwards.
    void update_visible() { visible = window && gtk_widget_get_visible(window) && !iconified; }

    // The smallest window: 1280 x 720, or less on a screen whose work area (in logical pixels,
    // so a high scale counts) is smaller, so that no part of the window is ever off the screen.
    int min_width = kMinWidth;
    int min_height = kMinHeight;
    // Falls back to 1920 x 1080 at the origin when there is no monitor or it reports an empty
    // area, so callers get a width and height above zero.
    static GdkRectangle work_area(GdkMonitor* monitor) {
        GdkRectangle area{0, 0, kDefaultWidth, kDefaultHeight};
        if (monitor) gdk_monitor_get_workarea(monitor, &area);
        if (area.width <= 0 || area.height <= 0) area = {0, 0, kDefaultWidth, kDefaultHeight};
        return area;
    }
    // Takes the smaller of the wished minimum and the work area, each side by itself. A work area
    // of 1920 x 1040 gives 1280 x 720; one of 1024 x 740 gives 1024 x 720.
    void fit_min_size(const GdkRectangle& area) {
        const int w = std::min(kMinWidth, area.width), h = std::min(kMinHeight, area.height);
        // follow_monitor gets here for every configure event, so unchanged hints are not sent
        // again. The hints_set test matters on the first call: the fields start out at 1280 x 720,
        // and without it an ordinary screen would look unchanged and GTK would never be given a
        // minimum.
        if (w == min_width && h == min_height && hints_set) return;
        min_width = w;
        min_height = h;
        hints_set = true;
        GdkGeometry hints{};
        hints.min_width = w;
        hints.min_height = h;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // Moved to another screen: the smallest size follows that screen's work area.
    void follow_monitor() {
        // There is no GdkWindow before the widget is realised, and so no monitor to ask about yet.
        GdkWindow* gdk = window ? gtk_widget_get_window(window) : nullptr;
        if (!gdk) return;
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
        if (monitor) fit_min_size(work_area(monitor));
    }
    // False until the minimum size has been handed to GTK once.
    bool hints_set = false;

    // Copies the window's present state into geometry for save. Reads GTK, so it belongs on the
    // GTK thread.
    void remember_geometry() {
        if (!window) return;
        GdkWindow* gdk = gtk_widget_get_window(window);
        bool maximized = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED);
        std::lock_guard lock(mu);
        geometry.maximized = maximized;
        // While maximised, only the flag is updated: the stored size and position stay those the
        // window returns to. A hidden window is left out too, since its position would not be
        // meaningful.
        if (maximized || !gtk_widget_get_visible(window)) return;
        int w = 0, h = 0, x = 0, y = 0;
        gtk_window_get_size(GTK_WINDOW(window), &w, &h);
        gtk_window_get_position(GTK_WINDOW(window), &x, &y);
        geometry.width = w;
        geometry.height = h;
        geometry.x = x;
        geometry.y = y;
    }
    // Moving or resizing produces a stream of events. The first one starts a 500 ms timer and the
    // later ones return here, so a long drag writes about twice a second instead of once per
    // event. Nothing is lost, because save reads the window again when the timer fires.
    void schedule_save() {
        if (save_source) return;
        std::weak_ptr<Impl> weak = weak_from_this();
        save_source = g_timeout_add(kSaveDelayMs, [](gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            // Cleared because returning G_SOURCE_REMOVE ends this timer; with the old id left in
            // place schedule_save would never start another.
            self->save_source = 0;
            self->save();
            return G_SOURCE_REMOVE;
        }, this);
    }
    // May be called from any thread. Off the GTK thread the window cannot be read, so the last
    // remembered geometry is written, which the configure and state handlers keep up to date.
    void save() {
        if (on_gtk_thread()) remember_geometry();
        // Works on a copy so that mu is free while save_geometry runs; otherwise a slow write
        // would hold up event delivery and the window's handlers.
        WindowGeometry g;
        {
            std::lock_guard lock(mu);
            g = geometry;
        }
        // A size of zero or less is no usable window size, so what was saved before is left as it
        // is.
        if (g.width <= 0 || g.height <= 0) return;
        if (auto r = options.services.save_geometry(g); !r)
            log("[Window] Cannot save the window state: " + r.error().message, true);
    }

    // ---- bridge
    void reply(WebKitScriptMessageReply* r, JSCContext* ctx, const std::string& json_text) {
        JSCValue* value = jsc_value_new_string(ctx, json_text.c_str());
        webkit_script_message_reply_return_value(r, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(r);
        g_object_unref(ctx);
    }

    // A missing property and one that is not a string both give "", so callers need just one test
    // for empty.
    static std::string prop_string(JSCValue* obj, const char* name) {
        JSCValue* v = jsc_value_object_get_property(obj, name);
        std::string out;
        if (v && jsc_value_is_string(v)) {
            gchar* s = jsc_value_to_string(v);
            out = s;
            g_free(s);
        }
        if (v) g_object_unref(v);
        return out;
    }

    // Handles one message from the page. "listen" and "unlisten" are counted and answered at once,
    // as are failures; "invoke" goes to callbacks.invoke, and its answer may arrive after this
    // method has returned.
    void on_message(JSCValue* message, WebKitScriptMessageReply* r) {
        // WebKit's own references last only for the signal handler. The extra ones on the reply
        // and its context keep both alive for a later answer; reply releases them.
        webkit_script_message_reply_ref(r);
        JSCContext* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
        // The text may contain what the page sent, such as an unknown kind, so it is made valid
        // UTF-8 and quoted before it goes into the JSON.
        auto fail = [&](const std::string& text) {
            reply(r, ctx, "{\"ok\":false,\"error\":" + js_string_literal(valid_utf8(text)) + "}");
        };
        if (!jsc_value_is_object(message)) return fail("bridge message must be an object");
        const std::string kind = prop_string(message, "kind");
        // The address is read for each message because the view can move to another page between
        // two of them.
        const char* uri = webkit_web_view_get_uri(view);
        const bool local = uri && own_uri(uri);
        if (kind == "listen" || kind == "unlisten") {
            std::string event = prop_string(message, "event");
            if (event.empty()) return fail("bridge message needs an event name");
            {
                std::lock_guard lock(mu);
                int& n = wanted[event];
                // Several parts of the page may listen to one event, hence a count. Stopping at 0
                // keeps a surplus "unlisten" from going negative: at -1 the next "listen" would
                // only reach 0 and deliver would go on skipping the event.
                n = kind == "listen" ? n + 1 : std::max(0, n - 1);
            }
            return reply(r, ctx, "{\"ok\":true,\"value\":null}");
        }
        if (kind != "invoke") return fail("unknown bridge message kind `" + kind + "`");
        std::string cmd = prop_string(message, "cmd");
        // The origin test comes before check_command, so a page from another address is refused
        // whatever the command is.
        if (!local) return fail("Command " + cmd + " not allowed by ACL");
        if (auto allowed = options.services.check_command(cmd, local); !allowed) return fail(allowed.error().message);
        // Commands get an object even when the page sent no arguments: missing, undefined and null
        // args, and a value that cannot be turned into JSON, all end up as "{}".
        std::string args = "{}";
        JSCValue* a = jsc_value_object_get_property(message, "args");
        if (a && !jsc_value_is_undefined(a) && !jsc_value_is_null(a)) {
            if (gchar* json = jsc_value_to_json(a, 0)) {
                args = json;
                g_free(json);
            }
        }
        if (a) g_object_unref(a);
        std::weak_ptr<Impl> weak = weak_from_this();
        // Can be called from any thread, but only once, since reply releases r and ctx. The
        // quoting function is captured by value, so the body can be built without reaching into
        // Impl. On success the text goes in unquoted and must itself be JSON: "3" becomes
        // {"ok":true,"value":3}. On failure it is plain text and gets quoted.
        auto answer = [weak, r, ctx, command = cmd, quote = options.services.string_literal](bool ok, std::string text) {
            // Texts from files (paths, names) may hold bytes that are not UTF-8.
            std::string body = ok ? "{\"ok\":true,\"value\":" + valid_utf8(text) + "}"
                                  : "{\"ok\":false,\"error\":" + quote(valid_utf8(text)) + "}";
            // JavaScriptCore and WebKit objects are used on the GTK thread only, so the body is
            // built by the caller and just the reply is posted.
            post_to_gtk([weak, r, ctx, body = std::move(body), ok, command] {
                auto self = weak.lock();
                if (!self) return;
                self->reply(r, ctx, body);
                // Logs the first successful command only, as a sign that page, bridge and program
                // work together. The flag needs no lock because it is used on the GTK thread
                // alone.
                if (ok && !self->first_answer_logged) {
                    self->first_answer_logged = true;
                    self->log("[Window] Front end connected: first command answered (" + command + ")", false);
                }
            });
        };
        callbacks.invoke(std::move(cmd), std::move(args), std::move(answer));
    }

    // Sends an event to the page and may be called from any thread. Events nobody listens for stop
    // here, before a script is built or the GTK thread woken. The lock ends before post_to_gtk,
    // which may run the task directly.
    void deliver(const std::string& name, const std::string& payload) {
        {
            std::lock_guard lock(mu);
            auto it = wanted.find(name);
            if (it == wanted.end() || it->second <= 0) return;
        }
        // The name is quoted, but the payload is placed in the script as it is, so it has to be
        // JSON already. The test in front turns the call into nothing while the page has not yet
        // defined its receiver.
        std::string script = "window.__korvessaEvent && window.__korvessaEvent(" + js_string_literal(name) + ", " +
                             payload + ");";
        std::weak_ptr<Impl> weak = weak_from_this();
        post_to_gtk([weak, script = std::move(script)] {
            auto self = weak.lock();
            if (!self || !self->view) return;
            webkit_web_view_evaluate_javascript(self->view, script.c_str(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }

    // ---- assets
    void serve(WebKitURISchemeRequest* request) {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        if (!uri || !own_uri(uri)) {
            GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not this application's address");
            webkit_uri_scheme_request_finish_error(request, err);
            g_error_free(err);
            return;
        }
        auto asset = options.services.load_asset(path ? path : "/");
        if (!asset) {
            GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().message.c_str());
            webkit_uri_scheme_request_finish_error(request, err);
            g_error_free(err);
            return;
        }
        auto size = static_cast<gint64>(asset->body.size());
        // g_bytes_new copies the body. WebKit may read the stream after this method has returned,
        // when asset is gone.
        GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        // The bare type for WebKit, while the header below keeps the parameters: "text/html;
        // charset=utf-8" gives "text/html". Without a semicolon, find returns npos and the whole
        // string is taken.
        std::string mime = asset->content_type.substr(0, asset->content_type.find(';'));
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        if (!asset->content_security_policy.empty())
            soup_message_headers_append(headers, "Content-Security-Policy", asset->content_security_policy.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        // The response holds its own reference to the stream, and the stream to the bytes, so
        // dropping the local ones here does not cut the transfer short.
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // ---- navigation
    bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* d = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // Files the page hands out (exports made in the page) are saved.
            if (!webkit_response_policy_decision_is_mime_type_supported(d)) {
                webkit_policy_decision_download(decision);
                return true;
            }
            // WebKit can show this type, so the default applies and the response loads as usual.
            return false;
        }
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string uri = raw ? raw : "";
        // False for a request to open a new window. Such a request is never used in the view, even
        // for an address of the application.
        bool same_view = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
        if (same_view && (own_uri(uri) || uri == "about:blank" || uri.starts_with("blob:" + std::string(kAppOrigin)))) {
            webkit_policy_decision_use(decision);
            return true;
        }
        // From here the view stays where it is; what remains is whether the address goes to
        // open_url.
        webkit_policy_decision_ignore(decision);
        // The application's own page asked for in a new window: dropped without a log line, and
        // not handed to open_url.
        if (own_uri(uri)) return true;
        // Both are needed: a real user action, so that a script cannot open addresses by itself,
        // and an address that the service accepts. A clicked link that may_open_url allows goes to
        // open_url; the same link followed by a script is logged and refused.
        if (webkit_navigation_action_is_user_gesture(action) && options.services.may_open_url(uri)) {
            if (auto r = options.services.open_url(uri); !r) log("[Window] Cannot open a link: " + r.error().message, true);
        } else {
            log("[Window] Refused to leave the application for " + uri, true);
        }
        return true;
    }

    // ---- tray
    void create_tray() {
        if (!session_bus_reachable()) {
            warn_no_tray();
            return;
        }
        // The indicator's id is the desktop id, with or without the installed
        // icon: the tray host groups and remembers it under that name.
        if (g_installed_icon) {
            // The tray host looks the name up in its own icon theme.
            indicator = app_indicator_new(kAppId, kAppId, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
            if (!g_installed_icon_folder.empty())
                app_indicator_set_icon_theme_path(indicator, g_installed_icon_folder.c_str());
            app_indicator_set_icon_full(indicator, kAppId, kTitle);
        } else {
            // An indicator takes an icon name and a folder, not pixels, so the drawn icon has to
            // exist as a PNG file that the tray host can read.
            GdkPixbuf* icon = draw_icon(64);
            std::error_code ec;
            // The error code is not looked at: if the folder cannot be made, saving the image
            // fails and that is logged.
            fs::create_directories(options.icon_dir, ec);
            std::string file = (options.icon_dir / (std::string(kTrayIconName) + ".png")).string();
            if (!gdk_pixbuf_save(icon, file.c_str(), "png", nullptr, nullptr))
                log("[Tray] Cannot write the tray icon image " + file, true);
            g_object_unref(icon);
            indicator = app_indicator_new(kAppId, kTrayIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
            app_indicator_set_icon_theme_path(indicator, options.icon_dir.c_str());
            app_indicator_set_icon_full(indicator, kTrayIconName, kTitle);
        }
        app_indicator_set_title(indicator, kTitle);

        GtkWidget* menu = gtk_menu_new();
        GtkWidget* show_item = gtk_menu_item_new_with_label("Show Korvessa");
        GtkWidget* quit_item = gtk_menu_item_new_with_label("Quit");
        gtk_widget_set_name(show_item, "show");
        gtk_widget_set_name(quit_item, "quit");
        g_signal_connect(show_item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                             static_cast<Impl*>(data)->show_now();
                         }),
                         this);
        g_signal_connect(quit_item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                             auto* self = static_cast<Impl*>(data);
                             // The geometry is written before the quit callback, while the window
                             // still exists and can be read.
                             self->remember_geometry();
                             self->save();
                             if (self->callbacks.quit) self->callbacks.quit();
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), show_item);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit_item);
        gtk_widget_show_all(menu);
        app_indicator_set_menu(indicator, GTK_MENU(menu));
        // A middle click (the indicator's activation) shows the window too.
        app_indicator_set_secondary_activate_target(indicator, show_item);
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
        g_signal_connect(indicator, "connection-changed", G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                             auto* self = static_cast<Impl*>(data);
                             // exchange stores the new state and gives back the old one, so the
                             // warning and the return of the window happen on the change from
                             // connected to disconnected only. tray is already false when show_now
                             // and later hide_now run.
                             bool was = self->tray.exchange(connected);
                             if (was && !connected) {
                                 self->warn_no_tray();
                                 // A window hidden to a tray that went away comes back.
                                 if (!self->visible.load()) self->show_now();
                             }
                         }),
                         this);
        // The signal reports later changes; this asks for the state at startup, so that
        // apply_startup_window_state and has_tray have an answer before the main loop runs.
        tray = tray_host_present();
        if (!tray) warn_no_tray();
    }
    void warn_no_tray() {
        log("[Tray] Warning: no system tray is available; minimise-to-tray would hide the window with no way back, so "
            "closing to the tray minimises the window instead",
            true);
    }

    // Creates the window and its handlers but does not show it; apply_startup_window_state does
    // that once the size has been checked against the monitor.
    void build_window() {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), kTitle);
        gtk_window_set_role(GTK_WINDOW(window), kMainWindowLabel.data());
        if (g_installed_icon) {
            gtk_window_set_icon_name(GTK_WINDOW(window), kAppId);
        } else {
            GdkPixbuf* icon = draw_icon(64);
            gtk_window_set_icon(GTK_WINDOW(window), icon);
            g_object_unref(icon);
        }
        auto saved = options.services.load_geometry();
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = nullptr;
        // Picks the monitor at the saved position, then the primary one, then the first. Wayland
        // has no primary monitor, which is where the last step counts. If none is found, work_area
        // supplies its default.
        if (display && saved && saved->x && saved->y)
            monitor = gdk_display_get_monitor_at_point(display, *saved->x, *saved->y);
        if (display && !monitor) monitor = gdk_display_get_primary_monitor(display);
        if (display && !monitor) monitor = gdk_display_get_monitor(display, 0);
        fit_min_size(work_area(monitor));

        // A size larger than the work area is fitted to it (and maximised) before the window shows.
        int width = kDefaultWidth, height = kDefaultHeight;
        if (saved) {
            // Raises a small saved size to the minimum just set: 800 x 600 becomes 1280 x 720 on a
            // large screen. A size that is too large is left for apply_startup_window_state.
            width = std::max(saved->width, min_width);
            height = std::max(saved->height, min_height);
            if (saved->x && saved->y) gtk_window_move(GTK_WINDOW(window), *saved->x, *saved->y);
            if (saved->maximized) gtk_window_maximize(GTK_WINDOW(window));
        }
        {
            // A window that is maximised from the start keeps this as the
            // size it returns to.
            std::lock_guard lock(mu);
            // Starts from the saved record so that its position and maximised flag survive until
            // the window reports its own.
            geometry = saved ? *saved : WindowGeometry{};
            geometry.width = width;
            geometry.height = height;
        }
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);

        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                             auto* self = static_cast<Impl*>(data);
                             // Saved before the callback, which may hide the window or end the
                             // program.
                             self->remember_geometry();
                             self->save();
                             if (self->callbacks.close_requested) self->callbacks.close_requested();
                             return TRUE;  // the window stays unless the close action hid it
                         }),
                         this);
        g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                             auto* self = static_cast<Impl*>(data);
                             // Configure events come for moves as well as resizes, so this is
                             // where a change of monitor shows. FALSE lets GTK carry on with its
                             // own handling of the event.
                             self->follow_monitor();
                             self->remember_geometry();
                             self->schedule_save();
                             return FALSE;
                         }),
                         this);
        g_signal_connect(window, "window-state-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
                             auto* self = static_cast<Impl*>(data);
                             // Set before update_visible, which reads it.
                             self->iconified = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
                             self->update_visible();
                             self->remember_geometry();
                             self->schedule_save();
                             return FALSE;
                         }),
                         this);
        auto on_visibility = +[](GtkWidget*, gpointer data) { static_cast<Impl*>(data)->update_visible(); };
        g_signal_connect(window, "show", G_CALLBACK(on_visibility), this);
        g_signal_connect(window, "hide", G_CALLBACK(on_visibility), this);
        g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                             auto* self = static_cast<Impl*>(data);
                             self->focused = gtk_window_is_active(GTK_WINDOW(self->window));
                         }),
                         this);
    }

    // Needs the window from build_window. The scheme and the message handler are registered before
    // the view is created, so both are in place before any page can load.
    void build_view() {
        std::string data = (options.data_dir / "webview").string();
        std::string cache = (options.data_dir / "webview-cache").string();
        // WebKit would create them open to others; the data folder is private.
        if (!options.data_dir.empty()) {
            // Created with access for the owner only, and before the data manager is given the
            // paths, so that WebKit finds them there with these permissions.
            g_mkdir_with_parents(data.c_str(), 0700);
            g_mkdir_with_parents(cache.c_str(), 0700);
        }
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        std::string scheme(kAppScheme);
        webkit_web_context_register_uri_scheme(
            context, scheme.c_str(),
            +[](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->serve(request); }, this,
            nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        // Secure makes WebKit treat the page like one loaded over HTTPS, which some web features
        // require. CORS-enabled lets requests to this scheme take part in cross-origin checks
        // instead of being refused outright.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // The page reaches this as window.webkit.messageHandlers.korvessa, where postMessage
        // returns a promise that the reply settles. The signal detail below must carry the same
        // name.
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "korvessa", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::korvessa",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* r,
                                        gpointer data) -> gboolean {
                             static_cast<Impl*>(data)->on_message(message, r);
                             // TRUE tells WebKit that the message is handled and that its reply
                             // may come later.
                             return TRUE;
                         }),
                         this);

        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
        // The view holds its own references to the context and the content manager.
        g_object_unref(context);
        g_object_unref(content);
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

        g_signal_connect(view, "decide-policy",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                        gpointer data) -> gboolean { return static_cast<Impl*>(data)->decide(d, type); }),
                         this);
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                             auto* self = static_cast<Impl*>(data);
                             if (event == WEBKIT_LOAD_STARTED) {
                                 // A new page registers its own listeners.
                                 std::lock_guard lock(self->mu);
                                 // Counts left over from the previous page would make deliver send
                                 // events to a page that has not asked for them, and "unlisten"
                                 // would no longer bring them down to 0.
                                 self->wanted.clear();
                             } else if (event == WEBKIT_LOAD_FINISHED) {
                                 const char* uri = webkit_web_view_get_uri(v);
                                 self->log(std::string("[Window] Front end loaded: ") + (uri ? uri : ""), false);
                             }
                         }),
                         this);
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer data) {
                             static_cast<Impl*>(data)->log("[Window] The page's process ended; reloading", true);
                             webkit_web_view_reload(v);
                         }),
                         this);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show(GTK_WIDGET(view));
    }
};

// ------------------------------------------------------------ window handle

namespace {

// A handle that can be used from any thread and may outlive the host. Actions are posted to the
// GTK thread and do nothing once Impl is gone; the queries read atomics and then answer false.
class GtkMainWindow final : public MainWindow {
public:
    explicit GtkMainWindow(std::weak_ptr<Impl> impl) : impl_(std::move(impl)) {}
    void show() override {
        post([](Impl& i) { i.show_now(); });
    }
    void hide() override {
        post([](Impl& i) { i.hide_now(); });
    }
    [[nodiscard]] bool is_visible() const override {
        auto i = impl_.lock();
        return i && i->visible.load();
    }
    // Also asks for visible, so that a hidden or minimised window does not count as focused even
    // if the focus change has not been reported yet.
    [[nodiscard]] bool is_focused() const override {
        auto i = impl_.lock();
        return i && i->visible.load() && i->focused.load();
    }
    void set_zoom(double factor) override {
        post([factor](Impl& i) {
            if (i.view) webkit_web_view_set_zoom_level(i.view, factor);
        });
    }

private:
    template <class F>
    void post(F f) {
        // The weak pointer is locked when the task runs, not when it is posted, so a queued task
        // does not keep Impl alive.
        post_to_gtk([weak = impl_, f = std::move(f)] {
            if (auto i = weak.lock()) f(*i);
        });
    }
    std::weak_ptr<Impl> impl_;
};

}  // namespace

// ------------------------------------------------------------------- host

namespace {

// Holds the owning reference to Impl; the window handles it gives out hold weak ones.
class GtkDesktopHost final : public DesktopHost {
public:
    explicit GtkDesktopHost(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    ~GtkDesktopHost() override {
        // Ends the subscription before Impl is released, so the event source does not keep a
        // callback that has nothing left to deliver to.
        if (impl_->unsubscribe) impl_->unsubscribe();
    }

    [[nodiscard]] std::shared_ptr<MainWindow> window() const override {
        return std::make_shared<GtkMainWindow>(impl_);
    }
    [[nodiscard]] std::shared_ptr<FileDialogs> dialogs() const override {
        return make_gtk_dialogs(GTK_WINDOW(impl_->window));
    }
    [[nodiscard]] bool has_tray() const override { return impl_->tray.load(); }

    void load_front_end() override {
        webkit_web_view_load_uri(impl_->view, (std::string(kAppOrigin) + "/index.html").c_str());
    }
    void apply_startup_window_state(bool minimized) override;
    void save_window_state() override { impl_->save(); }
    void post(std::function<void()> f) override { post_to_gtk(std::move(f)); }
    void run(std::function<void(int signal)> on_signal) override;
    // gtk_main_quit ends the innermost running loop, so call this while run is active. On the GTK
    // thread it takes effect directly.
    void quit_loop() override {
        post_to_gtk([] { gtk_main_quit(); });
    }

private:
    std::shared_ptr<Impl> impl_;
};

// Call once after create_host, on the GTK thread. Fits the window to its monitor and then shows
// it, or leaves it hidden for a minimised start.
void GtkDesktopHost::apply_startup_window_state(bool minimized) {
    GtkWindow* w = GTK_WINDOW(impl_->window);
    // Realising creates the GdkWindow, which the monitor lookup needs, without showing anything
    // yet.
    gtk_widget_realize(impl_->window);
    GdkDisplay* display = gtk_widget_get_display(impl_->window);
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(impl_->window));
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (monitor && !gtk_window_is_maximized(w)) {
        // The work area: the monitor less the desktop's panels.
        const GdkRectangle area = Impl::work_area(monitor);
        impl_->fit_min_size(area);
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        // Example: a window of 1920 x 1080 on a monitor whose panel leaves 1920 x 1040 is resized
        // to 1920 x 1040 and then maximised. A window already marked as maximised skips this
        // block.
        if (width > area.width || height > area.height) {
            // Also shrunk, not only maximised: without a window manager (or one
            // that refuses) the request to maximise does nothing, and the size
            // it returns to when un-maximised should fit as well.
            width = std::min(width, area.width);
            height = std::min(height, area.height);
            gtk_window_resize(w, width, height);
            {
                std::lock_guard lock(impl_->mu);
                // Stored by hand because remember_geometry ignores the size of a hidden or
                // maximised window; otherwise the oversized values would be saved again.
                impl_->geometry.width = width;
                impl_->geometry.height = height;
            }
            gtk_window_maximize(w);
        }
    }
    if (!minimized) {
        impl_->show_now();
    } else if (!impl_->tray.load()) {
        impl_->log("[Tray] Started minimised without a system tray: start Korvessa again to show its window", true);
    }
}

// Blocks in the GTK main loop until quit_loop. Must be called on the thread that called init.
void GtkDesktopHost::run(std::function<void(int signal)> on_signal) {
    // Static because the signal callback is a plain function pointer and cannot capture; its data
    // pointer already carries the signal number.
    static std::function<void(int)> handler;
    handler = std::move(on_signal);
    for (int sig : {SIGINT, SIGTERM}) {
        // GLib runs the callback from the main loop rather than in signal context, so the handler
        // may allocate, lock and use GTK. G_SOURCE_CONTINUE keeps it installed for a second
        // signal.
        g_unix_signal_add(sig, +[](gpointer data) -> gboolean {
            if (handler) handler(GPOINTER_TO_INT(data));
            return G_SOURCE_CONTINUE;
        }, GINT_TO_POINTER(sig));
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // If the caller blocked these signals they would stay pending and never reach GLib. Unblocking
    // comes after the handlers are installed, so a signal that is already waiting goes to them
    // instead of ending the process by default.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    gtk_main();
}

}  // namespace

// Call on the GTK thread after init has returned true. The order matters: the view is added to the
// window, the tray's handlers act on the window, and events are subscribed to last, when there is
// a view to receive them. Nothing is shown or loaded yet.
std::unique_ptr<DesktopHost> create_host(DesktopOptions options, DesktopCallbacks callbacks) {
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    impl->callbacks = std::move(callbacks);
    impl->build_window();
    impl->build_view();
    impl->create_tray();
    if (impl->callbacks.subscribe) {
        // Weak, because Impl owns the unsubscribe function and the callback is held by the event
        // source: a strong pointer there could keep Impl alive. An event that arrives after the
        // host is gone is dropped.
        std::weak_ptr<Impl> weak = impl;
        impl->unsubscribe = impl->callbacks.subscribe([weak](const std::string& name, const std::string& payload) {
            if (auto self = weak.lock()) self->deliver(name, payload);
        });
    }
    return std::make_unique<GtkDesktopHost>(std::move(impl));
}

}  // namespace korvessa::platform::desktop
