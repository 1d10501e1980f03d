/*
 * Reads the JSON arguments of a page's call and sends messages back to page callbacks. from_arg
 * checks a channel argument and binds it to the calling window; send then numbers each message
 * before the host delivers it. RecentDocuments works apart from channels: touch reorders a
 * window's list and hands the documents pushed out to the caller.
 */
#include "shell/bridge/channel.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "shell/core/host.h"

namespace shell::bridge {

namespace {
constexpr std::string_view channel_prefix = "__CHANNEL__:";
}

Result<std::uint32_t> callback_id(const Json& arg, std::string_view name) {
    if (arg.is_number_unsigned() && arg.get<std::uint64_t>() <= UINT32_MAX) return std::uint32_t(arg.get<std::uint64_t>());
    // A non-negative value can also be held as a signed integer; -1 and 4294967296 pass neither
    // test.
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
    // from_chars stops quietly at the first non-digit, so "12x" is caught only by the end check;
    // 4294967296 sets the error.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return invalid();
    return Channel(host, std::move(window_label), id);
}

std::vector<std::string> RecentDocuments::touch(const std::string& window_label, const std::string& document) {
    auto& recent = recent_[window_label];
    // Removing an earlier entry first turns a repeat into a move to the newest end, never a
    // duplicate.
    std::erase(recent, document);
    recent.push_back(document);
    std::vector<std::string> gone;
    if (recent.size() > kept) {
        auto end = recent.begin() + std::ptrdiff_t(recent.size() - kept);
        // The strings must be moved out before erase destroys them; a ninth document pushes out
        // one.
        gone.assign(std::make_move_iterator(recent.begin()), std::make_move_iterator(end));
        recent.erase(recent.begin(), end);
    }
    return gone;
}

void RecentDocuments::forget_window(const std::string& window_label) { recent_.erase(window_label); }

Result<std::string> registering_document(const Json& args) {
    auto document = args.find("document");
    if (document == args.end() || document->is_null()) return std::string();
    if (!document->is_string()) return make_error("argument `document` must be a string");
    return document->get<std::string>();
}

void Channel::send(const Json& message) const {
    // fetch_add returns the old value, so numbering starts at 0 and concurrent senders never share
    // an index.
    auto index = next_index_->fetch_add(1);
    host_->deliver(window_label_, id_, Json{{"index", index}, {"message", message}});
}

}  // namespace shell::bridge
