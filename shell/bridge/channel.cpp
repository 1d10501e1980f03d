#include "shell/bridge/channel.h"

#include <charconv>

#include "shell/core/host.h"

namespace shell::bridge {

namespace {
constexpr std::string_view channel_prefix = "__CHANNEL__:";
}

Result<std::uint32_t> callback_id(const Json& arg, std::string_view name) {
    if (arg.is_number_unsigned() && arg.get<std::uint64_t>() <= UINT32_MAX) return std::uint32_t(arg.get<std::uint64_t>());
    if (arg.is_number_integer() && arg.get<std::int64_t>() >= 0 && arg.get<std::int64_t>() <= UINT32_MAX)
        return std::uint32_t(arg.get<std::int64_t>());
    return make_error("argument `" + std::string(name) + "` must be a callback id (an integer from 0 to 4294967295)");
}

Result<Channel> Channel::from_arg(Host& host, std::string window_label, const Json& arg,
                                  std::string_view name) {
    auto invalid = [&] { return make_error("argument `" + std::string(name) + "` must be a channel"); };
    if (!arg.is_string()) return invalid();
    std::string_view text = arg.get_ref<const std::string&>();
    if (!text.starts_with(channel_prefix)) return invalid();
    text.remove_prefix(channel_prefix.size());
    std::uint32_t id = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return invalid();
    return Channel(host, std::move(window_label), id);
}

void Channel::send(const Json& message) const {
    auto index = next_index_->fetch_add(1);
    host_->deliver(window_label_, id_, Json{{"index", index}, {"message", message}});
}

}  // namespace shell::bridge
