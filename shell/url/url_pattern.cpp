// URL Pattern: init dictionaries and the UrlPattern interface. The stages are in
// url_pattern_*.cpp (see url_pattern_internal.h).
#include "shell/url/url_pattern.h"

#include <algorithm>
#include <charconv>

#include "shell/url/url_internal.h"
#include "shell/url/url_pattern_internal.h"

namespace shell::url {
namespace pattern_detail {

// ---------------------------------------------------------------------------------------------
// Init dictionaries

enum class Mode { pattern, url };

// Serialises a path by putting '/' before each segment: {"a", "b"} gives "/a/b", one empty segment
// gives "/", and an empty list gives "". An opaque path is returned as it stands, with no slash
// added.
std::string path_of(const Url& url) {
    if (url.has_opaque_path) return url.opaque_path;
    std::string out;
    for (const auto& s : url.path) {
        out += '/';
        out += s;
    }
    return out;
}

// An unset port becomes "", the same text that create() stores for a scheme's default port.
std::string port_of(const Url& url) { return url.port ? std::to_string(*url.port) : std::string(); }
std::string host_of(const Url& url) { return url.host ? url.host->serialized : std::string(); }

// In pattern mode the leading slash may also be escaped or open a group, so "\/x" and "{/x}" count
// as absolute. In url mode the characters '\' and '{' have no such meaning, and only a literal '/'
// counts. Empty text is relative.
bool is_absolute_pathname(std::string_view p, Mode mode) {
    if (p.empty()) return false;
    if (p[0] == '/') return true;
    if (mode == Mode::url || p.size() < 2) return false;
    return (p[0] == '\\' || p[0] == '{') && p[1] == '/';
}

bool is_special(std::string_view scheme) {
    return std::find(kSpecialSchemes.begin(), kSpecialSchemes.end(), scheme) != kSpecialSchemes.end();
}

// The standard's "process a URLPatternInit". In pattern mode values stay pattern text (a base
// URL's values escaped); in url mode they are canonicalised as URL components.
Result<UrlPatternInit> process_init(const UrlPatternInit& init, Mode mode, UrlPatternInit result) {
    // `result` arrives as a seed: a component set by neither `init` nor the base URL keeps the
    // seed's value. create() passes unset fields and turns them into "*" later, while
    // canonical_input() passes empty strings.
    std::optional<Url> base;
    // Base URL values are literal text. Without escaping, a character such as '+' or '*' in the
    // base path would be read as pattern syntax.
    const auto from_base = [&](std::string s) { return mode == Mode::pattern ? escape_pattern_string(s) : s; };
    if (init.base_url) {
        // The base is parsed without a base of its own, so it has to be an absolute URL; otherwise
        // the whole init fails.
        auto parsed = shell::url::parse(*init.base_url);
        if (!parsed) return make_error("invalid base URL '" + *init.base_url + "': " + parsed.error().message);
        base = std::move(*parsed);
        const Url& u = *base;
        const bool p = init.protocol.has_value(), h = init.hostname.has_value(), o = init.port.has_value();
        const bool n = init.pathname.has_value(), s = init.search.has_value();
        if (!p) result.protocol = from_base(u.scheme);
        // Credentials are inherited in url mode only. A pattern built from a base URL leaves them
        // unset, so create() makes them wildcards instead of tying the pattern to the user in the
        // base.
        if (mode != Mode::pattern && !p && !h && !o && !init.username) result.username = from_base(u.username);
        if (mode != Mode::pattern && !p && !h && !o && !init.username && !init.password)
            result.password = from_base(u.password);
        if (!p && !h) result.hostname = from_base(host_of(u));
        if (!p && !h && !o) result.port = from_base(port_of(u));
        if (!p && !h && !o && !n) result.pathname = from_base(path_of(u));
        if (!p && !h && !o && !n && !s) result.search = from_base(u.query.value_or(""));
        if (!p && !h && !o && !n && !s && !init.hash) result.hash = from_base(u.fragment.value_or(""));
    }
    // Applies one explicit value over whatever the seed or the base left in `out`; an absent value
    // leaves `out` alone. In pattern mode the text is copied unchanged, since encoding it here
    // would treat pattern syntax as data; compile_component receives the encoding callbacks later.
    const auto canonical = [&](const std::optional<std::string>& value, auto&& canonicalize,
                               std::optional<std::string>& out) -> Status {
        if (!value) return {};
        if (mode == Mode::pattern) {
            out = *value;
            return {};
        }
        auto r = canonicalize(*value);
        if (!r) return r.error();
        out = std::move(*r);
        return {};
    };
    if (init.protocol) {
        // Accepts the protocol with or without its colon: "https:" and "https" give the same
        // value. Just one trailing ':' is removed.
        std::string_view v = *init.protocol;
        if (!v.empty() && v.back() == ':') v.remove_suffix(1);
        if (auto s = canonical(std::string(v), canonicalize_protocol, result.protocol); !s) return s.error();
    }
    if (auto s = canonical(init.username, canonicalize_userinfo, result.username); !s) return s.error();
    if (auto s = canonical(init.password, canonicalize_userinfo, result.password); !s) return s.error();
    // Must be read after the protocol step, so that it holds the explicit or the inherited scheme.
    // The host, port and pathname rules below depend on it.
    const std::string protocol = result.protocol.value_or("");
    // An empty protocol is grouped with the special schemes; the flag is true only for a known
    // scheme that is not special.
    const auto host = [&](std::string_view v) { return canonicalize_host(v, !protocol.empty() && !is_special(protocol)); };
    if (auto s = canonical(init.hostname, host, result.hostname); !s) return s.error();
    const auto port = [&](std::string_view v) { return canonicalize_port_for(v, protocol); };
    if (auto s = canonical(init.port, port, result.port); !s) return s.error();
    if (init.pathname) {
        std::string p = *init.pathname;
        // Resolves a relative pathname against the directory of the base path: "c" against "/a/b"
        // keeps "/a/" and gives "/a/c". A base with an opaque path has no directory, and a base
        // path without '/' leaves the text unchanged.
        if (base && !base->has_opaque_path && !is_absolute_pathname(p, mode)) {
            // The base path is escaped before joining, while the caller's part stays pattern text
            // in pattern mode.
            const std::string base_path = from_base(path_of(*base));
            const auto slash = base_path.rfind('/');
            if (slash != std::string::npos) p = base_path.substr(0, slash + 1) + p;
        }
        const auto path = [&](std::string_view v) {
            // Only a known, non-special scheme selects the opaque rules; with no protocol the
            // pathname is handled as a list path.
            return protocol.empty() || is_special(protocol) ? canonicalize_pathname(v) : canonicalize_opaque_pathname(v);
        };
        if (auto s = canonical(p, path, result.pathname); !s) return s.error();
    }
    if (init.search) {
        // One leading '?' is dropped, so "?q=1" and "q=1" are equivalent; the stored value has no
        // delimiter, like Url::query.
        std::string_view v = *init.search;
        if (!v.empty() && v.front() == '?') v.remove_prefix(1);
        if (auto s = canonical(std::string(v), canonicalize_search, result.search); !s) return s.error();
    }
    if (init.hash) {
        std::string_view v = *init.hash;
        if (!v.empty() && v.front() == '#') v.remove_prefix(1);
        if (auto s = canonical(std::string(v), canonicalize_hash, result.hash); !s) return s.error();
    }
    return result;
}

// Recognises a bracketed address also when the bracket is escaped or opens a group: "[::1]",
// "{[::1]}" and "\[::1]". A single character, even '[', is not enough.
bool hostname_pattern_is_ipv6(std::string_view h) {
    if (h.size() < 2) return false;
    return h[0] == '[' || ((h[0] == '{' || h[0] == '\\') && h[1] == '[');
}

}  // namespace pattern_detail

using namespace pattern_detail;

// The compiled form of a pattern, one matcher per URL component. It is defined here and held
// through a pointer, so the special members that create, copy or destroy it are defined below this
// point.
struct UrlPattern::Components {
    Component protocol, username, password, hostname, port, pathname, search, hash;
};

UrlPattern::UrlPattern() : c_(std::make_unique<Components>()) {}
// Moving hands over the component block and leaves the source without one. The source may then
// only be destroyed or assigned to, since matching, the getters and copying all dereference c_.
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
// Copies are deep: each pattern owns its own components, and changing or destroying one leaves the
// other intact.
UrlPattern::UrlPattern(const UrlPattern& other) : c_(std::make_unique<Components>(*other.c_)) {}
UrlPattern& UrlPattern::operator=(const UrlPattern& other) {
    if (this != &other) c_ = std::make_unique<Components>(*other.c_);
    return *this;
}
UrlPattern::~UrlPattern() = default;

Result<UrlPattern> UrlPattern::parse(std::string_view constructor_string, std::optional<std::string_view> base_url,
                                     UrlPatternOptions options) {
    auto init = parse_constructor_string(constructor_string);
    if (!init) return init.error();
    // Without a base URL nothing could supply the scheme, so a string such as "/books/:id" alone
    // is an error and does not become a pattern with a wildcard protocol.
    if (!base_url && !init->protocol)
        return make_error("invalid URL pattern '" + std::string(constructor_string) +
                          "': a relative pattern needs a base URL");
    if (base_url) init->base_url = std::string(*base_url);
    return create(std::move(*init), options);
}

Result<UrlPattern> UrlPattern::from_init(const UrlPatternInit& init, UrlPatternOptions options) {
    return create(init, options);
}

Result<UrlPattern> UrlPattern::create(UrlPatternInit init, UrlPatternOptions options) {
    // The seed is empty on purpose: fields that are still unset afterwards are what the next loop
    // recognises as wildcards.
    auto processed = process_init(init, Mode::pattern, UrlPatternInit{});
    if (!processed) return processed.error();
    UrlPatternInit& p = *processed;
    // After this loop all eight fields hold text, which the dereferences below rely on. A
    // component that was given as "" stays "" and does not become a wildcard.
    for (auto* f : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname, &p.search, &p.hash})
        if (!*f) *f = "*";
    if (is_special(*p.protocol) && default_port(*p.protocol) && *p.port == std::to_string(*default_port(*p.protocol)))
        p.port = "";

    UrlPattern pattern;
    Components& c = *pattern.c_;
    const bool ic = options.ignore_case;
    // Compiles one component into `out` and adds the component's name and text to an error. On
    // failure create() returns at once and the half-filled local pattern is discarded.
    const auto compile = [&](Component& out, const std::string& text, EncodingCallback encode,
                             const PatternOptions& o, std::string_view what) -> Status {
        auto r = compile_component(text, encode, o, ic);
        if (!r) return make_error(r.error().message + " (in the " + std::string(what) + " '" + text + "')");
        out = std::move(*r);
        return {};
    };
    if (auto s = compile(c.protocol, *p.protocol, canonicalize_protocol, kDefaultOptions, "protocol"); !s) return s.error();
    if (auto s = compile(c.username, *p.username, canonicalize_userinfo, kDefaultOptions, "username"); !s) return s.error();
    if (auto s = compile(c.password, *p.password, canonicalize_userinfo, kDefaultOptions, "password"); !s) return s.error();
    // The choice depends on the pattern text because the encoder is needed before the hostname is
    // compiled.
    const EncodingCallback host_encode =
        hostname_pattern_is_ipv6(*p.hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname;
    if (auto s = compile(c.hostname, *p.hostname, host_encode, kHostnameOptions, "hostname"); !s) return s.error();
    if (auto s = compile(c.port, *p.port, canonicalize_port, kDefaultOptions, "port"); !s) return s.error();
    // Asks the compiled protocol, not its text, so c.protocol has to be filled before this line.
    // The answer selects both the encoder and the options for the pathname.
    const bool special = matches_special_scheme(c.protocol);
    if (auto s = special ? compile(c.pathname, *p.pathname, canonicalize_pathname, kPathnameOptions, "pathname")
                         : compile(c.pathname, *p.pathname, canonicalize_opaque_pathname, kDefaultOptions, "pathname");
        !s)
        return s.error();
    if (auto s = compile(c.search, *p.search, canonicalize_search, kDefaultOptions, "search"); !s) return s.error();
    if (auto s = compile(c.hash, *p.hash, canonicalize_hash, kDefaultOptions, "hash"); !s) return s.error();
    return pattern;
}

namespace {

// The eight inputs of a match, as views into a URL record or an init dictionary.
struct ComponentInputs {
    // Both exec() overloads fill this by position, and all members have the same type, so a
    // changed order would compile and silently match the wrong components. The views own nothing;
    // their sources must outlive the match.
    std::string_view protocol, username, password, hostname, port, pathname, search, hash;
};

// Writes the port into the caller's buffer and returns a view of it, valid as long as that buffer
// is. Eight bytes suffice, as the largest value, 65535, has five digits. to_chars adds no
// terminator, so the length comes from r.ptr. A null port gives an empty view.
std::string_view port_view(const Url& url, char (&buffer)[8]) {
    if (!url.port) return {};
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, *url.port);
    return std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer));
}

// Serialises a list path into a reused buffer, so testing a URL allocates nothing.
std::string_view path_view(const Url& url, std::string& buffer) {
    // An opaque path is viewed directly in the Url and the buffer stays untouched. Otherwise the
    // result points into `buffer` and ends with its next change.
    if (url.has_opaque_path) return url.opaque_path;
    buffer.clear();
    for (const auto& s : url.path) {
        buffer += '/';
        buffer += s;
    }
    return buffer;
}

UrlPatternComponentResult component_result(const Component& c, std::string_view input,
                                           const std::vector<Capture>& captures) {
    UrlPatternComponentResult r;
    // The input is copied, so the result does not depend on the views, which may point to local
    // buffers of exec().
    r.input = std::string(input);
    // Names and captures run in parallel, so `captures` needs at least as many entries as there
    // are group names. Offsets are relative to this component's input: in "/books/42", begin 7 and
    // end 9 give "42". A group that took no part stays nullopt, which differs from one that
    // matched "".
    for (std::size_t g = 0; g < c.group_names.size(); ++g) {
        std::optional<std::string> value;
        if (captures[g].matched) value = std::string(input.substr(captures[g].begin, captures[g].end - captures[g].begin));
        r.groups.emplace_back(c.group_names[g], std::move(value));
    }
    return r;
}

}  // namespace

// All eight components must match, and the first mismatch ends the test. An absent host, port,
// query or fragment is compared as empty text. The pathname comes last because it may have to be
// serialised first.
bool UrlPattern::test(const Url& url) const {
    const Components& c = *c_;
    if (!c.protocol.matches(url.scheme)) return false;
    if (!c.hostname.matches(url.host ? std::string_view(url.host->serialized) : std::string_view())) return false;
    char port_buffer[8];
    if (!c.port.matches(port_view(url, port_buffer))) return false;
    if (!c.username.matches(url.username) || !c.password.matches(url.password)) return false;
    if (!c.search.matches(url.query ? std::string_view(*url.query) : std::string_view())) return false;
    if (!c.hash.matches(url.fragment ? std::string_view(*url.fragment) : std::string_view())) return false;
    // A pathname that accepts anything needs no input, so the path is not built at all.
    if (c.pathname.shape == Component::Shape::any) return true;
    // One buffer per thread keeps its capacity between calls, and concurrent tests on different
    // threads do not share it.
    thread_local std::string path_buffer;
    return c.pathname.matches(path_view(url, path_buffer));
}

namespace {

std::optional<Url> parse_input(std::string_view input, std::optional<std::string_view> base) {
    std::optional<Url> base_url;
    // A given base must parse even if `input` is absolute; otherwise the input counts as
    // unparsable.
    if (base) {
        auto b = shell::url::parse(*base);
        if (!b) return std::nullopt;
        base_url = std::move(*b);
    }
    auto url = shell::url::parse(input, base_url ? &*base_url : nullptr);
    if (!url) return std::nullopt;
    return std::move(*url);
}

// Seeds all eight fields with "", and process_init() only replaces them with other strings.
// Callers can therefore dereference each field of a returned init without checking it.
std::optional<UrlPatternInit> canonical_input(const UrlPatternInit& input) {
    UrlPatternInit empty;
    for (auto* f : {&empty.protocol, &empty.username, &empty.password, &empty.hostname, &empty.port, &empty.pathname,
                    &empty.search, &empty.hash})
        *f = "";
    auto r = process_init(input, Mode::url, std::move(empty));
    if (!r) return std::nullopt;
    return std::move(*r);
}

}  // namespace

bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base) const {
    const auto url = parse_input(input, base);
    // Input that cannot be parsed is simply no match; the reason is dropped.
    return url && test(*url);
}

bool UrlPattern::test(const UrlPatternInit& input) const {
    const auto v = canonical_input(input);
    if (!v) return false;
    const Components& c = *c_;
    return c.protocol.matches(*v->protocol) && c.username.matches(*v->username) &&
           c.password.matches(*v->password) && c.hostname.matches(*v->hostname) && c.port.matches(*v->port) &&
           c.pathname.matches(*v->pathname) && c.search.matches(*v->search) && c.hash.matches(*v->hash);
}

namespace {

// Declared early because the exec() overloads come before the definition. The unnamed namespaces
// of one source file are the same namespace, so this and the later definition are one function.
std::optional<UrlPatternResult> exec_components(const UrlPattern::Components& c, const ComponentInputs& in);

}  // namespace

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
    // `port_buffer` and `path` back two of the views in `in`, so they have to live until
    // exec_components() returns.
    char port_buffer[8];
    std::string path;
    const ComponentInputs in{url.scheme,
                             url.username,
                             url.password,
                             url.host ? std::string_view(url.host->serialized) : std::string_view(),
                             port_view(url, port_buffer),
                             path_view(url, path),
                             url.query ? std::string_view(*url.query) : std::string_view(),
                             url.fragment ? std::string_view(*url.fragment) : std::string_view()};
    return exec_components(*c_, in);
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view input, std::optional<std::string_view> base) const {
    const auto url = parse_input(input, base);
    if (!url) return std::nullopt;
    return exec(*url);
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
    // Must stay a named local: the views in `in` point into its strings.
    const auto v = canonical_input(input);
    if (!v) return std::nullopt;
    const ComponentInputs in{*v->protocol, *v->username, *v->password, *v->hostname,
                             *v->port,     *v->pathname, *v->search,   *v->hash};
    return exec_components(*c_, in);
}

namespace {

std::optional<UrlPatternResult> exec_components(const UrlPattern::Components& c, const ComponentInputs& in) {
    UrlPatternResult result;
    std::vector<Capture> captures;
    // Pairs each matcher with its input and its slot in `result`, so that one loop handles them
    // all. The pointers refer to the local `result` and are used only inside this function.
    const std::pair<const Component*, std::pair<std::string_view, UrlPatternComponentResult*>> steps[] = {
        {&c.protocol, {in.protocol, &result.protocol}}, {&c.username, {in.username, &result.username}},
        {&c.password, {in.password, &result.password}}, {&c.hostname, {in.hostname, &result.hostname}},
        {&c.port, {in.port, &result.port}},             {&c.pathname, {in.pathname, &result.pathname}},
        {&c.search, {in.search, &result.search}},       {&c.hash, {in.hash, &result.hash}},
    };
    // One mismatch discards the groups collected so far; a partial result is not returned. The
    // same `captures` vector goes to each exec() call, so component_result() must copy the groups
    // out before the next step.
    for (const auto& [component, target] : steps) {
        if (!component->exec(target.first, captures)) return std::nullopt;
        *target.second = component_result(*component, target.first, captures);
    }
    return result;
}

}  // namespace

// These getters return references into c_, which end when the pattern is assigned to or destroyed.
// For a component nobody specified, the text compiled was the "*" filled in by create().
const std::string& UrlPattern::protocol() const { return c_->protocol.pattern; }
const std::string& UrlPattern::username() const { return c_->username.pattern; }
const std::string& UrlPattern::password() const { return c_->password.pattern; }
const std::string& UrlPattern::hostname() const { return c_->hostname.pattern; }
const std::string& UrlPattern::port() const { return c_->port.pattern; }
const std::string& UrlPattern::pathname() const { return c_->pathname.pattern; }
const std::string& UrlPattern::search() const { return c_->search.pattern; }
const std::string& UrlPattern::hash() const { return c_->hash.pattern; }

// One component with the flag is enough, and the scan stops there.
bool UrlPattern::has_regexp_groups() const {
    const Components& c = *c_;
    for (const Component* x : {&c.protocol, &c.username, &c.password, &c.hostname, &c.port, &c.pathname, &c.search, &c.hash})
        if (x->has_regexp_groups) return true;
    return false;
}

}  // namespace shell::url
