// The image facility: images from RGBA, from PNG/JPEG/ICO bytes or files (decoded by the
// platform), held by id for the page.
#include "shell/core/host.h"
#include "shell/facilities/arguments.h"
#include "shell/facilities/image.h"
#include "shell/os/os.h"
#include "shell/os/paths.h"

namespace shell::facilities {

// Reads and decodes one image file, for `from_path` and for arguments that give an image by its
// path. The size limit goes into the read itself, so an oversized file is refused there and does
// not reach the decoder.
Result<platform::Image> read_image_file(Host& app, const std::string& path) {
    if (path.empty()) return make_error("the path is empty");
    // System calls end a path at the first NUL, so the file opened would not be the one the whole
    // string names.
    if (path.find('\0') != std::string::npos) return make_error("the path holds a NUL character");
    auto read = os::read_regular_file(os::utf8_path(path), max_image_file_size);
    if (auto* failure = std::get_if<os::ReadFailure>(&read)) {
        // One answer for a path that is missing, not a file, not ours to read or unreadable, so
        // that a page cannot map the file system through it.
        if (failure->kind == os::ReadFailure::Kind::too_large)
            return make_error(path + " is too large for an image file (at most " +
                              std::to_string(max_image_file_size) + " bytes)");
        return make_error("no image file can be read at " + path);
    }
    const auto& text = std::get<std::string>(read);
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    return app.platform().decode_image(bytes);
}

// Turns an image argument into a shared image: null gives an empty pointer, a number an image
// already held, an array or a string a newly decoded one. The new ones get no id in the table;
// they live as long as the menu entry or tray icon that keeps them.
Result<std::shared_ptr<const platform::Image>> image_argument(Host& app, const ResourceTable& table,
                                                              const std::string& window_label, const Json& value,
                                                              std::string_view name) {
    using Shared = std::shared_ptr<const platform::Image>;
    // Puts the argument's name before errors that do not know it, giving "argument `icon`: ..."
    // for a failed lookup or decode.
    auto context = [&](const Error& error) { return make_error("argument `" + std::string(name) + "`: " + error.message); };
    if (value.is_null()) return Shared();
    if (value.is_number()) {
        // The range makes the later cast to 32 bits exact.
        auto rid = arguments::integer(value, name, 1, UINT32_MAX);
        if (!rid) return rid.error();
        auto image = table.find_as<ImageResource>(window_label, std::uint32_t(*rid), "image");
        if (!image) return context(image.error());
        // Shares the held pixels instead of copying them, and they stay alive even if the page
        // gives up the image's id.
        return (*image)->image;
    }
    if (value.is_array()) {
        auto bytes = arguments::bytes(value, name);
        if (!bytes) return bytes.error();
        auto image = app.platform().decode_image(*bytes);
        if (!image) return context(image.error());
        return Shared(std::make_shared<const platform::Image>(std::move(*image)));
    }
    if (value.is_string()) {
        auto image = read_image_file(app, value.get<std::string>());
        if (!image) return context(image.error());
        return Shared(std::make_shared<const platform::Image>(std::move(*image)));
    }
    return arguments::wrong(name, "an image id, an array of image bytes, a file path or null");
}

namespace {

using Json = shell::Json;

// The most text the pixels can take as an answer: each byte up to three digits and a comma, and
// the answer's envelope. Known before a byte of it is built.
std::uint64_t rgba_answer_bound(const platform::Image& image) {
    // Widened to 64 bits before multiplying, so large sides do not wrap. A 100 x 50 image gives
    // 100 * 50 * 4 * 4 + 64 = 80064.
    return std::uint64_t(image.width) * image.height * 4 * 4 + 64;
}

// Answers the page's image commands. Images are added to and looked up in the resource table under
// the calling window's label, and that table is shared with the menu and tray commands, so an id
// from here also works as their `icon`.
class Images final : public Facility {
public:
    explicit Images(std::shared_ptr<ResourceTable> table) : table_(std::move(table)) {}
    std::string_view name() const override { return "image"; }

    // Wraps `run` to put the command before its errors, such as "image|new: ...". An unknown
    // command stays nullopt.
    std::optional<Result<Json>> handle(Invocation& call) override {
        auto result = run(call);
        if (!result) return std::nullopt;
        if (!*result) return Result<Json>(make_error("image|" + call.command + ": " + result->error().message));
        return result;
    }

private:
    std::optional<Result<Json>> run(Invocation& call) {
        const auto& args = call.args;
        const auto& command = call.command;
        if (command == "new") {
            const auto& width_arg = arguments::member(args, "width");
            const auto& height_arg = arguments::member(args, "height");
            auto width = arguments::integer(width_arg, "width", 1, platform::max_image_side);
            if (!width) return Result<Json>(width.error());
            auto height = arguments::integer(height_arg, "height", 1, platform::max_image_side);
            if (!height) return Result<Json>(height.error());
            // The product is taken in 64 bits: 65536 x 65536 would come out as 0 in 32 bits and
            // pass. Checking the pixel count before reading `rgba` refuses a huge image without
            // converting its bytes.
            if (std::uint64_t(*width) * std::uint64_t(*height) > platform::max_image_pixels)
                return Result<Json>(make_error("the image is too large: " + std::to_string(*width) + " x " +
                                               std::to_string(*height) + " pixels (at most " +
                                               std::to_string(platform::max_image_pixels) + " in all)"));
            auto rgba = arguments::bytes(arguments::member(args, "rgba"), "rgba");
            if (!rgba) return Result<Json>(rgba.error());
            // Four bytes per pixel, with no padding between rows: 2 x 3 pixels need exactly 24
            // bytes. Fewer or more are refused, so the sizes and the pixels of a held image agree.
            auto expected = std::uint64_t(*width) * std::uint64_t(*height) * 4;
            if (rgba->size() != expected)
                return Result<Json>(make_error("argument `rgba` has " + std::to_string(rgba->size()) +
                                               " bytes; width x height x 4 is " + std::to_string(expected)));
            return hold(call, platform::Image{std::uint32_t(*width), std::uint32_t(*height), std::move(*rgba)});
        }
        if (command == "from_bytes") {
            auto bytes = arguments::bytes(arguments::member(args, "bytes"), "bytes");
            if (!bytes) return Result<Json>(bytes.error());
            auto image = call.app.platform().decode_image(*bytes);
            if (!image) return Result<Json>(image.error());
            return hold(call, std::move(*image));
        }
        if (command == "from_path") {
            auto path = arguments::text(args, "path");
            if (!path) return Result<Json>(path.error());
            auto image = read_image_file(call.app, *path);
            if (!image) return Result<Json>(image.error());
            return hold(call, std::move(*image));
        }
        if (command == "rgba" || command == "size") {
            auto rid = resource_id(args, "rid");
            if (!rid) return Result<Json>(rid.error());
            auto image = table_->find_as<ImageResource>(call.window_label, *rid, "image");
            if (!image) return Result<Json>(image.error());
            // `image` keeps the resource alive while this reference is in use.
            const auto& held = *(*image)->image;
            if (command == "size") return Result<Json>(Json{{"width", held.width}, {"height", held.height}});
            // Uses the upper bound, not the real length, so an image near the limit can be refused
            // although its answer might have fitted. `size` is answered before this test and works
            // for large images too.
            if (rgba_answer_bound(held) > platform::max_page_answer_size)
                return Result<Json>(make_error("the image is too large to answer with its pixels: " +
                                               std::to_string(held.width) + " x " + std::to_string(held.height) +
                                               " pixels may need " + std::to_string(rgba_answer_bound(held)) +
                                               " bytes of answer (at most " +
                                               std::to_string(platform::max_page_answer_size) + ")"));
            return Result<Json>(Json(held.rgba));
        }
        return std::nullopt;
    }

    // The last step of the three commands that make an image: the table takes the image under the
    // calling window's label and the page gets the bare id. If the table refuses it, the image is
    // freed on return.
    Result<Json> hold(Invocation& call, platform::Image image) {
        auto rid = table_->add(call.window_label, std::make_shared<ImageResource>(std::move(image)));
        if (!rid) return rid.error();
        return Json(*rid);
    }

    std::shared_ptr<ResourceTable> table_;
};

}  // namespace

std::unique_ptr<Facility> make_image_facility(std::shared_ptr<ResourceTable> resources) {
    return std::make_unique<Images>(std::move(resources));
}

}  // namespace shell::facilities
