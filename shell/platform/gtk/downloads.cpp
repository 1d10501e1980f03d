#include "shell/platform/gtk/downloads.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "shell/platform/web_defaults.h"

namespace shell::platform::gtk {
namespace {

namespace fs = std::filesystem;
namespace rules = web_defaults;

constexpr const char* kShowInFolder = "show-in-folder";

// Whether anything is at `path`, a dangling link included: a name is only free when nothing is.
bool occupied(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found || (error && error.value() != ENOENT);
}

// Renames without ever replacing what is at `to` (EEXIST then).
int rename_no_replace(const fs::path& from, const fs::path& to) {
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

}  // namespace

Downloads::Downloads(WebKitWebContext* context, Host host) : context_(context), host_(std::move(host)) {
    g_signal_connect(context_, "download-started", G_CALLBACK(on_started), this);
}

Downloads::~Downloads() {
    g_signal_handlers_disconnect_by_data(context_, this);
    for (auto& [download, active] : active_) {
        g_signal_handlers_disconnect_by_data(download, this);
        g_object_unref(download);
    }
}

fs::path Downloads::folder() {
    if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); xdg && *xdg) return xdg;
    return fs::path(g_get_home_dir()) / "Downloads";
}

void Downloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    auto* downloads = static_cast<Downloads*>(self);
    auto verdict = downloads->host_.admit ? downloads->host_.admit(download) : DownloadVerdict::accept;
    Active active;
    active.failed = verdict != DownloadVerdict::accept;  // a refusal is no failure to report
    downloads->active_.emplace(WEBKIT_DOWNLOAD(g_object_ref(download)), std::move(active));
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), self);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), self);
    if (verdict == DownloadVerdict::accept) return;
    if (verdict == DownloadVerdict::refuse_and_tell) downloads->report_refusal(download);
    webkit_download_cancel(download);
}

bool Downloads::reserved(const std::string& name) const {
    for (const auto& [download, active] : active_)
        if (active.name == name) return true;
    return false;
}

// The final name: the first free one in the folder that no download under way has taken. The
// temporary name beside it is free too, so WebKit never has to replace a file.
std::optional<std::string> Downloads::decide(Active& active, const std::string& suggested, std::string& error) {
    active.folder = folder();
    if (g_mkdir_with_parents(active.folder.c_str(), 0700) != 0) {
        error = "the folder " + active.folder.string() + " cannot be created: " + std::strerror(errno);
        return std::nullopt;
    }
    std::string safe = rules::safe_download_name(suggested);
    auto name = rules::free_download_name(
        safe, [&](const std::string& candidate) { return reserved(candidate) || occupied(active.folder / candidate); });
    if (!name) error = "every name for " + safe + " is taken in " + active.folder.string();
    return name;
}

gboolean Downloads::on_decide_destination(WebKitDownload* download, char* suggested, gpointer self) {
    auto* downloads = static_cast<Downloads*>(self);
    auto it = downloads->active_.find(download);
    if (it == downloads->active_.end()) return FALSE;
    Active& active = it->second;
    if (active.failed) {  // refused as it started: no name, no file
        webkit_download_cancel(download);
        return TRUE;
    }
    std::string error;
    auto name = downloads->decide(active, suggested ? suggested : "", error);
    gchar* uri = nullptr;
    if (name) {
        active.name = *name;
        active.temporary = active.folder / rules::temporary_download_name(*name);
        uri = g_filename_to_uri(active.temporary.c_str(), nullptr, nullptr);
        if (!uri) error = "the file " + active.temporary.string() + " has no address";
    }
    if (!uri) {
        active.failed = true;  // reported here; the cancellation's own failure is not
        downloads->report_failure(rules::safe_download_name(suggested ? suggested : ""), error);
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void Downloads::on_failed(WebKitDownload* download, GError* error, gpointer self) {
    auto* downloads = static_cast<Downloads*>(self);
    auto it = downloads->active_.find(download);
    if (it == downloads->active_.end() || it->second.failed) return;
    Active& active = it->second;
    active.failed = true;
    if (!active.temporary.empty()) {
        std::error_code ignored;
        fs::remove(active.temporary, ignored);
    }
    std::string name = active.name;
    if (name.empty()) {
        WebKitURIResponse* response = webkit_download_get_response(download);
        const char* suggested = response ? webkit_uri_response_get_suggested_filename(response) : nullptr;
        if (suggested) name = rules::safe_download_name(suggested);
    }
    downloads->report_failure(name, error && error->message ? error->message : "the download stopped");
}

// WebKit emits "finished" after "failed" too: only a download that did not fail is complete.
void Downloads::on_finished(WebKitDownload* download, gpointer self) {
    auto* downloads = static_cast<Downloads*>(self);
    auto it = downloads->active_.find(download);
    if (it == downloads->active_.end()) return;
    Active active = std::move(it->second);
    downloads->active_.erase(it);
    g_signal_handlers_disconnect_by_data(download, self);
    g_object_unref(download);
    if (!active.failed && !active.temporary.empty()) downloads->complete(active);
}

// Renames the complete file to its final name; a file that appeared there meanwhile is never
// replaced: the next free name is taken instead.
void Downloads::complete(Active& active) {
    int error = EEXIST;
    std::string name = active.name;
    for (int n = 1; error == EEXIST && n <= 9999; ++n) {
        error = rename_no_replace(active.temporary, active.folder / name);
        if (error == EEXIST) name = rules::numbered_download_name(active.name, n);
    }
    if (error != 0) {
        report_failure(active.name, std::string("it cannot be saved: ") + std::strerror(error));
        return;
    }
    fs::path folder = active.folder, file = active.folder / name;
    host_.notify("Downloaded", name, {{kShowInFolder, "Show in folder"}},
                 [reveal = host_.reveal, folder, file](const std::optional<std::string>&) { reveal(folder, file); });
}

void Downloads::report_failure(const std::string& name, const std::string& reason) {
    host_.notify("Download failed", name.empty() ? reason : name + ": " + reason, {}, nullptr);
}

// Told once for a burst (the sink decides when): what was refused, and from where.
void Downloads::report_refusal(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
    std::string from = parsed && g_uri_get_host(parsed) ? std::string(" from ") + g_uri_get_host(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    host_.notify("Downloads blocked",
                 "A page tried to save files" + from +
                     " without your action, or too many at once. Nothing was saved.",
                 {}, nullptr);
}

}  // namespace shell::platform::gtk
