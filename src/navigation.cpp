/*
 * Decides whether a window may follow an address. The host is checked first; an address on any
 * other host is refused, and if its scheme is http, https, mailto or tel it is handed to the
 * system's default handler.
 */
#include "shell/facilities/opener.h"
#include "src/velko.h"

namespace velko {

NavigationPolicy::NavigationPolicy(shell::Host& app, const AppManifest& manifest)
    : app_(&app), allowed_host_(manifest.allowed_host), allowed_host_suffixes_(manifest.allowed_host_suffixes) {}

bool NavigationPolicy::is_allowed_host(std::string_view host) const {
    // Byte comparisons: no case folding, no trailing-dot removal.
    if (host == allowed_host_) return true;
    // The size test has to come first: with a shorter host the subtraction would wrap and substr
    // would throw.
    for (auto& suffix : allowed_host_suffixes_)
        if (host.size() >= suffix.size() && host.substr(host.size() - suffix.size()) == suffix) return true;
    return false;
}

bool NavigationPolicy::operator()(const shell::url::Url& url) const {
    if (is_allowed_host(url.hostname())) return true;
    if (url.scheme == "http" || url.scheme == "https" || url.scheme == "mailto" || url.scheme == "tel")
        (void)shell::facilities::Opener::open_with_default_handler(*app_, url.href());
    return false;
}

}  // namespace velko
