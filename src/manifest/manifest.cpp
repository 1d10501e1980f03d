/*
 * Fills the application's configuration from compiled-in constants, then copies the part the
 * window shell consumes into the shell's own manifest type, adding the embedded page and the
 * icons. build_manifest must succeed first, since shell_manifest takes its finished value. The one
 * error it returns is a version string that does not parse.
 */
#include "src/manifest/manifest.h"

#include "icons/icons.h"

namespace velko {
namespace assets {
// dist/index.html, Brotli-compressed by the build, or as it is where the build has no decoder.
std::string_view index_html();
#if VELKO_ASSETS_PLAIN
constexpr auto storage = shell::EmbeddedAsset::Storage::plain;
#else
constexpr auto storage = shell::EmbeddedAsset::Storage::brotli;
#endif
}

shell::Result<AppManifest> build_manifest() {
    AppManifest m;
    m.product_name = "Velko";
    auto version = shell::SemVer::parse("0.1.1");
    if (!version) return version.error();
    m.version = *version;
    m.app_identifier = "app.velko.desktop";
    m.package_name = "velko-desktop";
    m.package_authors = "Velko Labs Ltd";
    m.package_description = "The Velko back office at admin.velko.app, running on your own desktop.";
    // These version strings are plain text, not derived from m.version, so a version change has to
    // touch them as well as the literal parsed above.
    m.version_info = {"Velko Labs Ltd", "Velko", "0.1.1", "Copyright \u00a9 2026 Velko Labs Ltd", "Velko", "0.1.1"};

    m.embedded_page_dir = "../dist";
    m.fallback_page_path = "/index.html";
    m.installer_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
    m.exe_icon_group = 32512;

    m.deep_link_schemes = {"velko"};

    m.page_csp = std::nullopt;
    m.freeze_object_prototype = false;
    m.bridge_pattern = "direct";
    m.inject_global_bridge = true;
    m.page_capability = page_capability();

    m.back_office_url = "https://admin.velko.app/admin";
    m.allowed_host = "velko.app";
    // Each suffix starts with a dot, so a match falls on a label boundary and a longer name with
    // the same ending is not taken for a subdomain.
    m.allowed_host_suffixes = {".velko.app", ".stripe.com", ".supabase.co"};
    return m;
}

shell::Manifest shell_manifest(const AppManifest& m) {
    shell::Manifest s;
    s.product_name = m.product_name;
    s.version = m.version;
    s.identifier = m.app_identifier;
    // The storage constant is chosen by the same build switch as the page's bytes, so the two have
    // to change together.
    s.assets[m.fallback_page_path] = shell::EmbeddedAsset{"text/html", assets::index_html(), assets::storage};
    s.facility_config["deep-link"] = {{"desktop", {{"schemes", m.deep_link_schemes}}}};
    s.inject_global_bridge = m.inject_global_bridge;
    s.content_security_policy = m.page_csp;
    s.freeze_object_prototype = m.freeze_object_prototype;
    s.capabilities = {m.page_capability};

    auto rgba = icons::default_icon_rgba();
    constexpr std::uint32_t side = 32;
    // A 32 by 32 RGBA image takes 32 * 32 * 4 = 4096 bytes; with any other size the default icon
    // stays unset.
    if (rgba.size() == side * side * 4)
        s.default_window_icon = shell::platform::Image{side, side, std::vector<std::uint8_t>(rgba.begin(), rgba.end())};
    auto pngs = icons::window_icon_pngs();
    s.window_icon_pngs.assign(pngs.begin(), pngs.end());
    return s;
}

}  // namespace velko
