// The files that packaging installs say what the manifest says: identity, texts, scheme, version.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "src/manifest/manifest.h"

namespace {

const std::filesystem::path packaging = VELKO_SOURCE_DIR "/packaging";

std::string read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The keys of the desktop entry's [Desktop Entry] group.
std::map<std::string, std::string> desktop_entry(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    std::string line, group;
    while (std::getline(lines, line)) {
        if (line.starts_with("[")) group = line;
        auto equals = line.find('=');
        if (group == "[Desktop Entry]" && equals != std::string::npos)
            keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

struct Packaging : testing::Test {
    velko::AppManifest manifest = *velko::build_manifest();
};

TEST_F(Packaging, TheDesktopEntryIsNamedAndFilledFromTheManifest) {
    auto path = packaging / (manifest.app_identifier + ".desktop");
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
    auto keys = desktop_entry(read(path));
    EXPECT_EQ(keys["Name"], manifest.product_name);
    EXPECT_EQ(keys["Comment"], manifest.package_description);
    EXPECT_EQ(keys["Exec"], manifest.package_name + " %u") << "the link is the only argument";
    EXPECT_EQ(keys["Icon"], manifest.app_identifier);
    EXPECT_EQ(keys["StartupWMClass"], manifest.app_identifier) << "the windows' program class";
    // One main window, said in the key GNOME reads on every release the package is built for
    // (Debian 12's validator refuses the newer SingleMainWindow, which GNOME reads first where set).
    EXPECT_EQ(keys["X-GNOME-SingleWindow"], "true");
    EXPECT_FALSE(keys.contains("SingleMainWindow"));
    std::string mime_types;
    for (auto& scheme : manifest.deep_link_schemes) mime_types += "x-scheme-handler/" + scheme + ";";
    EXPECT_EQ(keys["MimeType"], mime_types);
}

TEST_F(Packaging, TheAppStreamMetadataDescribesTheSameApplication) {
    auto path = packaging / (manifest.app_identifier + ".metainfo.xml");
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
    auto text = read(path);
    EXPECT_NE(text.find("<id>" + manifest.app_identifier + "</id>"), std::string::npos);
    EXPECT_NE(text.find("<name>" + manifest.product_name + "</name>"), std::string::npos);
    EXPECT_NE(text.find("<launchable type=\"desktop-id\">" + manifest.app_identifier + ".desktop</launchable>"),
              std::string::npos);
    EXPECT_NE(text.find("<binary>" + manifest.package_name + "</binary>"), std::string::npos);
    EXPECT_NE(text.find("<p>" + manifest.package_description + "</p>"), std::string::npos);
    std::smatch release;
    ASSERT_TRUE(std::regex_search(text, release, std::regex("<release version=\"([^\"]+)\"")));
    EXPECT_EQ(release[1], manifest.version.to_string()) << "the newest release comes first";
}

TEST_F(Packaging, ThePackageVersionIsTheManifests) {
    EXPECT_EQ(VELKO_PROJECT_VERSION, manifest.version.to_string()) << "CPack takes the project's version";
    auto changelog = read(packaging / "changelog");
    EXPECT_TRUE(changelog.starts_with(manifest.package_name + " (" + manifest.version.to_string() + ") "))
        << changelog.substr(0, changelog.find('\n'));
    auto manual = read(packaging / (manifest.package_name + ".1"));
    EXPECT_NE(manual.find("\"" + manifest.package_name + " " + manifest.version.to_string() + "\""), std::string::npos)
        << "the manual page's title line names the version";
}

// The launcher takes the single-instance claim before the manifest exists, under the identifier
// the build gives it; another one would put the claim in another folder than the application's.
TEST_F(Packaging, TheLauncherClaimsUnderTheManifestsIdentifier) {
    auto build = read(VELKO_SOURCE_DIR "/src/CMakeLists.txt");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(build, found, std::regex("SHELL_LAUNCH_APP_IDENTIFIER=\"([^\"]*)\"")));
    EXPECT_EQ(found[1].str(), manifest.app_identifier);
}

}  // namespace
