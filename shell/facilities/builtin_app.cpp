#include <cstring>

#include "shell/core/host.h"
#include "shell/facilities/builtin.h"
#include "shell/facilities/resources.h"

// The installer marker: 27 bytes that a packaging step finds by their prefix and overwrites in
// the finished executable. The 8 bytes after the prefix name the package kind, padded with '.'
// ("deb.....", "appimage"); an unpackaged build keeps the dots. Kept out of every optimisation
// (external, used, read through volatile), and the prefix appears nowhere else in the binary.
extern "C" {
[[gnu::used]] volatile char shell_installer_marker[28] = "#shell-bundle-type:........";
}

namespace shell::facilities {

std::optional<std::string> bundle_type() {
    constexpr std::size_t prefix_length = 19, kind_length = 8;
    std::string kind;
    for (std::size_t i = 0; i < kind_length; ++i) {
        char c = shell_installer_marker[prefix_length + i];
        if (c == '.') break;
        kind += c;
    }
    for (const char* known : {"nsis", "msi", "deb", "rpm", "appimage"})
        if (kind == known) return kind;
    return std::nullopt;
}

namespace {

class Application final : public Facility {
public:
    std::string_view name() const override { return "app"; }
    std::optional<Result<Json>> handle(Invocation& call) override {
        const auto& manifest = call.app.manifest();
        const auto& command = call.command;
        if (command == "version") return Result<Json>(manifest.version.to_string());
        if (command == "name") return Result<Json>(manifest.product_name);
        if (command == "identifier") return Result<Json>(manifest.identifier);
        if (command == "shell_version") return Result<Json>(std::string(shell_version));
        if (command == "bundle_type") {
            auto kind = bundle_type();
            return Result<Json>(kind ? Json(*kind) : Json());
        }
        if (command == "supports_multiple_windows") return Result<Json>(true);
        // Application-level listeners (resume, back button, ...) have no source on the desktop:
        // accepted, and never called.
        if (command == "register_listener" || command == "remove_listener") return Result<Json>(nullptr);
        return std::nullopt;
    }
};

}  // namespace

std::unique_ptr<Facility> make_path_facility();
std::unique_ptr<Facility> make_webview_facility();
std::unique_ptr<Facility> make_window_facility();
std::unique_ptr<Facility> make_image_facility(std::shared_ptr<ResourceTable> resources);
std::vector<std::unique_ptr<Facility>> make_menu_and_tray_facilities(std::shared_ptr<ResourceTable> resources);

std::vector<std::unique_ptr<Facility>> builtin_facilities(bridge::Bridge& bridge) {
    std::vector<std::unique_ptr<Facility>> all;
    all.push_back(std::make_unique<Application>());
    all.push_back(std::make_unique<Event>(bridge));
    all.push_back(make_path_facility());
    auto resources = std::make_shared<ResourceTable>();
    all.push_back(std::make_unique<Resources>(resources));
    all.push_back(make_webview_facility());
    all.push_back(make_window_facility());
    all.push_back(make_image_facility(resources));
    for (auto& facility : make_menu_and_tray_facilities(resources)) all.push_back(std::move(facility));
    return all;
}

}  // namespace shell::facilities
