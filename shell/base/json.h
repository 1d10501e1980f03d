// Json: a JSON value (RFC 8259) with the parser and writer the shell speaks to pages and files.
// Objects keep their keys sorted; numbers keep their kind (signed, unsigned, floating) and
// compare by value across kinds. Text is UTF-8.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/base/result.h"

namespace shell {

// Nesting deeper than this is refused by the parser, so that the recursive copy, compare, dump
// and destruction of a parsed value stay within a small stack.
inline constexpr int json_max_depth = 512;

// What the parser reports, in document order. Each call returns false to stop the parse.
// Numbers come with their literal: an integer literal that fits is `integer` (negative) or
// `unsigned_integer` (non-negative); "-0" is an `integer` 0 with the literal "-0"; anything with
// a fraction or an exponent, or out of 64-bit range, is `floating`.
class JsonEvents {
public:
    virtual ~JsonEvents() = default;
    virtual bool null() = 0;
    virtual bool boolean(bool value) = 0;
    virtual bool integer(std::int64_t value, std::string_view literal) = 0;
    virtual bool unsigned_integer(std::uint64_t value, std::string_view literal) = 0;
    virtual bool floating(double value, std::string_view literal) = 0;
    virtual bool string(std::string&& value) = 0;
    virtual bool key(std::string&& name) = 0;
    virtual bool start_object() = 0;
    virtual bool end_object() = 0;
    virtual bool start_array() = 0;
    virtual bool end_array() = 0;
};

// Parses `text` as one JSON document, reporting it to `events`. The error reads
// "not valid JSON at byte N: <what>" (N counts from 0), or "stopped at byte N" when a handler
// returned false.
Status parse_json(std::string_view text, JsonEvents& events);

// The error `get` and `at` throw when a value is of another kind; code that reads page input
// checks the kind first.
class JsonTypeError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class Json {
public:
    using Array = std::vector<Json>;
    using Object = std::map<std::string, Json, std::less<>>;
    enum class Kind : std::uint8_t { null, boolean, signed_integer, unsigned_integer, floating, string, array, object };

    template <bool Const>
    class basic_iterator;
    using iterator = basic_iterator<false>;
    using const_iterator = basic_iterator<true>;

    Json() noexcept {}
    Json(std::nullptr_t) noexcept {}
    Json(bool b) noexcept : kind_(Kind::boolean) { u_.boolean = b; }
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Json(T n) noexcept {
        if constexpr (std::is_signed_v<T>) {
            kind_ = Kind::signed_integer;
            u_.signed_integer = n;
        } else {
            kind_ = Kind::unsigned_integer;
            u_.unsigned_integer = n;
        }
    }
    template <std::floating_point T>
    Json(T d) noexcept : kind_(Kind::floating) {
        u_.floating = double(d);
    }
    Json(const char* s) : Json(std::string(s)) {}
    Json(std::string s) : kind_(Kind::string) { u_.string = new std::string(std::move(s)); }
    Json(std::string_view s) : Json(std::string(s)) {}
    Json(Array a) : kind_(Kind::array) { u_.array = new Array(std::move(a)); }
    Json(Object o) : kind_(Kind::object) { u_.object = new Object(std::move(o)); }
    template <class T>
        requires(!std::same_as<T, Json>)
    Json(const std::vector<T>& list) : Json(Array(list.begin(), list.end())) {}
    template <class T, class C>
    Json(const std::map<std::string, T, C>& map) : Json(Object(map.begin(), map.end())) {}
    // A list made only of [string, value] pairs is an object; anything else is an array.
    Json(std::initializer_list<Json> list);

    Json(const Json& other);
    Json(Json&& other) noexcept : kind_(other.kind_), u_(other.u_) { other.kind_ = Kind::null; }
    Json& operator=(const Json& other) {
        if (this != &other) *this = Json(other);
        return *this;
    }
    Json& operator=(Json&& other) noexcept {
        if (this != &other) {
            release();
            kind_ = other.kind_;
            u_ = other.u_;
            other.kind_ = Kind::null;
        }
        return *this;
    }
    ~Json() { release(); }

    static Json array(std::initializer_list<Json> list = {}) { return Json(Array(list)); }
    // Each element a [string, value] pair; anything else throws JsonTypeError.
    static Json object(std::initializer_list<Json> list = {});

    // Strict RFC 8259 on UTF-8 text; see parse_json for the error text.
    static Result<Json> parse(std::string_view text);

    Kind kind() const { return kind_; }
    bool is_null() const { return kind() == Kind::null; }
    bool is_boolean() const { return kind() == Kind::boolean; }
    bool is_number() const { return is_number_integer() || is_number_float(); }
    bool is_number_integer() const { return kind() == Kind::signed_integer || kind() == Kind::unsigned_integer; }
    bool is_number_unsigned() const { return kind() == Kind::unsigned_integer; }
    bool is_number_float() const { return kind() == Kind::floating; }
    bool is_string() const { return kind() == Kind::string; }
    bool is_array() const { return kind() == Kind::array; }
    bool is_object() const { return kind() == Kind::object; }

    // Scalars convert between the number kinds as a static_cast would; any other kind throws.
    template <class T>
    T get() const;

    template <class R>
    R get_ref() {
        static_assert(std::is_same_v<std::remove_cvref_t<R>, std::string>, "get_ref is for strings");
        if (!is_string()) throw JsonTypeError("the JSON value is not a string");
        return (*u_.string);
    }
    template <class R>
    R get_ref() const {
        static_assert(std::is_same_v<R, const std::string&>, "get_ref is for strings");
        if (!is_string()) throw JsonTypeError("the JSON value is not a string");
        return (*u_.string);
    }

    // The member's value when present and of T's kind, `fallback` otherwise.
    template <class T>
    T value(std::string_view key, const T& fallback) const;
    std::string value(std::string_view key, const char* fallback) const {
        return value(key, std::string(fallback));
    }

    bool contains(std::string_view key) const;
    iterator find(std::string_view key);
    const_iterator find(std::string_view key) const;

    // Non-const: null becomes an object (or array) and a missing member is inserted.
    Json& operator[](std::string_view key);
    Json& operator[](std::size_t index);
    // Const: null for a missing member or index.
    const Json& operator[](std::string_view key) const;
    const Json& operator[](std::size_t index) const;
    // Throw std::out_of_range when missing, JsonTypeError when of another kind.
    Json& at(std::string_view key);
    const Json& at(std::string_view key) const;
    Json& at(std::size_t index);
    const Json& at(std::size_t index) const;

    // null: 0; scalars: 1; containers: their element count.
    std::size_t size() const;
    bool empty() const;
    void clear();

    // Null becomes an array first.
    void push_back(Json value);
    template <class... Args>
    Json& emplace_back(Args&&... args) {
        return as_array("emplace_back").emplace_back(std::forward<Args>(args)...);
    }
    Json& front() { return at(0); }
    Json& back() { return at(size() - 1); }
    const Json& front() const { return at(0); }
    const Json& back() const { return at(size() - 1); }

    std::size_t erase(std::string_view key);
    void erase(std::size_t index);
    iterator erase(const_iterator where);

    // An object's members (an empty table for anything else), for `for (auto& [k, v] : j.items())`.
    const Object& items() const;
    Object& items();

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;
    const_iterator cbegin() const;
    const_iterator cend() const;

    // Compact, as JavaScript's JSON.stringify writes it: sorted keys, shortest round-trip
    // numbers, NaN and infinities as null, ill-formed UTF-8 as U+FFFD. `ascii` also escapes
    // every non-ASCII character as \uXXXX.
    std::string dump(bool ascii = false) const;
    void dump_to(std::string& out, bool ascii = false) const;
    template <class T>
        requires(!std::same_as<T, bool>)
    std::string dump(T) const = delete;

    friend bool operator==(const Json& a, const Json& b);

private:
    Array& as_array(const char* what);
    Object& as_object(const char* what);

    void release() noexcept;
    const std::string& str() const { return (*u_.string); }
    const Array& arr() const { return (*u_.array); }
    const Object& obj() const { return (*u_.object); }

    // Strings and containers live on the heap, so that a value is two words and moves cheaply.
    union Payload {
        bool boolean;
        std::int64_t signed_integer;
        std::uint64_t unsigned_integer;
        double floating;
        std::string* string;
        Array* array;
        Object* object;
    };
    Kind kind_ = Kind::null;
    Payload u_{};
};

std::ostream& operator<<(std::ostream& out, const Json& value);
// For test frameworks, which would otherwise print a value as a container of its elements.
void PrintTo(const Json& value, std::ostream* out);

template <bool Const>
class Json::basic_iterator {
    using ArrayIt = std::conditional_t<Const, Array::const_iterator, Array::iterator>;
    using ObjectIt = std::conditional_t<Const, Object::const_iterator, Object::iterator>;

public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = Json;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const Json&, Json&>;
    using pointer = std::conditional_t<Const, const Json*, Json*>;

    basic_iterator() = default;
    basic_iterator(ArrayIt a) : array_(a) {}
    basic_iterator(ObjectIt o) : object_(o), is_object_(true) {}
    template <bool C = Const>
        requires C
    basic_iterator(const basic_iterator<false>& other)
        : array_(other.array_), object_(other.object_), is_object_(other.is_object_) {}

    reference operator*() const { return is_object_ ? object_->second : *array_; }
    pointer operator->() const { return &**this; }
    // An object member's name.
    const std::string& key() const { return object_->first; }
    reference value() const { return **this; }

    basic_iterator& operator++() {
        if (is_object_)
            ++object_;
        else
            ++array_;
        return *this;
    }
    basic_iterator operator++(int) {
        auto before = *this;
        ++*this;
        return before;
    }
    basic_iterator& operator--() {
        if (is_object_)
            --object_;
        else
            --array_;
        return *this;
    }
    basic_iterator operator--(int) {
        auto before = *this;
        --*this;
        return before;
    }
    friend bool operator==(const basic_iterator& a, const basic_iterator& b) {
        return a.is_object_ == b.is_object_ && (a.is_object_ ? a.object_ == b.object_ : a.array_ == b.array_);
    }

private:
    friend class Json;
    friend class basic_iterator<!Const>;
    ArrayIt array_{};
    ObjectIt object_{};
    bool is_object_ = false;
};

template <class T>
T Json::get() const {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, Json>) {
        return *this;
    } else if constexpr (std::is_same_v<U, std::string>) {
        if (!is_string()) throw JsonTypeError("the JSON value is not a string");
        return (*u_.string);
    } else if constexpr (std::is_same_v<U, bool>) {
        if (!is_boolean()) throw JsonTypeError("the JSON value is not a boolean");
        return u_.boolean;
    } else if constexpr (std::is_arithmetic_v<U>) {
        switch (kind()) {
        case Kind::signed_integer: return static_cast<U>(u_.signed_integer);
        case Kind::unsigned_integer: return static_cast<U>(u_.unsigned_integer);
        case Kind::floating: return static_cast<U>(u_.floating);
        default: throw JsonTypeError("the JSON value is not a number");
        }
    } else if constexpr (std::is_same_v<U, Array>) {
        if (!is_array()) throw JsonTypeError("the JSON value is not an array");
        return (*u_.array);
    } else if constexpr (std::is_same_v<U, Object>) {
        if (!is_object()) throw JsonTypeError("the JSON value is not an object");
        return (*u_.object);
    } else {
        static_assert(sizeof(U) == 0, "no conversion from Json to this type");
    }
}

template <class T>
T Json::value(std::string_view key, const T& fallback) const {
    auto found = find(key);
    if (found == end()) return fallback;
    const Json& v = *found;
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) return fallback;
    } else if constexpr (std::is_arithmetic_v<T>) {
        if (!v.is_number()) return fallback;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return fallback;
    }
    return v.get<T>();
}

}  // namespace shell
