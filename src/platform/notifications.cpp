/*
 * Shows desktop notifications through libnotify, turning each failure into an error value. One
 * mutex covers the whole call, so the first notify can set the library up without a race and later
 * ones find it ready.
 */
#include "platform/notifications.hpp"

#include <libnotify/notify.h>

#include <mutex>
#include <string>

namespace korvessa::platform {

namespace {

class LibnotifyNotifier final : public Notifier {
public:
    Result<void> notify(std::string_view title, std::string_view body) override {
        std::lock_guard lock(mu_);
        if (!notify_is_initted() && !notify_init("Korvessa"))
            return Error("cannot reach the desktop notification service");
        // libnotify takes null-terminated strings, which a string_view does not promise.
        const std::string t(title);
        const std::string b(body);
        NotifyNotification* n = notify_notification_new(t.c_str(), b.c_str(), nullptr);
        if (!n) return Error("cannot create a desktop notification");
        GError* error = nullptr;
        gboolean shown = notify_notification_show(n, &error);
        // Drops the reference that creation gave us, on success and failure alike; error is owned
        // separately and stays readable.
        g_object_unref(G_OBJECT(n));
        if (!shown) {
            std::string why = error && error->message ? error->message : "unknown error";
            if (error) g_error_free(error);
            return Error("cannot show a desktop notification: " + why);
        }
        return {};
    }

private:
    std::mutex mu_;  // libnotify keeps process-wide state
};

}  // namespace

std::unique_ptr<Notifier> make_libnotify_notifier() { return std::make_unique<LibnotifyNotifier>(); }

}  // namespace korvessa::platform
