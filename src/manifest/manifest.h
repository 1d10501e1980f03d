// The application's whole configuration, compiled in. One read-only instance per process.
#pragma once

#include <string>
#include <vector>

#include "shell/core/manifest.h"
#include "shell/base/result.h"
#include "shell/base/semver.h"

namespace velko {

// The strings of the executable's version resource.
struct VersionInfo {
    std::string company_name;
    std::string file_description;
    std::string file_version;
    std::string legal_copyright;
    std::string product_name;
    std::string product_version;
};

struct AppManifest {
    // Identity
    std::string product_name;
    shell::SemVer version;
    std::string app_identifier;
    std::string package_name;
    std::string package_authors;
    std::string package_description;
    VersionInfo version_info;

    // Content and icons
    std::string embedded_page_dir;
    std::string fallback_page_path;
    std::vector<std::string> installer_icons;
    int exe_icon_group = 0;

    // Facility settings
    std::vector<std::string> deep_link_schemes;

    // Page bridge and security
    std::optional<std::string> page_csp;
    bool freeze_object_prototype = false;
    std::string bridge_pattern;
    bool inject_global_bridge = false;
    shell::Capability page_capability;

    // Back office
    std::string back_office_url;
    std::string allowed_host;
    std::vector<std::string> allowed_host_suffixes;
};

// Builds the manifest; the version is parsed here.
shell::Result<AppManifest> build_manifest();

// The page capability: who may call which page commands.
shell::Capability page_capability();

// What the shell needs of the manifest, embedded files and default window icon included.
shell::Manifest shell_manifest(const AppManifest& manifest);

}  // namespace velko
