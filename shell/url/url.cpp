// The basic URL parser (without state override), the serialiser and the URL API's getters.
#include "shell/url/url.h"

#include <cstddef>
#include <new>

#include "shell/url/url_internal.h"

namespace shell::url {
namespace {

using detail::ascii_lower;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

// The states of Parser::run. Each one looks at the character at p and either consumes it or steps
// p back so that the next state sees it again.
enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

constexpr int kEof = -1;

bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }

// Accepts the '|' spelling as well; the path state rewrites it to ':' when it stores the segment.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The letter must be a whole segment: "C|/x" and "C:" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The second argument must already be in lower case, since just the first is folded.
bool equals_ci(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != lower[i]) return false;
    return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ci(s, "%2e"); }

// Segments are compared after percent-encoding, which leaves '%' alone, so an escaped dot in
// either case counts as a dot.
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ci(s, ".%2e") || equals_ci(s, "%2e.") || equals_ci(s, "%2e%2e");
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
    if (!url.path.empty()) url.path.pop_back();
}

Host empty_host() { return Host{}; }

// Strips leading and trailing C0 controls and spaces, drops tabs and newlines, and replaces
// ill-formed UTF-8. Returns a view into `input` when nothing else had to change.
std::string_view clean_input(std::string_view input, std::string& storage) {
    std::size_t begin = 0, end = input.size();
    while (begin < end && is_c0_control_or_space(static_cast<unsigned char>(input[begin]))) ++begin;
    while (end > begin && is_c0_control_or_space(static_cast<unsigned char>(input[end - 1]))) --end;
    std::string_view s = input.substr(begin, end - begin);
    bool has_tab_or_newline = false;
    bool has_non_ascii = false;
    for (char c : s) {
        has_tab_or_newline |= c == '\t' || c == '\n' || c == '\r';
        has_non_ascii |= static_cast<unsigned char>(c) >= 0x80;
    }
    const bool bad_utf8 = has_non_ascii && !detail::is_valid_utf8(s);
    // The usual case: no copy is made, and storage stays untouched.
    if (!has_tab_or_newline && !bad_utf8) return s;
    std::string stripped;
    if (has_tab_or_newline) {
        stripped.reserve(s.size());
        for (char c : s)
            if (c != '\t' && c != '\n' && c != '\r') stripped.push_back(c);
    } else {
        stripped.assign(s);
    }
    storage = bad_utf8 ? detail::to_valid_utf8(stripped) : std::move(stripped);
    return storage;
}

// Holds one parse. in_ and base_ are borrowed and must outlive run(), which moves the finished Url
// out, so an object serves for a single call.
class Parser {
public:
    Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

    Result<Url> run();

private:
    // Positions outside the input read as kEof, which lets the states look ahead without their own
    // bounds checks.
    int at(std::ptrdiff_t i) const {
        return i >= 0 && static_cast<std::size_t>(i) < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof;
    }
    std::string_view remaining(std::ptrdiff_t p) const {
        const auto i = static_cast<std::size_t>(p + 1);
        return i < in_.size() ? in_.substr(i) : std::string_view{};
    }
    // The scheme and special_ are set together, because the later states consult special_ to
    // decide whether '\\' acts as a slash.
    void set_scheme(std::string scheme) {
        url_.scheme = std::move(scheme);
        special_ = is_special_scheme(url_.scheme);
    }
    void copy_authority_from_base() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }
    bool special_slash(int c) const { return c == '/' || (special_ && c == '\\'); }

    std::string_view in_;
    const Url* base_;
    Url url_;
    bool special_ = false;
};

// The loop adds one to p after each state, so --p hands the same character to the next state and p
// = end - 1 resumes at end. The position just past the input is processed too, with c equal to
// kEof, which lets a state finish its buffer. The loop ends when a state leaves p at n or beyond;
// a state that must pass the end on to another steps back first.
Result<Url> Parser::run() {
    State state = State::scheme_start;
    std::string buffer;
    const auto n = static_cast<std::ptrdiff_t>(in_.size());
    url_.path.reserve(4);

    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = at(p);
        switch (state) {
            case State::scheme_start:
                if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    --p;
                }
                break;

            case State::scheme:
                if (c != kEof && (is_ascii_alpha(static_cast<unsigned char>(c)) ||
                                  is_ascii_digit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                } else if (c == ':') {
                    set_scheme(std::move(buffer));
                    buffer.clear();
                    if (url_.scheme == "file") {
                        // For file the slashes are left to the file states, which also deal with
                        // drive letters and with a base.
                        state = State::file;
                    } else if (special_ && base_ && base_->scheme == url_.scheme) {
                        state = State::special_relative_or_authority;
                    } else if (special_) {
                        state = State::special_authority_slashes;
                    } else if (at(p + 1) == '/') {
                        state = State::path_or_authority;
                        // Skips the slash that was just seen, so the next state starts on the
                        // character after it.
                        ++p;
                    } else {
                        // No slash after the colon, as in mailto:x, so the rest is one opaque
                        // string instead of a list of segments.
                        url_.has_opaque_path = true;
                        state = State::opaque_path;
                    }
                } else {
                    buffer.clear();
                    state = State::no_scheme;
                    // What was read was not a scheme, as in a/b or a plain name. Setting p to -1
                    // restarts at the first character, and the cleared buffer keeps the letters
                    // read so far out of the path.
                    p = -1;
                }
                break;

            case State::no_scheme:
                // A base with an opaque path has no segments to resolve against, so against it a
                // lone fragment is the one reference accepted.
                if (!base_ || (base_->has_opaque_path && c != '#')) return make_error("missing scheme");
                if (base_->has_opaque_path && c == '#') {
                    set_scheme(base_->scheme);
                    url_.has_opaque_path = true;
                    url_.opaque_path = base_->opaque_path;
                    url_.query = base_->query;
                    url_.fragment.emplace();
                    state = State::fragment;
                } else if (base_->scheme != "file") {
                    state = State::relative;
                    --p;
                } else {
                    state = State::file;
                    --p;
                }
                break;

            case State::special_relative_or_authority:
                // Two slashes start a new authority and the base is no longer used; otherwise this
                // character is read again as the start of a relative reference.
                if (c == '/' && at(p + 1) == '/') {
                    state = State::special_authority_ignore_slashes;
                    ++p;
                } else {
                    state = State::relative;
                    --p;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --p;
                }
                break;

            case State::relative:
                set_scheme(base_->scheme);
                if (special_slash(c)) {
                    state = State::relative_slash;
                } else {
                    // The base's path and query are copied first and then cut back according to
                    // the next character. An empty reference keeps both, '?' replaces the query,
                    // '#' keeps the query, and other text drops the query and the last path
                    // segment. For base /a/b?q, the reference c gives /a/c. The base's fragment is
                    // not carried over in these cases.
                    copy_authority_from_base();
                    url_.path = base_->path;
                    url_.query = base_->query;
                    if (c == '?') {
                        url_.query.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url_.fragment.emplace();
                        state = State::fragment;
                    } else if (c != kEof) {
                        url_.query.reset();
                        shorten_path(url_);
                        state = State::path;
                        --p;
                    }
                }
                break;

            case State::relative_slash:
                if (special_ && (c == '/' || c == '\\')) {
                    // A second slash means a new host follows, so nothing but the scheme is taken
                    // from the base.
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    copy_authority_from_base();
                    state = State::path;
                    --p;
                }
                break;

            case State::special_authority_slashes:
                if (c == '/' && at(p + 1) == '/') {
                    state = State::special_authority_ignore_slashes;
                    ++p;
                } else {
                    state = State::special_authority_ignore_slashes;
                    --p;
                }
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --p;
                }
                break;

            case State::authority: {
                // The authority runs to the first delimiter; credentials end at its last '@'.
                // Each '@' inside the credentials is kept as "%40" (the userinfo set escapes it),
                // and the first ':' separates the password.
                std::ptrdiff_t end = p;
                std::ptrdiff_t last_at = -1;
                while (end < n) {
                    const char d = in_[static_cast<std::size_t>(end)];
                    if (d == '/' || d == '?' || d == '#' || (special_ && d == '\\')) break;
                    if (d == '@') last_at = end;
                    ++end;
                }
                if (last_at >= 0) {
                    // In u:p:q@h the first colon ends the username and the second is escaped,
                    // giving the username u and the password p%3Aq. The last '@' decides where the
                    // host starts, so in a@b@h the username is a%40b and the host is h.
                    const std::string_view credentials =
                        in_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(last_at - p));
                    const std::size_t colon = credentials.find(':');
                    percent_encode_append(url_.username, credentials.substr(0, colon), EncodeSet::userinfo);
                    if (colon != std::string_view::npos)
                        percent_encode_append(url_.password, credentials.substr(colon + 1), EncodeSet::userinfo);
                    if (last_at + 1 == end) return make_error("missing host");
                    p = last_at;
                } else {
                    // Without an '@' nothing has been consumed, so the host state starts at the
                    // same character.
                    --p;
                }
                state = State::host;
                break;
            }

            case State::host: {
                // The host runs to a ':' outside brackets or to the end of the authority.
                std::ptrdiff_t end = p;
                // The colons of an IPv6 address lie inside brackets and must not be taken for the
                // start of a port: [::1]:80 splits after the ']'.
                bool inside_brackets = false;
                while (end < n) {
                    const char d = in_[static_cast<std::size_t>(end)];
                    if (d == '/' || d == '?' || d == '#' || (special_ && d == '\\')) break;
                    if (d == ':' && !inside_brackets) break;
                    if (d == '[') inside_brackets = true;
                    if (d == ']') inside_brackets = false;
                    ++end;
                }
                const std::string_view host_text =
                    in_.substr(static_cast<std::size_t>(std::min(p, n)), static_cast<std::size_t>(end - std::min(p, n)));
                const bool port_follows = end < n && in_[static_cast<std::size_t>(end)] == ':';
                if (host_text.empty() && (port_follows || special_)) return make_error("missing host");
                auto host = parse_host(host_text, !special_);
                if (!host.ok()) return host.error();
                url_.host = std::move(*host);
                if (port_follows) {
                    // p stays on the colon, and the step of the loop moves on to the first digit.
                    // The other branch hands the delimiter itself to path_start.
                    p = end;
                    state = State::port;
                } else {
                    p = end - 1;
                    state = State::path_start;
                }
                break;
            }

            case State::port:
                if (c != kEof && is_ascii_digit(static_cast<unsigned char>(c))) {
                    buffer.push_back(static_cast<char>(c));
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            // Checking after each digit bounds the next step at 65535 * 10 + 9, so
                            // a long run of digits cannot overflow. Leading zeros do no harm:
                            // 00080 is 80.
                            if (port > 65535) return make_error("invalid port");
                        }
                        const auto def = default_port(url_.scheme);
                        if (def && *def == port) url_.port.reset();
                        else url_.port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                    }
                    state = State::path_start;
                    --p;
                } else {
                    return make_error("invalid port");
                }
                break;

            case State::file:
                // Also reached from no_scheme with a relative reference, where the scheme has not
                // been set yet.
                set_scheme("file");
                url_.host = empty_host();
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base_ && base_->scheme == "file") {
                    // Same scheme of cutting back the base as in the relative state, with the host
                    // copied and no credentials or port involved.
                    url_.host = base_->host;
                    url_.path = base_->path;
                    url_.query = base_->query;
                    if (c == '?') {
                        url_.query.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url_.fragment.emplace();
                        state = State::fragment;
                    } else if (c != kEof) {
                        url_.query.reset();
                        // A reference that begins with a drive letter replaces the whole path,
                        // since it names a drive itself; other text just replaces the last
                        // segment.
                        if (!starts_with_windows_drive_letter(in_.substr(static_cast<std::size_t>(p))))
                            shorten_path(url_);
                        else
                            url_.path.clear();
                        state = State::path;
                        --p;
                    }
                } else {
                    state = State::path;
                    --p;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base_ && base_->scheme == "file") {
                        url_.host = base_->host;
                        if (!starts_with_windows_drive_letter(
                                p < n ? in_.substr(static_cast<std::size_t>(p)) : std::string_view{}) &&
                            !base_->path.empty() && is_normalized_windows_drive_letter(base_->path[0]))
                            url_.path.push_back(base_->path[0]);
                    }
                    state = State::path;
                    --p;
                }
                break;

            case State::file_host:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    // The delimiter is handed on in each of the three branches below, so the step
                    // back is done once.
                    --p;
                    if (is_windows_drive_letter(buffer)) {
                        // The buffer is kept: the path state continues it.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url_.host = empty_host();
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, !special_);
                        if (!host.ok()) return host.error();
                        if (host->type == HostType::domain && host->serialized == "localhost") *host = empty_host();
                        url_.host = std::move(*host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::path_start:
                if (special_) {
                    state = State::path;
                    // The leading slash is consumed here, since it separates the host from the
                    // first segment and would otherwise add an empty one.
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url_.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url_.fragment.emplace();
                    state = State::fragment;
                } else if (c != kEof) {
                    state = State::path;
                    if (c != '/') --p;
                }
                break;

            case State::path:
                // A delimiter or the end closes the segment collected in buffer. For /a/../b, a is
                // stored, ".." removes it, and b is stored when the end is reached.
                if (c == kEof || special_slash(c) || c == '?' || c == '#') {
                    const bool slash = special_slash(c);
                    if (is_double_dot_segment(buffer)) {
                        shorten_path(url_);
                        // A dot segment in last place still leaves a trailing slash, so an empty
                        // segment is added: /a/.. gives / and /a/. gives /a/. With a slash after
                        // it, the next segment follows anyway.
                        if (!slash) url_.path.emplace_back();
                    } else if (is_single_dot_segment(buffer)) {
                        if (!slash) url_.path.emplace_back();
                    } else {
                        // Just the first segment of a file path can be a drive, and it is stored
                        // with ':', the form that shorten_path and file_slash test for.
                        if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        url_.path.push_back(std::move(buffer));
                    }
                    // After the move the buffer's content is unspecified, and a dot segment leaves
                    // its text there, so it has to be cleared before the next segment.
                    buffer.clear();
                    if (c == '?') {
                        url_.query.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url_.fragment.emplace();
                        state = State::fragment;
                    }
                } else {
                    // Copy the run of characters up to the next delimiter at once.
                    std::ptrdiff_t end = p;
                    while (end < n) {
                        const char d = in_[static_cast<std::size_t>(end)];
                        if (d == '/' || d == '?' || d == '#' || (special_ && d == '\\')) break;
                        ++end;
                    }
                    percent_encode_append(buffer, in_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)),
                                          EncodeSet::path);
                    // Stops one short of the delimiter, so the next round sees it with the whole
                    // segment in buffer.
                    p = end - 1;
                }
                break;

            case State::opaque_path:
                if (c == '?') {
                    url_.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url_.fragment.emplace();
                    state = State::fragment;
                } else if (c == ' ') {
                    const int next = at(p + 1);
                    // A space stays as it is unless it stands right before '?' or '#'. For "a  ?q"
                    // the first space is kept and the second becomes %20, so dropping the query
                    // later does not leave the path ending in a space.
                    if (next == '?' || next == '#') url_.opaque_path.append("%20");
                    else url_.opaque_path.push_back(' ');
                } else if (c != kEof) {
                    std::ptrdiff_t end = p;
                    while (end < n) {
                        const char d = in_[static_cast<std::size_t>(end)];
                        if (d == '?' || d == '#' || d == ' ') break;
                        ++end;
                    }
                    percent_encode_append(url_.opaque_path,
                                          in_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)),
                                          EncodeSet::c0_control);
                    // Ends before the next space as well, because each space needs the look-ahead
                    // above.
                    p = end - 1;
                }
                break;

            case State::query: {
                // Everything up to '#' or the end, encoded at once.
                std::ptrdiff_t end = p;
                while (end < n && in_[static_cast<std::size_t>(end)] != '#') ++end;
                // The states that see '?' have already created an empty query, which also discards
                // one inherited from the base and keeps "?" with nothing after it distinct from no
                // query.
                if (!url_.query) url_.query.emplace();
                // In a special URL the quote ' is escaped too. p is capped at n because the '?'
                // may have been the last character.
                percent_encode_append(*url_.query,
                                      in_.substr(static_cast<std::size_t>(std::min(p, n)), static_cast<std::size_t>(end - std::min(p, n))),
                                      special_ ? EncodeSet::special_query : EncodeSet::query);
                // p now stands on the '#' or at the end. In the first case the step of the loop
                // skips the '#'; in the second the loop ends.
                p = end;
                if (p < n) {
                    url_.fragment.emplace();
                    state = State::fragment;
                }
                break;
            }

            case State::fragment:
                if (c != kEof) {
                    if (!url_.fragment) url_.fragment.emplace();
                    // A further '#' is ordinary text here, so the rest of the input is taken in
                    // one go.
                    percent_encode_append(*url_.fragment, in_.substr(static_cast<std::size_t>(p)), EncodeSet::fragment);
                    p = n;
                }
                break;
        }
        // Tested after the state has run, so an empty input is still processed and fails or
        // resolves against the base in no_scheme.
        if (p >= n) break;
    }
    return std::move(url_);
}

// Each segment brings its own leading slash, so an empty last segment shows as a trailing slash
// and an empty list writes nothing.
void append_path(std::string& out, const Url& url) {
    if (url.has_opaque_path) {
        out.append(url.opaque_path);
        return;
    }
    for (const auto& segment : url.path) {
        out.push_back('/');
        out.append(segment);
    }
}

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::href_without_fragment() const {
    std::string out;
    // Room for the separators, the port and the fragment is counted in, so that href() can append
    // the fragment without growing the string.
    std::size_t size = scheme.size() + 3 + username.size() + password.size() + 2 + (query ? query->size() + 1 : 0) +
                       (host ? host->serialized.size() + 6 : 0) + opaque_path.size();
    for (const auto& segment : path) size += segment.size() + 1;
    out.reserve(size + (fragment ? fragment->size() + 1 : 0));
    out.append(scheme);
    out.push_back(':');
    if (host) {
        out.append("//");
        if (has_credentials()) {
            out.append(username);
            if (!password.empty()) {
                out.push_back(':');
                out.append(password);
            }
            out.push_back('@');
        }
        out.append(host->serialized);
        if (port) {
            out.push_back(':');
            out.append(std::to_string(*port));
        }
    } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
        out.append("/.");
    }
    append_path(out, *this);
    if (query) {
        out.push_back('?');
        out.append(*query);
    }
    return out;
}

std::string Url::href() const {
    std::string out = href_without_fragment();
    if (fragment) {
        out.push_back('#');
        out.append(*fragment);
    }
    return out;
}

std::string Url::protocol() const { return scheme + ":"; }

// The port appears just when it differs from the scheme's default, because the parser drops the
// default one.
std::string Url::host_and_port() const {
    if (!host) return {};
    if (!port) return host->serialized;
    return host->serialized + ":" + std::to_string(*port);
}

std::string Url::hostname() const { return host ? host->serialized : std::string{}; }

std::string Url::port_string() const { return port ? std::to_string(*port) : std::string{}; }

std::string Url::pathname() const {
    std::string out;
    append_path(out, *this);
    return out;
}

// An empty query gives the same result as none; href() does tell them apart and keeps the '?'.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string{}; }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string{}; }

std::string Url::origin() const {
    if (scheme == "blob") {
        auto inner = parse(pathname());
        if (inner.ok() && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
        std::string out = scheme + "://";
        if (host) out.append(host->serialized);
        if (port) {
            out.push_back(':');
            out.append(std::to_string(*port));
        }
        return out;
    }
    return "null";
}

// storage backs the cleaned view for as long as the parser runs, and the Url returned owns its
// strings, so neither input nor base has to outlive the call. Exceptions thrown on the way are
// turned into an error result.
Result<Url> parse(std::string_view input, const Url* base) {
    try {
        std::string storage;
        const std::string_view cleaned = clean_input(input, storage);
        return Parser(cleaned, base).run();
    } catch (const std::exception&) {
        return make_error("out of memory");
    }
}

}  // namespace shell::url
