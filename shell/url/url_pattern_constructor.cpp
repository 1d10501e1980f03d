// URL Pattern: the constructor-string parser.
#include "shell/url/url_pattern_internal.h"

namespace shell::url::pattern_detail {

// ---------------------------------------------------------------------------------------------
// Constructor strings

class ConstructorStringParser {
public:
    // Keeps a view, so the text must outlive run(), which cuts the components out of it. An
    // instance serves one run(), because the result is moved out and the position is not reset.
    explicit ConstructorStringParser(std::string_view input) : input_(input) {}

    Result<UrlPatternInit> run() {
        // The lenient policy suits a string that is not yet split into components;
        // compile_component tokenizes a component's text again under the strict policy.
        auto tokens = tokenize(input_, TokenizePolicy::lenient);
        if (!tokens) return tokens.error();
        tokens_ = std::move(*tokens);
        while (index_ < tokens_.size()) {
            // One token per pass is the default. rewind() and change_state() place index_
            // themselves and set this to 0, so the shared `index_ += increment_` leaves their
            // position alone.
            increment_ = 1;
            if (tokens_[index_].type == TokenType::end) {
                // Reaching the end in this state means no colon was seen outside a group, so there
                // is no protocol. Parsing returns to the first token and starts over as a hash
                // ("#top"), a search ("?q") or a pathname ("/a").
                if (state_ == State::init) {
                    rewind();
                    if (is_hash_prefix()) change_state(State::hash, 1);
                    else if (is_search_prefix()) change_state(State::search, 1);
                    else change_state(State::pathname, 0);
                    index_ += increment_;
                    continue;
                }
                if (state_ == State::authority) {
                    rewind_and_set(State::hostname);
                    index_ += increment_;
                    continue;
                }
                change_state(State::done, 0);
                break;
            }
            // Delimiters between braces belong to the group's text and must not end a component.
            // The tokens inside are skipped until the depth is back at 0, so in "http{s}?://x" the
            // colon after the group is the one that counts.
            if (tokens_[index_].type == TokenType::open) {
                ++group_depth_;
                index_ += increment_;
                continue;
            }
            if (group_depth_ > 0) {
                if (tokens_[index_].type == TokenType::close) {
                    --group_depth_;
                } else {
                    index_ += increment_;
                    continue;
                }
            }
            switch (state_) {
                case State::init:
                    // The first colon shows that a protocol is present. Rewinding replays the same
                    // tokens in the protocol state, which then records them when it meets that
                    // colon again.
                    if (is_char(index_, ':')) rewind_and_set(State::protocol);
                    break;
                case State::protocol:
                    if (is_char(index_, ':')) {
                        // Has to run before change_state(), since it reads the protocol's text
                        // between component_start_ and index_, and change_state() moves both.
                        auto special = compute_protocol_matches_special_scheme();
                        if (!special) return special.error();
                        State next = State::pathname;
                        std::size_t skip = 1;
                        if (is_char(index_ + 1, '/') && is_char(index_ + 2, '/')) {
                            next = State::authority;
                            skip = 3;
                        } else if (protocol_is_special_) {
                            next = State::authority;
                        }
                        change_state(next, skip);
                    }
                    break;
                case State::authority:
                    // This state is pure lookahead and records no field. An "@" before any "/",
                    // "?" or "#" means credentials come first, so the tokens are replayed as a
                    // username; otherwise they are replayed as a hostname.
                    if (is_char(index_, '@')) rewind_and_set(State::username);
                    else if (is_char(index_, '/') || is_search_prefix() || is_hash_prefix()) rewind_and_set(State::hostname);
                    break;
                case State::username:
                    if (is_char(index_, ':')) change_state(State::password, 1);
                    else if (is_char(index_, '@')) change_state(State::hostname, 1);
                    break;
                case State::password:
                    if (is_char(index_, '@')) change_state(State::hostname, 1);
                    break;
                case State::hostname:
                    // Bracket depth keeps the colons of "[::1]" from starting a port; in
                    // "[::1]:80" the last colon is met at depth 0 and does.
                    if (is_char(index_, '[')) ++ipv6_depth_;
                    else if (is_char(index_, ']')) --ipv6_depth_;
                    else if (is_char(index_, ':') && ipv6_depth_ == 0) change_state(State::port, 1);
                    else if (is_char(index_, '/')) change_state(State::pathname, 0);
                    else if (is_search_prefix()) change_state(State::search, 1);
                    else if (is_hash_prefix()) change_state(State::hash, 1);
                    break;
                case State::port:
                    // The slash is skipped by 0 because it is the pathname's first character,
                    // whereas "?" and "#" are skipped by 1 because they are not part of the
                    // component they introduce.
                    if (is_char(index_, '/')) change_state(State::pathname, 0);
                    else if (is_search_prefix()) change_state(State::search, 1);
                    else if (is_hash_prefix()) change_state(State::hash, 1);
                    break;
                case State::pathname:
                    if (is_search_prefix()) change_state(State::search, 1);
                    else if (is_hash_prefix()) change_state(State::hash, 1);
                    break;
                case State::search:
                    if (is_hash_prefix()) change_state(State::hash, 1);
                    break;
                case State::hash:
                case State::done: break;
            }
            index_ += increment_;
        }
        // A hostname without a port means the scheme's default port, not any port.
        if (result_.hostname && !result_.port) result_.port = "";
        return std::move(result_);
    }

private:
    enum class State { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

    // An index past the end yields the last token, so lookahead such as index_ + 2 needs no bounds
    // check. tokens_ must not be empty.
    const Token& safe_token(std::size_t i) const { return i < tokens_.size() ? tokens_[i] : tokens_.back(); }

    bool is_char(std::size_t i, char c) const {
        const Token& t = safe_token(i);
        if (t.value.size() != 1 || t.value[0] != c) return false;
        return t.type == TokenType::character || t.type == TokenType::escaped_character ||
               t.type == TokenType::invalid_char;
    }
    bool is_search_prefix() const {
        if (is_char(index_, '?')) return true;
        // What is left is a "?" read as pattern syntax. After a name, a custom expression, a
        // closing brace or an asterisk it is a modifier, as in "/:id?"; anywhere else it starts
        // the search, as in "/a?b".
        if (tokens_[index_].value != "?") return false;
        if (index_ == 0) return true;
        const TokenType previous = safe_token(index_ - 1).type;
        return !(previous == TokenType::name || previous == TokenType::regexp || previous == TokenType::close ||
                 previous == TokenType::asterisk);
    }
    bool is_hash_prefix() const { return is_char(index_, '#'); }

    void rewind() {
        index_ = component_start_;
        increment_ = 0;
    }
    void rewind_and_set(State s) {
        rewind();
        state_ = s;
    }

    std::string component_string() const {
        // Token positions are turned into input offsets and the raw text is cut out, with its
        // braces and escapes intact. The token at index_ is the delimiter and stays out.
        const std::size_t begin = safe_token(component_start_).index;
        const std::size_t end = tokens_[index_].index;
        return std::string(input_.substr(begin, end - begin));
    }

    std::optional<std::string>* field(State s) {
        switch (s) {
            case State::protocol: return &result_.protocol;
            case State::username: return &result_.username;
            case State::password: return &result_.password;
            case State::hostname: return &result_.hostname;
            case State::port: return &result_.port;
            case State::pathname: return &result_.pathname;
            case State::search: return &result_.search;
            case State::hash: return &result_.hash;
            // init, authority and done have no field, so leaving them records nothing.
            default: return nullptr;
        }
    }

    void change_state(State next, std::size_t skip) {
        // Comes first, while state_, component_start_ and index_ still describe the component
        // being finished.
        if (auto* f = field(state_)) *f = component_string();
        if (state_ != State::init && next != State::done) {
            const bool before_host = state_ == State::protocol || state_ == State::authority ||
                                     state_ == State::username || state_ == State::password;
            const bool before_path = before_host || state_ == State::hostname || state_ == State::port;
            if (before_host && (next == State::port || next == State::pathname || next == State::search ||
                                next == State::hash) && !result_.hostname)
                result_.hostname = "";
            if (before_path && (next == State::search || next == State::hash) && !result_.pathname)
                result_.pathname = protocol_is_special_ ? "/" : "";
            if ((before_path || state_ == State::pathname) && next == State::hash && !result_.search)
                result_.search = "";
        }
        state_ = next;
        index_ += skip;
        component_start_ = index_;
        increment_ = 0;
    }

    Status compute_protocol_matches_special_scheme() {
        auto protocol = compile_component(component_string(), canonicalize_protocol, kDefaultOptions, false);
        if (!protocol) return protocol.error();
        // The protocol may itself be a pattern, so it is compiled and tried against the special
        // schemes; "http{s}?" counts as special.
        protocol_is_special_ = matches_special_scheme(*protocol);
        return {};
    }

    std::string_view input_;
    std::vector<Token> tokens_;
    UrlPatternInit result_;
    // Counts tokens, not bytes; component_string() converts it.
    std::size_t component_start_ = 0;
    std::size_t index_ = 0;
    std::size_t increment_ = 1;
    int group_depth_ = 0;
    int ipv6_depth_ = 0;
    bool protocol_is_special_ = false;
    State state_ = State::init;
};

Result<UrlPatternInit> parse_constructor_string(std::string_view input) { return ConstructorStringParser(input).run(); }

}  // namespace shell::url::pattern_detail
