/*
 * Reads JSON text into events or a Json value, gives access to that value, and writes it back as
 * text. The parser checks the grammar and reports each piece to a JsonEvents consumer; Json::parse
 * uses one that assembles a tree, and other consumers can take the events without building one.
 * The Json members work on a tagged union whose strings, arrays and objects live on the heap, so
 * the kind must be checked before a union member is read. Writing walks the tree recursively and
 * appends to one string.
 */
#include "shell/base/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>

#include "shell/base/utf8.h"

namespace shell {

// ---------------------------------------------------------------- parsing

namespace {

// The parse methods share one convention: they return true with i_ just past what they read, or
// false with error_ set, and a false goes straight up to run().
class Parser {
public:
    Parser(std::string_view text, JsonEvents& events) : s_(text), events_(events) {}

    Status run() {
        skip_space();
        if (!value()) return failure();
        skip_space();
        // A complete value may be followed by white space only, so "1 2" fails here at byte 2.
        if (i_ != s_.size()) {
            fail("content after the document");
            return failure();
        }
        return {};
    }

private:
    // One value; containers are walked with an explicit stack, so that the parser itself never
    // recurses.
    bool value() {
        // What each open container expects next.
        std::vector<bool> in_object;  // true: object, false: array
        for (;;) {
            // A value starts here.
            if (i_ >= s_.size()) return fail("unexpected end of input");
            const char c = s_[i_];
            bool closed = false;  // the value just read was a container's end, or a scalar
            if (c == '{' || c == '[') {
                // Tested before the push, so exactly json_max_depth containers may be open at
                // once. For parsed values this also bounds the code that does recurse over the
                // tree, such as dump_to, the copy constructor and release.
                if (int(in_object.size()) >= json_max_depth)
                    return fail("nested deeper than " + std::to_string(json_max_depth) + " levels");
                ++i_;
                const bool object = c == '{';
                if (!(object ? events_.start_object() : events_.start_array())) return stopped();
                in_object.push_back(object);
                skip_space();
                // An empty container has to be closed here: the top of the loop expects a value
                // and would reject its end bracket.
                if (i_ < s_.size() && s_[i_] == (object ? '}' : ']')) {
                    ++i_;
                    in_object.pop_back();
                    if (!(object ? events_.end_object() : events_.end_array())) return stopped();
                    closed = true;
                } else if (object) {
                    // The first name is read here and later ones after each comma. Either way i_
                    // is past the colon when the loop starts on the member's value.
                    if (!member_key()) return false;
                    continue;
                } else {
                    continue;
                }
            } else {
                if (!scalar()) return false;
                closed = true;
            }
            // After a value: a comma or the end of the enclosing containers.
            while (closed) {
                // The outermost value is complete. What follows it in the text is for run() to
                // judge.
                if (in_object.empty()) return true;
                skip_space();
                if (i_ >= s_.size()) return fail("unexpected end of input");
                const bool object = in_object.back();
                if (s_[i_] == ',') {
                    ++i_;
                    skip_space();
                    // A comma promises another item: a name in an object, a value in an array. So
                    // a trailing comma fails, in {"a":1,} for want of a name and in [1,] because
                    // ']' starts no value.
                    if (object && !member_key()) return false;
                    closed = false;
                } else if (s_[i_] == (object ? '}' : ']')) {
                    ++i_;
                    // closed stays true, since the container just ended is itself a value of the
                    // one around it. For [[1]] the loop runs twice after the 1, once per bracket,
                    // and then finds the stack empty.
                    in_object.pop_back();
                    if (!(object ? events_.end_object() : events_.end_array())) return stopped();
                } else {
                    return fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
                }
            }
            skip_space();
        }
    }

    // `"name" :` with the white space after it.
    bool member_key() {
        if (i_ >= s_.size()) return fail("unexpected end of input");
        if (s_[i_] != '"') return fail("expected a string as the member name");
        std::string name;
        if (!string_literal(name)) return false;
        skip_space();
        if (i_ >= s_.size()) return fail("unexpected end of input");
        if (s_[i_] != ':') return fail("expected ':'");
        ++i_;
        skip_space();
        // The event functions return false to end the parse early; stopped() then records the
        // place and passes the false on.
        return events_.key(std::move(name)) || stopped();
    }

    // Needs i_ inside the text, which value() has checked. The first character alone decides which
    // kind is tried.
    bool scalar() {
        const char c = s_[i_];
        if (c == '"') {
            std::string text;
            if (!string_literal(text)) return false;
            return events_.string(std::move(text)) || stopped();
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        if (word("true")) return events_.boolean(true) || stopped();
        if (word("false")) return events_.boolean(false) || stopped();
        if (word("null")) return events_.null() || stopped();
        return fail("unexpected character");
    }

    // Doesn't look at what follows the word. In "truex" the word is accepted and the x is rejected
    // afterwards, as content after the document or as a missing comma.
    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // The grammar is checked by hand before any conversion, because from_chars accepts forms that
    // JSON forbids, such as 01 or "1.".
    bool number() {
        const std::size_t start = i_;
        if (s_[i_] == '-') ++i_;
        if (i_ >= s_.size() || !digit(s_[i_])) return fail("expected a digit");
        if (s_[i_] == '0') {
            // A zero may only stand alone before the point or exponent: 0.5 and 0e1 pass, 01
            // doesn't.
            ++i_;
            if (i_ < s_.size() && digit(s_[i_])) return fail("leading zero");
        } else {
            while (i_ < s_.size() && digit(s_[i_])) ++i_;
        }
        bool integral = true;
        if (i_ < s_.size() && s_[i_] == '.') {
            integral = false;
            ++i_;
            if (i_ >= s_.size() || !digit(s_[i_])) return fail("expected a digit after '.'");
            while (i_ < s_.size() && digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            integral = false;
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (i_ >= s_.size() || !digit(s_[i_])) return fail("expected a digit in the exponent");
            while (i_ < s_.size() && digit(s_[i_])) ++i_;
        }
        const std::string_view literal = s_.substr(start, i_ - start);
        const char* first = literal.data();
        const char* last = first + literal.size();
        // Integers keep all their digits when they fit: negative ones as int64, the others as
        // uint64. One that fits neither, such as 18446744073709551616, falls through and is read
        // as a double. The events also get the literal text, for a consumer that wants the digits
        // as written.
        if (integral) {
            if (literal[0] == '-') {
                std::int64_t n;
                auto r = std::from_chars(first, last, n);
                if (r.ec == std::errc() && r.ptr == last) return events_.integer(n, literal) || stopped();
            } else {
                std::uint64_t n;
                auto r = std::from_chars(first, last, n);
                if (r.ec == std::errc() && r.ptr == last) return events_.unsigned_integer(n, literal) || stopped();
            }
        }
        double d;
        auto r = std::from_chars(first, last, d);
        // from_chars leaves d unset when it reports this, so the branch has to give it a value.
        if (r.ec == std::errc::result_out_of_range) {
            // Beyond double's range: JSON.parse gives an infinity (or a zero) for it too.
            const bool negative = literal[0] == '-';
            std::size_t e = literal.find_first_of("eE");
            bool tiny = e != std::string_view::npos && literal.find('-', e) != std::string_view::npos;
            d = tiny ? (negative ? -0.0 : 0.0)
                     : (negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
        } else if (r.ec != std::errc() || r.ptr != last) {
            return fail("not a number");
        }
        return events_.floating(d, literal) || stopped();
    }

    // Reads four hexadecimal digits in either case: 00e9 gives 14 * 16 + 9 = 233. On a bad digit
    // or the end of the text it returns 0x110000, which no four digits can reach, and leaves i_ at
    // the offending place for the error message.
    unsigned hex4() {
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            if (i_ >= s_.size()) return 0x110000;
            const char c = s_[i_];
            int h;
            if (c >= '0' && c <= '9')
                h = c - '0';
            else if (c >= 'a' && c <= 'f')
                h = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                h = c - 'A' + 10;
            else
                return 0x110000;
            v = v * 16 + unsigned(h);
            ++i_;
        }
        return v;
    }

    // Needs i_ at the opening quote, which the callers have checked. Appends the decoded text to
    // out; after a failure out holds the part read so far.
    bool string_literal(std::string& out) {
        ++i_;  // the opening quote
        for (;;) {
            // The plain run up to the next quote, backslash, control or non-ASCII byte.
            std::size_t run = i_;
            while (run < s_.size()) {
                const auto b = static_cast<unsigned char>(s_[run]);
                if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
                ++run;
            }
            // Most text needs no decoding, so a whole run is copied at once. The byte after it is
            // a quote, a control character, a non-ASCII byte or a backslash, handled below in that
            // order.
            out.append(s_.data() + i_, run - i_);
            i_ = run;
            if (i_ >= s_.size()) return fail("unterminated string");
            const auto b = static_cast<unsigned char>(s_[i_]);
            if (b == '"') {
                ++i_;
                return true;
            }
            if (b < 0x20) return fail("control character in a string");
            if (b >= 0x80) {
                const std::size_t start = i_;
                bool valid;
                // Decoding serves to check the sequence and to move i_ past it; the bytes are then
                // copied as they stand.
                utf8::decode(s_, i_, valid);
                if (!valid) {
                    // fail() reports i_, so it goes back to the first byte of the bad sequence.
                    i_ = start;
                    return fail("invalid UTF-8");
                }
                out.append(s_.data() + start, i_ - start);
                continue;
            }
            // A backslash.
            const std::size_t escape = i_;
            ++i_;
            if (i_ >= s_.size()) return fail("unterminated string");
            const char e = s_[i_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = hex4();
                if (cp > 0xFFFF) return fail("expected four hexadecimal digits after \\u");
                // A low surrogate is only valid as the second half of a pair, and the branch below
                // reads that half itself, so one met here stands alone.
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    i_ = escape;
                    return fail("lone surrogate in a \\u escape");
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // Near the end of the text substr gives a shorter view, which compares
                    // unequal, so no separate length check is needed.
                    if (s_.substr(i_, 2) != "\\u") {
                        i_ = escape;
                        return fail("lone surrogate in a \\u escape");
                    }
                    i_ += 2;
                    unsigned low = hex4();
                    if (low > 0xFFFF) return fail("expected four hexadecimal digits after \\u");
                    if (low < 0xDC00 || low > 0xDFFF) {
                        i_ = escape;
                        return fail("lone surrogate in a \\u escape");
                    }
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                utf8::append(out, char32_t(cp));
                break;
            }
            default:
                i_ = escape;
                return fail("invalid escape");
            }
        }
    }

    // Only the four characters JSON counts as white space; isspace would also accept a form feed
    // or a vertical tab.
    void skip_space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }

    // Returns false so that a caller can write "return fail(...)". The message names the current
    // i_, counted from 0, so a caller that has read too far must set i_ back first.
    bool fail(std::string what) {
        error_ = "not valid JSON at byte " + std::to_string(i_) + ": " + what;
        return false;
    }
    // For a consumer that ended the parse: the text read so far was valid, so the message doesn't
    // call it invalid JSON.
    bool stopped() {
        error_ = "stopped at byte " + std::to_string(i_);
        return false;
    }
    Error failure() { return make_error(error_.empty() ? "not valid JSON" : error_); }

    // A view, not a copy: the caller's text must stay alive during the parse.
    std::string_view s_;
    // Never goes beyond s_.size(), which the substr calls rely on, since substr throws for a start
    // past the end.
    std::size_t i_ = 0;
    JsonEvents& events_;
    std::string error_;
};

// Builds the value the events describe.
class Builder final : public JsonEvents {
public:
    // The finished tree once the parse succeeds; after a failure it may be half built, and
    // Json::parse then drops it.
    Json result;

    bool null() override { return put(Json()); }
    bool boolean(bool b) override { return put(Json(b)); }
    bool integer(std::int64_t n, std::string_view) override { return put(Json(n)); }
    bool unsigned_integer(std::uint64_t n, std::string_view) override { return put(Json(n)); }
    bool floating(double d, std::string_view) override { return put(Json(d)); }
    bool string(std::string&& s) override { return put(Json(std::move(s))); }
    // Held until the value arrives. Names inside a nested object overwrite it, which does no harm
    // because open() has already stored that object under its own name.
    bool key(std::string&& name) override {
        key_ = std::move(name);
        return true;
    }
    bool start_object() override { return open(Json::object()); }
    bool start_array() override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

private:
    // Stores a finished scalar where the innermost open container wants it, or as the result when
    // none is open.
    bool put(Json v) {
        if (stack_.empty()) {
            result = std::move(v);
        } else if (stack_.back()->is_object()) {
            (*stack_.back())[key_] = std::move(v);  // a repeated name: the last one counts
        } else {
            stack_.back()->push_back(std::move(v));
        }
        return true;
    }
    // The container goes into its parent while still empty and is filled in place, so nothing has
    // to be moved when it closes. Under a repeated name it replaces the earlier value, as in
    // put().
    bool open(Json container) {
        Json* slot;
        if (stack_.empty()) {
            result = std::move(container);
            slot = &result;
        } else if (stack_.back()->is_object()) {
            slot = &((*stack_.back())[key_] = std::move(container));
        } else {
            slot = &stack_.back()->emplace_back(std::move(container));
        }
        stack_.push_back(slot);
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    // The open containers, outermost first, as pointers into result. They stay valid because only
    // the innermost one gains items: a parent can't grow, and so perhaps move its children, until
    // the child has been popped.
    std::vector<Json*> stack_;
    std::string key_;
};

}  // namespace

// Events go out while the text is still being read, so a consumer may have received many of them
// before an error comes back.
Status parse_json(std::string_view text, JsonEvents& events) { return Parser(text, events).run(); }

Result<Json> Json::parse(std::string_view text) {
    Builder builder;
    auto status = parse_json(text, builder);
    if (!status) return status.error();
    return Result<Json>(std::move(builder.result));
}

// ---------------------------------------------------------------- construction and access

Json::Json(std::initializer_list<Json> list) {
    // The list becomes an object if every element is an array of two whose first is a string,
    // otherwise an array. So {{"a", 1}, {"b", 2}} is an object and {1, 2} an array, but {{"a",
    // "b"}} is an object too, and an empty list gives an empty object.
    bool pairs = true;
    for (const auto& e : list)
        if (!e.is_array() || e.size() != 2 || !e[std::size_t(0)].is_string()) {
            pairs = false;
            break;
        }
    if (!pairs) {
        *this = Json(Array(list));
        return;
    }
    Object o;
    for (const auto& e : list) {
        const auto& pair = e.arr();
        // With a repeated name the last value stays, as in parsing.
        o.insert_or_assign(pair[0].str(), pair[1]);
    }
    *this = Json(std::move(o));
}

// A deep copy. The initialiser first copies the other value's raw pointer, and the switch must
// replace it for each kind on the heap, or both values would delete the same memory. Should the
// new throw, no destructor runs for this object, so the borrowed pointer isn't freed.
Json::Json(const Json& other) : kind_(other.kind_), u_(other.u_) {
    switch (kind_) {
    case Kind::string: u_.string = new std::string(other.str()); break;
    case Kind::array: u_.array = new Array(other.arr()); break;
    case Kind::object: u_.object = new Object(other.obj()); break;
    default: break;
    }
}

void Json::release() noexcept {
    switch (kind_) {
    case Kind::string: delete u_.string; break;
    case Kind::array: delete u_.array; break;
    case Kind::object: delete u_.object; break;
    default: break;
    }
    // The pointer in u_ is now stale; the null kind keeps it from being read or deleted again.
    kind_ = Kind::null;
}

// Unlike the list constructor, this never falls back to an array: an element that isn't a pair
// throws.
Json Json::object(std::initializer_list<Json> list) {
    Object o;
    for (const auto& e : list) {
        if (!e.is_array() || e.size() != 2 || !e[std::size_t(0)].is_string())
            throw JsonTypeError("an object is made of [name, value] pairs");
        const auto& pair = e.arr();
        o.insert_or_assign(pair[0].str(), pair[1]);
    }
    return Json(std::move(o));
}

// Null turns into an empty array, so a fresh value can be filled without being given a kind first.
// Any other kind throws, and "what" names the operation in the message.
Json::Array& Json::as_array(const char* what) {
    if (is_null()) *this = Json(Array());
    if (!is_array()) throw JsonTypeError(std::string(what) + " needs a JSON array");
    return (*u_.array);
}

Json::Object& Json::as_object(const char* what) {
    if (is_null()) *this = Json(Object());
    if (!is_object()) throw JsonTypeError(std::string(what) + " needs a JSON object");
    return (*u_.object);
}

// True for a member that holds null as well, which the const operator[] can't tell from a missing
// one.
bool Json::contains(std::string_view key) const {
    return is_object() && (*u_.object).find(key) != (*u_.object).end();
}

// For a value that isn't an object the result equals its own end(), so callers need only the usual
// comparison and no check of the kind.
Json::iterator Json::find(std::string_view key) {
    if (!is_object()) return end();
    return iterator((*u_.object).find(key));
}

Json::const_iterator Json::find(std::string_view key) const {
    if (!is_object()) return end();
    return const_iterator((*u_.object).find(key));
}

namespace {
// One shared null, which the const operators return by reference for anything absent. Chained
// reads such as j["a"]["b"] therefore work on a const value with neither member present.
const Json& null_json() {
    static const Json null;
    return null;
}
}  // namespace

// Adds a null member when the name is missing, so even a read through a non-const value can change
// it. Use find, contains or a const reference to look without adding.
Json& Json::operator[](std::string_view key) {
    auto& o = as_object("operator[] with a name");
    auto found = o.find(key);
    if (found == o.end()) found = o.emplace(std::string(key), Json()).first;
    return found->second;
}

Json& Json::operator[](std::size_t index) {
    auto& a = as_array("operator[] with an index");
    // Grows to reach the index and fills the gap with nulls: index 3 on an array of one element
    // makes it four long.
    if (index >= a.size()) a.resize(index + 1);
    return a[index];
}

const Json& Json::operator[](std::string_view key) const {
    auto found = find(key);
    return found == end() ? null_json() : *found;
}

const Json& Json::operator[](std::size_t index) const {
    if (!is_array() || index >= (*u_.array).size()) return null_json();
    return (*u_.array)[index];
}

// The const overload does the lookup and the checks. The cast is allowed because this object isn't
// const here.
Json& Json::at(std::string_view key) { return const_cast<Json&>(std::as_const(*this).at(key)); }

// The strict counterpart of operator[]: a wrong kind throws JsonTypeError, a missing name
// std::out_of_range, and nothing is added.
const Json& Json::at(std::string_view key) const {
    if (!is_object()) throw JsonTypeError("at with a name needs a JSON object");
    auto found = (*u_.object).find(key);
    if (found == (*u_.object).end()) throw std::out_of_range("no member \"" + std::string(key) + "\"");
    return found->second;
}

Json& Json::at(std::size_t index) { return const_cast<Json&>(std::as_const(*this).at(index)); }

const Json& Json::at(std::size_t index) const {
    if (!is_array()) throw JsonTypeError("at with an index needs a JSON array");
    const auto& a = (*u_.array);
    if (index >= a.size()) throw std::out_of_range("no element " + std::to_string(index));
    return a[index];
}

// Counts elements or members. A scalar counts as 1, and so does a string whatever its length, so
// empty() is false even for "".
std::size_t Json::size() const {
    switch (kind()) {
    case Kind::null: return 0;
    case Kind::array: return (*u_.array).size();
    case Kind::object: return (*u_.object).size();
    default: return 1;
    }
}

bool Json::empty() const { return size() == 0; }

// Empties the value but keeps its kind: an array becomes [], a number 0, a boolean false, and null
// stays null.
void Json::clear() {
    switch (kind()) {
    case Kind::array: (*u_.array).clear(); break;
    case Kind::object: (*u_.object).clear(); break;
    case Kind::string: (*u_.string).clear(); break;
    case Kind::boolean: u_.boolean = false; break;
    case Kind::signed_integer: u_.signed_integer = 0; break;
    case Kind::unsigned_integer: u_.unsigned_integer = 0; break;
    case Kind::floating: u_.floating = 0.0; break;
    case Kind::null: break;
    }
}

void Json::push_back(Json value) { as_array("push_back").push_back(std::move(value)); }

// A missing name is no error and returns 0, whereas the overload by index throws when out of
// range.
std::size_t Json::erase(std::string_view key) {
    if (!is_object()) throw JsonTypeError("erase with a name needs a JSON object");
    auto& o = (*u_.object);
    auto found = o.find(key);
    if (found == o.end()) return 0;
    o.erase(found);
    return 1;
}

void Json::erase(std::size_t index) {
    if (!is_array()) throw JsonTypeError("erase with an index needs a JSON array");
    auto& a = (*u_.array);
    if (index >= a.size()) throw std::out_of_range("no element " + std::to_string(index));
    a.erase(a.begin() + std::ptrdiff_t(index));
}

// The iterator knows whether it walks an object or an array and must point at an element of this
// very value. The result points at the element after the erased one.
Json::iterator Json::erase(const_iterator where) {
    if (where.is_object_) return iterator(as_object("erase").erase(where.object_));
    return iterator(as_array("erase").erase(where.array_));
}

// For other kinds this gives a shared empty object, so a loop over it does nothing. The non-const
// overload throws instead, because writes into a shared object would show up everywhere.
const Json::Object& Json::items() const {
    static const Object none;
    return is_object() ? (*u_.object) : none;
}

Json::Object& Json::items() {
    if (!is_object()) throw JsonTypeError("items needs a JSON object");
    return (*u_.object);
}

// Scalars and null have nothing to walk; begin and end both return a default-built iterator for
// them.
Json::iterator Json::begin() {
    if (is_array()) return iterator((*u_.array).begin());
    if (is_object()) return iterator((*u_.object).begin());
    return iterator();
}

Json::iterator Json::end() {
    if (is_array()) return iterator((*u_.array).end());
    if (is_object()) return iterator((*u_.object).end());
    return iterator();
}

Json::const_iterator Json::begin() const {
    if (is_array()) return const_iterator((*u_.array).begin());
    if (is_object()) return const_iterator((*u_.object).begin());
    return const_iterator();
}

Json::const_iterator Json::end() const {
    if (is_array()) return const_iterator((*u_.array).end());
    if (is_object()) return const_iterator((*u_.object).end());
    return const_iterator();
}

Json::const_iterator Json::cbegin() const { return begin(); }
Json::const_iterator Json::cend() const { return end(); }

bool operator==(const Json& a, const Json& b) {
    using K = Json::Kind;
    const K ka = a.kind(), kb = b.kind();
    if (a.is_number() && b.is_number() && ka != kb) {
        // Across kinds, by value.
        auto as_double = [](const Json& j) { return j.get<double>(); };
        // If either side is floating, both are compared as doubles, so integers beyond 2^53 are
        // rounded first: 9007199254740993 equals 9007199254740992.0.
        if (ka == K::floating || kb == K::floating) return as_double(a) == as_double(b);
        const std::int64_t s = (ka == K::signed_integer ? a : b).u_.signed_integer;
        const std::uint64_t u = (ka == K::unsigned_integer ? a : b).u_.unsigned_integer;
        // The sign is tested before the cast, or -1 would equal 18446744073709551615.
        return s >= 0 && std::uint64_t(s) == u;
    }
    if (ka != kb) return false;
    switch (ka) {
    case K::null: return true;
    case K::boolean: return a.u_.boolean == b.u_.boolean;
    case K::signed_integer: return a.u_.signed_integer == b.u_.signed_integer;
    case K::unsigned_integer: return a.u_.unsigned_integer == b.u_.unsigned_integer;
    // As usual for doubles, NaN is unequal even to itself, and so is a tree that contains one.
    case K::floating: return a.u_.floating == b.u_.floating;
    case K::string: return a.str() == b.str();
    case K::array: return a.arr() == b.arr();
    case K::object: return a.obj() == b.obj();
    }
    return false;
}

// ---------------------------------------------------------------- writing

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
    out += "\\u";
    out += hex_digits[(unit >> 12) & 0xF];
    out += hex_digits[(unit >> 8) & 0xF];
    out += hex_digits[(unit >> 4) & 0xF];
    out += hex_digits[unit & 0xF];
}

void write_string(std::string& out, std::string_view s, bool ascii) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        // The plain run first.
        std::size_t run = i;
        while (run < s.size()) {
            const auto b = static_cast<unsigned char>(s[run]);
            if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
            ++run;
        }
        out.append(s.data() + i, run - i);
        i = run;
        if (i >= s.size()) break;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            switch (b) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: append_u_escape(out, b);
            }
            continue;
        }
        const std::size_t start = i;
        bool valid;
        // The loop depends on decode moving i forward even when the bytes are invalid, since
        // nothing else does so on this path.
        const char32_t cp = utf8::decode(s, i, valid);
        if (ascii) {
            if (cp >= 0x10000) {
                // The reverse of the parser's pairing: U+1F600 less 0x10000 is 0xF600, whose upper
                // bits 0x3D give d83d and whose lower ten bits 0x200 give de00.
                append_u_escape(out, 0xD800 + ((cp - 0x10000) >> 10));
                append_u_escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                append_u_escape(out, cp);
            }
        } else if (valid) {
            out.append(s.data() + start, i - start);
        } else {
            // Invalid bytes become the replacement character, so that one bad string doesn't spoil
            // the whole output.
            utf8::append(out, utf8::kReplacement);
        }
    }
    out += '"';
}

// As JavaScript's Number::toString: the shortest digits that read back, plain notation for
// 1e-7 <= |x| < 1e21, exponent notation otherwise.
void write_double(std::string& out, double d) {
    // JSON has no notation for infinities or NaN. A number read as infinity, such as 1e400,
    // therefore comes out as null.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    if (d == 0) {
        out += '0';  // -0 too, as JSON.stringify writes it
        return;
    }
    // Large enough for the longest shortest form, such as -2.2250738585072014e-308 with 24
    // characters, so the result needs no error check.
    char buffer[32];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
    std::string_view sci(buffer, std::size_t(r.ptr - buffer));
    // sci: [-]D[.DDD]e[+-]XX
    bool negative = sci[0] == '-';
    if (negative) sci.remove_prefix(1);
    const auto e = sci.find('e');
    std::string digits;
    digits += sci[0];
    // Leaves out the point. 123.45 arrives as 1.2345e+02 and gives the digits 12345, so below k is
    // 5 and n is 3.
    if (e > 1) digits.append(sci.substr(2, e - 2));
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
    const int k = int(digits.size());
    const int n = exponent + 1;  // the decimal point's place after the first digit
    if (negative) out += '-';
    // All the digits lie before the point: 1500 has digits 15 and n = 4, so two zeros are added. A
    // whole double gets no ".0" and reads back as an integer, which operator== still finds equal.
    if (k <= n && n <= 21) {
        out += digits;
        out.append(std::size_t(n - k), '0');
    } else if (0 < n && n <= 21) {
        // The point falls among the digits: 12345 with n = 3 becomes 123.45.
        out.append(digits, 0, std::size_t(n));
        out += '.';
        out.append(digits, std::size_t(n));
    } else if (-6 < n && n <= 0) {
        // The point lies before the digits: 0.00015 has digits 15 and n = -3, so three zeros go
        // between.
        out += "0.";
        out.append(std::size_t(-n), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        // n - 1 is the original exponent. The sign is written here, a plus included, and abs keeps
        // it from appearing twice: 1e21 gives 1e+21 and 1e-7 gives 1e-7.
        out += n - 1 >= 0 ? '+' : '-';
        out += std::to_string(std::abs(n - 1));
    }
}

template <class N>
void write_integer(std::string& out, N n) {
    // A 64-bit integer takes at most 20 characters with its sign, so to_chars can't run out of
    // room.
    char buffer[24];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, n);
    out.append(buffer, r.ptr);
}

}  // namespace

// Appends to the caller's string, so that nested values share one buffer. No white space is
// written, and each level of nesting costs one level of recursion.
void Json::dump_to(std::string& out, bool ascii) const {
    switch (kind()) {
    case Kind::null: out += "null"; break;
    case Kind::boolean: out += u_.boolean ? "true" : "false"; break;
    case Kind::signed_integer: write_integer(out, u_.signed_integer); break;
    case Kind::unsigned_integer: write_integer(out, u_.unsigned_integer); break;
    case Kind::floating: write_double(out, u_.floating); break;
    case Kind::string: write_string(out, (*u_.string), ascii); break;
    case Kind::array: {
        out += '[';
        bool first = true;
        for (const auto& e : (*u_.array)) {
            if (!first) out += ',';
            first = false;
            e.dump_to(out, ascii);
        }
        out += ']';
        break;
    }
    case Kind::object: {
        out += '{';
        bool first = true;
        for (const auto& [k, e] : (*u_.object)) {
            if (!first) out += ',';
            first = false;
            // Names need the same escaping as string values.
            write_string(out, k, ascii);
            out += ':';
            e.dump_to(out, ascii);
        }
        out += '}';
        break;
    }
    }
}

std::string Json::dump(bool ascii) const {
    std::string out;
    dump_to(out, ascii);
    return out;
}

std::ostream& operator<<(std::ostream& out, const Json& value) { return out << value.dump(); }

// The hook GoogleTest looks for when it prints a value in a failed assertion. It is found through
// the argument's namespace, so it has to stay in the same one as Json.
void PrintTo(const Json& value, std::ostream* out) { *out << value.dump(); }

}  // namespace shell
