#include "shell/platform/gtk/instance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>

#include <glib-unix.h>
#include <gtk/gtk.h>

namespace shell::platform::gtk {
namespace {

constexpr std::size_t max_pending_connections = 64;

// What the launcher passed, read while this code is loaded (before any thread starts) and taken
// out of the environment, so that no child process sees it.
std::optional<instance::Inherited> read_inherited() {
    const char* text = std::getenv(instance::inherited_variable);
    if (!text) return std::nullopt;
    auto inherited = instance::adopt(text);
    ::unsetenv(instance::inherited_variable);
    return inherited;
}
std::optional<instance::Inherited> inherited = read_inherited();
// A start that fails before the claim is adopted (no display, say) leaves nothing behind.
[[maybe_unused]] const bool inherited_abandoned_on_fatal = [] {
    if (inherited && inherited->role == InstanceRole::primary) instance::abandon_on_fatal(&inherited->held);
    return true;
}();

}  // namespace

void pass_activation_token(const std::string& token) {
    if (token.empty() || !g_utf8_validate(token.data(), gssize(token.size()), nullptr)) return;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next)
        if (gtk_window_get_window_type(GTK_WINDOW(it->data)) == GTK_WINDOW_TOPLEVEL)
            gtk_window_set_startup_id(GTK_WINDOW(it->data), token.c_str());
    g_list_free(toplevels);
}

// ---------------------------------------------------------------------------------------------

struct InstanceClaim::Impl {
    // One sender being read; dropped on a malformed message, end of file or after the bound.
    struct Connection {
        Impl* owner = nullptr;
        int fd = -1;
        guint io_source = 0;
        guint timeout_source = 0;
        std::string received;

        ~Connection() {
            if (io_source) g_source_remove(io_source);
            if (timeout_source) g_source_remove(timeout_source);
            if (fd >= 0) ::close(fd);
        }
    };

    instance::Held held;
    guint listen_source = 0;
    std::function<void(HandOver)> on_hand_over;
    std::map<int, std::unique_ptr<Connection>> connections;

    ~Impl() { release(); }

    Result<InstanceRole> claim(const std::string& app_identifier, const HandOver& own,
                               std::function<void(HandOver)> callback) {
        if (held.lock_fd >= 0) return make_error("the running-instance claim is already held");
        // The launcher's outcome for this identifier stands: the claim it holds is kept without
        // a moment's gap, and a holder it could not reach is not tried a second time.
        if (inherited && inherited->held.app_identifier == app_identifier) {
            auto taken = std::move(*inherited);
            instance::abandon_on_fatal(nullptr);
            inherited.reset();
            if (taken.role != InstanceRole::primary) return taken.role;
            held = std::move(taken.held);
        } else {
            auto role = instance::take(app_identifier, own, held);
            if (!role || *role != InstanceRole::primary) return role;
        }
        // Until it is released, a start that fails removes what the claim made.
        instance::abandon_on_fatal(&held);
        listen_source = g_unix_fd_add(held.listen_fd, G_IO_IN, &Impl::on_incoming, this);
        on_hand_over = std::move(callback);
        return InstanceRole::primary;
    }

    static gboolean on_incoming(gint fd, GIOCondition, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        for (;;) {
            int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection < 0) {
                if (errno == EINTR) continue;
                return G_SOURCE_CONTINUE;  // EAGAIN: all taken; other errors: try at the next wake-up
            }
            if (!instance::peer_is(connection, ::geteuid()) || self->connections.size() >= max_pending_connections) {
                ::close(connection);
                continue;
            }
            auto c = std::make_unique<Connection>();
            c->owner = self;
            c->fd = connection;
            c->io_source = g_unix_fd_add(connection, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &Impl::on_readable, c.get());
            c->timeout_source = g_timeout_add(guint(instance::hand_over_bound.count()), &Impl::on_timeout, c.get());
            self->connections[connection] = std::move(c);
        }
    }

    static gboolean on_timeout(gpointer data) {
        auto* c = static_cast<Connection*>(data);
        c->timeout_source = 0;  // removed by returning G_SOURCE_REMOVE
        c->owner->connections.erase(c->fd);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
        auto* c = static_cast<Connection*>(data);
        Impl* self = c->owner;
        char buffer[65536];
        for (;;) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
            if (n <= 0) break;  // the sender went away before a whole message
            c->received.append(buffer, std::size_t(n));
            instance::Message message;
            auto decoded = instance::decode(c->received, message);
            if (decoded == instance::Decoded::incomplete) continue;
            if (decoded == instance::Decoded::malformed) break;
            // Out of the table first: the callback may release the claim.
            auto node = self->connections.extract(fd);
            c->io_source = 0;  // removed by returning G_SOURCE_REMOVE
            pass_activation_token(message.activation_token);
            if (auto callback = self->on_hand_over) callback(std::move(message.hand_over));
            (void)::send(fd, &instance::ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            return G_SOURCE_REMOVE;  // `node` closes the connection
        }
        c->io_source = 0;
        self->connections.erase(fd);
        return G_SOURCE_REMOVE;
    }

    void release() {
        if (held.lock_fd >= 0) instance::abandon_on_fatal(nullptr);
        if (listen_source) g_source_remove(listen_source);
        listen_source = 0;
        connections.clear();
        instance::release(held);
        on_hand_over = nullptr;
    }
};

InstanceClaim::InstanceClaim() : impl_(std::make_unique<Impl>()) {}
InstanceClaim::~InstanceClaim() = default;

Result<InstanceRole> InstanceClaim::claim(const std::string& app_identifier, const HandOver& own,
                                          std::function<void(HandOver)> on_hand_over) {
    return impl_->claim(app_identifier, own, std::move(on_hand_over));
}

void InstanceClaim::release() { impl_->release(); }

}  // namespace shell::platform::gtk
