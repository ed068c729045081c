// Showing files in the file manager over D-Bus, against a fake
// org.freedesktop.FileManager1 on the test's session bus.
#include "platform/reveal.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace korvessa::testing {
namespace {

// Both methods take a list of strings and one string. on_call relies on this signature when it
// reads the first argument as a string list.
constexpr const char* kInterfaceXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

// Owns the well-known name on its own thread and records every call.
class FakeFileManagerService {
public:
    // Waits until the thread has reported whether it owns the name, so a test can call the service
    // at once. The wait also keeps the local promise alive while the thread still needs it.
    FakeFileManagerService() {
        std::promise<bool> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, &ready] { run(ready); });
        ok_ = started.get();
    }
    // The quit is handed to the loop's own context, and the join then waits for run() to release
    // what it holds. Without a loop the registration failed, the thread ends by itself, and the
    // join is enough.
    ~FakeFileManagerService() {
        if (loop_) g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            }, loop_);
        thread_.join();
    }
    // False when there is no session bus, when the object could not be registered, or when the
    // name was not obtained.
    bool ok() const { return ok_; }
    // Returns a copy made under the lock, because the service thread may add a call at any moment.
    std::vector<std::string> calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }

private:
    // Shared by the two name callbacks. A promise may be set only once, and losing the name later
    // calls back again, so done lets only the first answer through.
    struct Startup {
        std::promise<bool>* ready;
        bool done = false;
    };

    // Everything from the bus connection to the cleanup happens on this thread. The context is
    // made the thread's default before the object and the name are registered, because GLib
    // delivers their callbacks to the context that is the default at that time.
    void run(std::promise<bool>& ready) {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeFileManagerService::on_call, nullptr, nullptr, {}};
        // An id of 0 stands for failure, with or without a bus, and leads to the else branch
        // below.
        guint object = bus ? g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                                               info->interfaces[0], &vtable, this, nullptr, nullptr)
                           : 0;
        Startup startup{&ready};
        guint name = 0;
        if (object) {
            name = g_bus_own_name_on_connection(
                bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                [](GDBusConnection*, const gchar*, gpointer data) {
                    auto* s = static_cast<Startup*>(data);
                    if (!s->done) s->ready->set_value(true), s->done = true;
                },
                [](GDBusConnection*, const gchar*, gpointer data) {
                    // Also called when the name cannot be had in the first place, for example
                    // because a real file manager owns it. The constructor then gets false instead
                    // of waiting on.
                    auto* s = static_cast<Startup*>(data);
                    if (!s->done) s->ready->set_value(false), s->done = true;
                },
                &startup, nullptr);
            // Set before the first iteration. The callbacks run only inside an iteration, so once
            // the constructor has its answer from them, the destructor can see the loop.
            loop_ = g_main_loop_new(context_, false);
            while (!startup.done) g_main_context_iteration(context_, true);
            // Serves calls until the destructor quits the loop. This is reached even when the name
            // was lost, so the cleanup below is the same in both cases.
            g_main_loop_run(loop_);
            g_bus_unown_name(name);
            g_dbus_connection_unregister_object(bus, object);
            g_main_loop_unref(loop_);
        } else {
            // No callback will come on this path, so the answer is given here; without it the
            // constructor would wait for ever.
            ready.set_value(false);
        }
        g_dbus_node_info_unref(info);
        if (bus) g_object_unref(bus);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
        GVariant* uris = g_variant_get_child_value(params, 0);
        std::string call = method;
        gsize n = 0;
        const gchar** items = g_variant_get_strv(uris, &n);
        for (gsize i = 0; i < n; ++i) call += std::string(" ") + items[i];
        // Only the array is freed. The strings belong to the variant, which is why it is released
        // after the loop that reads them.
        g_free(items);
        g_variant_unref(uris);
        {
            // The call is recorded before the reply goes out, so a caller that has its answer
            // finds the call in the list. The inner block gives up the lock before replying.
            auto* s = static_cast<FakeFileManagerService*>(self);
            std::lock_guard lock(s->mu_);
            s->calls_.push_back(call);
        }
        // A null value is the empty reply of a method without results. This also uses up the
        // invocation, so it must not be touched afterwards.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    bool ok_ = false;
    std::mutex mu_;
    std::vector<std::string> calls_;  // GUARDED_BY(mu_)
};

// Showing a file selects it through ShowItems, while opening a folder goes through ShowFolders.
// The blank in the folder name shows that both send encoded URIs and not plain paths. Without a
// session bus the test is skipped.
TEST(DesktopFileManager, AsksTheSessionsFileManagerByUri) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    FakeFileManagerService service;
    ASSERT_TRUE(service.ok());
    auto files = platform::desktop_file_manager();
    ASSERT_TRUE(files->show_file("/home/u/Korvessa Scans/Acme/2024-03-08.png"));
    ASSERT_TRUE(files->open_folder("/home/u/Korvessa Scans"));
    EXPECT_EQ(service.calls(), (std::vector<std::string>{
                                   "ShowItems file:///home/u/Korvessa%20Scans/Acme/2024-03-08.png",
                                   "ShowFolders file:///home/u/Korvessa%20Scans",
                               }));
}

}  // namespace
}  // namespace korvessa::testing
