// Downloads of the web views, as a browser handles them, once the sink has let them start
// (Host::admit; a refused one is cancelled before it writes anything): saved in the user's Downloads folder
// under the suggested name made safe (web_defaults.h), never over an existing file, written under
// a temporary name and renamed when complete; a notification then names the file and offers
// "Show in folder", and a failed download says so in one.
//
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "shell/platform/platform.h"

namespace shell::platform::gtk {

class Downloads {
public:
    struct Host {
        // Shows the backend's own notification (title and body plain text, buttons); clicks come
        // back to `on_click` (nullopt: the notification itself).
        std::function<void(std::string title, std::string body, std::vector<NotificationSpec::Action> buttons,
                           std::function<void(const std::optional<std::string>&)> on_click)>
            notify;
        // Shows `file` selected in its folder.
        std::function<void(const std::filesystem::path& folder, const std::filesystem::path& file)> reveal;
        // Whether a download that is starting may go on (none: every one may).
        std::function<DownloadVerdict(WebKitDownload*)> admit;
    };

    Downloads(WebKitWebContext* context, Host host);
    ~Downloads();
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;

    // The user's Downloads folder: the XDG one, else "Downloads" in the home folder.
    static std::filesystem::path folder();

private:
    struct Active {
        std::filesystem::path folder;
        std::string name;                  // the final name, once decided
        std::filesystem::path temporary;   // what WebKit writes, once decided
        bool failed = false;
    };

    static void on_started(WebKitWebContext*, WebKitDownload*, gpointer self);
    static gboolean on_decide_destination(WebKitDownload*, char* suggested, gpointer self);
    static void on_failed(WebKitDownload*, GError*, gpointer self);
    static void on_finished(WebKitDownload*, gpointer self);

    std::optional<std::string> decide(Active& active, const std::string& suggested, std::string& error);
    void complete(Active& active);
    void report_failure(const std::string& name, const std::string& reason);
    void report_refusal(WebKitDownload* download);
    bool reserved(const std::string& name) const;

    WebKitWebContext* context_;
    Host host_;
    std::map<WebKitDownload*, Active> active_;  // one reference to each download
};

}  // namespace shell::platform::gtk
