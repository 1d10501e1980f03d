// The window-state file: its reader and writer (pure text in, table out, so that they can be
// tested and fuzzed apart from the facility), and reading, writing and tidying the file itself.
#include <algorithm>
#include <array>
#include <vector>
#include <bitset>
#include <limits>
#include <sstream>

#include "shell/base/json.h"
#include "shell/facilities/window_state.h"
#include "shell/os/os.h"
#include "shell/os/paths.h"

namespace shell::facilities {
namespace {

// Turns window-state JSON into a table of records and back, with strict checks on the way in and a
// byte limit that can be applied on the way out. parse_window_state hands the text to parse_json,
// whose events drive StrictReader as a state machine: a finished record goes into its table, and
// the first broken rule becomes the error. The array form of a record carries no names, so the
// order of this list is its layout, and assign picks the target member by the same indices. The
// functions at the end read, replace and tidy the file on disk.
constexpr std::array<const char*, 10> field_names{"width",  "height",    "x",       "y",         "prev_x",
                                                   "prev_y", "maximized", "visible", "decorated", "fullscreen"};

// ---------------------------------------------------------------- reading

// A reader of the parser's events, which sees every member (so duplicates can be told) and every
// number as the parser read it: an unsigned or signed integer, or a float for anything with a
// fraction or an exponent (1.0 and 1e3 are refused as fractions). "-0" comes as a signed zero,
// which no integer field accepts either: it is a negative zero, not an integer.
class StrictReader final : public JsonEvents {
public:
    WindowStateTable table;
    std::string error;

    bool null() override { return scalar(Scalar::null); }
    bool boolean(bool value) override {
        boolean_ = value;
        return scalar(Scalar::boolean);
    }
    bool integer(std::int64_t value, std::string_view) override {
        signed_ = value;
        return scalar(Scalar::signed_integer);
    }
    bool unsigned_integer(std::uint64_t value, std::string_view) override {
        unsigned_ = value;
        return scalar(Scalar::unsigned_integer);
    }
    bool floating(double, std::string_view) override { return scalar(Scalar::fraction); }
    bool string(std::string&&) override { return scalar(Scalar::string); }

    bool start_object() override { return start(true); }
    bool start_array() override { return start(false); }
    bool end_object() override { return end(true); }
    bool end_array() override { return end(false); }

    bool key(std::string&& name) override {
        // Names inside a skipped value are ignored, so a "width" nested in an unknown member is
        // not taken for the record's own field.
        if (at_ == At::skipping) return true;
        if (at_ == At::top) {
            label_ = name;
            return true;
        }
        // In a record object.
        field_ = -1;
        // A name that matches none of the ten leaves field_ at -1, which tells start and scalar to
        // pass over the value that follows.
        for (std::size_t i = 0; i < field_names.size(); ++i)
            if (name == field_names[i]) field_ = int(i);
        // The bit is set by assign when the value arrives, so a second key for the same field is
        // caught here before its value is read. Repeated unknown names are let through.
        if (field_ >= 0 && seen_[std::size_t(field_)])
            return fail("record \"" + label_ + "\": field `" + name + "` appears twice");
        return true;
    }

private:
    // A key in top names a record, and its value must open record_object or record_array. Closing
    // that record returns to top, and closing top leads to done. The skipping state is entered
    // from record_object alone and goes back there.
    enum class At { start, top, record_object, record_array, skipping, done };
    enum class Scalar { null, boolean, signed_integer, unsigned_integer, fraction, string };

    // Keeps the first reason if called again. The false it returns is handed back through the
    // event method as that event's answer to the parser.
    bool fail(std::string why) {
        if (error.empty()) error = std::move(why);
        return false;
    }

    bool start(bool object) {
        switch (at_) {
        case At::start:
            if (!object) return fail("the top level is not an object");
            at_ = At::top;
            return true;
        case At::top:
            // Both record forms start clean here: a bit left in seen_ from the previous record
            // would look like a duplicate field, or shift the positions of an array record.
            record_ = {};
            seen_.reset();
            field_ = -1;
            at_ = object ? At::record_object : At::record_array;
            return true;
        case At::record_object:
            // A known field takes only a number or a boolean, so an object or array as its value
            // is an error, whereas under an unknown name it is skipped.
            if (field_ >= 0) return mistyped();
            at_ = At::skipping;  // the value of a member of another name, skipped whole
            skip_depth_ = 1;
            return true;
        case At::record_array:
            if (seen_.count() >= field_names.size())
                return fail("record \"" + label_ + "\": an array record needs ten values, not more");
            // Set just for the message: mistyped names the field through field_, which in the
            // array form no key has set.
            field_ = int(seen_.count());
            return mistyped();
        case At::skipping:
            ++skip_depth_;
            return true;
        case At::done:
            break;
        }
        return fail("content after the top-level object");
    }

    bool end(bool object) {
        switch (at_) {
        case At::top:
            at_ = At::done;
            return true;
        case At::record_object:
            // Object fields may come in any order, so completeness can be judged only when the
            // object closes.
            for (std::size_t i = 0; i < field_names.size(); ++i)
                if (!seen_[i]) return fail("record \"" + label_ + "\": field `" + field_names[i] + "` is missing");
            table[label_] = record_;  // a label given twice: the later record counts
            at_ = At::top;
            return true;
        case At::record_array:
            if (seen_.count() != field_names.size())
                return fail("record \"" + label_ + "\": an array record needs ten values, not " +
                            std::to_string(seen_.count()));
            table[label_] = record_;
            at_ = At::top;
            return true;
        case At::skipping:
            // Nested openings raise the depth and closings lower it. For {"a": [[1]]} inside a
            // record it goes 1, 2, 1, 0, and the final closing bracket resumes the record.
            if (--skip_depth_ == 0) at_ = At::record_object;
            return true;
        default:
            (void)object;
            return fail("unbalanced JSON");
        }
    }

    bool scalar(Scalar kind) {
        switch (at_) {
        case At::start:
            return fail("the top level is not an object");
        case At::top:
            return fail("record \"" + label_ + "\" is neither an object nor an array");
        case At::record_object:
            if (field_ < 0) return true;  // a member of another name
            return assign(std::size_t(field_), kind);
        case At::record_array:
            // Must come before assign: with ten values seen the next index would be 10, past the
            // end of both the bitset and field_names.
            if (seen_.count() >= field_names.size())
                return fail("record \"" + label_ + "\": an array record needs ten values, not more");
            return assign(seen_.count(), kind);
        case At::skipping:
            return true;
        case At::done:
            break;
        }
        return fail("content after the top-level object");
    }

    // Stores one value, for either record form, in the member that the field's index stands for.
    // Setting field_ first lets the error texts name the field in the array form too.
    bool assign(std::size_t field, Scalar kind) {
        field_ = int(field);
        seen_.set(field);
        if (field >= 6) {
            if (kind != Scalar::boolean) return mistyped();
            // Indices 6 to 9 are the booleans, so this order must follow field_names: "decorated"
            // is index 8 and lands in flags[2].
            bool* flags[] = {&record_.maximized, &record_.visible, &record_.decorated, &record_.fullscreen};
            *flags[field - 6] = boolean_;
            return true;
        }
        if (kind == Scalar::fraction) return fail(field_text() + " is not an integer");
        if (kind != Scalar::signed_integer && kind != Scalar::unsigned_integer) return mistyped();
        if (kind == Scalar::signed_integer && signed_ == 0) return fail(field_text() + " is a negative zero");
        if (field < 2) {
            // A signed event is refused whatever its value, so a width of -5 is out of range.
            // Without that test the comparison would read unsigned_, which such an event does not
            // set.
            if (kind == Scalar::signed_integer || unsigned_ > std::numeric_limits<std::uint32_t>::max())
                return out_of_range();
            (field == 0 ? record_.width : record_.height) = std::uint32_t(unsigned_);
            return true;
        }
        std::int64_t value;
        if (kind == Scalar::unsigned_integer) {
            // Compared as unsigned before the cast, since a value above the int64 maximum would
            // turn negative and could pass a later signed check. 2147483647 is accepted and
            // 2147483648 is not.
            if (unsigned_ > std::uint64_t(std::numeric_limits<std::int32_t>::max())) return out_of_range();
            value = std::int64_t(unsigned_);
        } else {
            if (signed_ < std::numeric_limits<std::int32_t>::min()) return out_of_range();
            value = signed_;
        }
        std::int32_t* positions[] = {&record_.x, &record_.y, &record_.prev_x, &record_.prev_y};
        *positions[field - 2] = std::int32_t(value);
        return true;
    }

    // Needs field_ to be 0 or more, as it indexes field_names; the callers reach it only with a
    // known field.
    std::string field_text() const {
        return "record \"" + label_ + "\": field `" + field_names[std::size_t(field_)] + "`";
    }
    bool mistyped() {
        return fail(field_text() + (field_ >= 6 ? " must be true or false" : " must be an integer"));
    }
    bool out_of_range() { return fail(field_text() + " is out of range"); }

    At at_ = At::start;
    std::string label_;
    WindowStateRecord record_;
    // Does two jobs: in the object form it finds repeated and missing fields, and in the array
    // form its count is the index of the next value, as bits are set there from 0 upwards without
    // gaps.
    std::bitset<10> seen_;
    int field_ = -1;  // object form: the field whose value comes next, -1 for another name
    std::size_t skip_depth_ = 0;
    // The event methods leave their value in one of these three before calling scalar, which is
    // given only the kind. Only the one that matches the kind is current.
    bool boolean_ = false;
    std::int64_t signed_ = 0;
    std::uint64_t unsigned_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- reader and writer

Result<WindowStateTable> parse_window_state(std::string_view text) {
    StrictReader reader;
    auto parsed = parse_json(text, reader);
    // The reader's own finding first; the parser's error otherwise.
    if (!parsed) return make_error(reader.error.empty() ? parsed.error().message : reader.error);
    return std::move(reader.table);
}

std::string serialize_window_state(const WindowStateTable& table) {
    // The general path would give a brace, two line breaks and a brace for no records. The
    // two-byte form also keeps the size count in serialize_window_state_within exact when
    // everything is dropped.
    if (table.empty()) return "{}";
    auto quoted = [](const std::string& text) { return Json(text).dump(); };
    // Streamed directly, a bool would print as 1 or 0, which the reader refuses for these fields.
    auto boolean = [](bool b) { return b ? "true" : "false"; };
    std::ostringstream out;
    out << "{\n";
    bool first = true;
    for (const auto& [label, r] : table) {
        if (!first) out << ",\n";
        first = false;
        out << "  " << quoted(label) << ": {\n"
            << "    \"width\": " << r.width << ",\n"
            << "    \"height\": " << r.height << ",\n"
            << "    \"x\": " << r.x << ",\n"
            << "    \"y\": " << r.y << ",\n"
            << "    \"prev_x\": " << r.prev_x << ",\n"
            << "    \"prev_y\": " << r.prev_y << ",\n"
            << "    \"maximized\": " << boolean(r.maximized) << ",\n"
            << "    \"visible\": " << boolean(r.visible) << ",\n"
            << "    \"decorated\": " << boolean(r.decorated) << ",\n"
            << "    \"fullscreen\": " << boolean(r.fullscreen) << "\n"
            << "  }";
    }
    out << "\n}";
    return out.str();
}

// Drops records whose labels are not in `keep` until the text fits `limit`. Kept labels are never
// dropped, so if they alone exceed the limit the result is an error.
Result<std::string> serialize_window_state_within(const WindowStateTable& table,
                                                  const std::set<std::string, std::less<>>& keep, std::size_t limit) {
    std::string whole = serialize_window_state(table);
    if (whole.size() <= limit) return whole;
    // Each record's share of the file: its lines and the ",\n" that parts it from the next.
    struct Droppable {
        // Views the key inside `table`, not in the copy that is erased from, so it stays valid
        // through the loop below.
        std::string_view label;
        bool is_default;
        std::size_t bytes;
    };
    std::vector<Droppable> droppable;
    for (const auto& [label, record] : table)
        if (!keep.contains(label))
            droppable.push_back({label, record.is_default(), serialize_window_state({{label, record}}).size() - 4 + 2});
    // Default records go first, then the larger ones, so that few have to go. With 50 bytes to
    // save and non-default records of 200 and 180 bytes, only the first is dropped.
    std::stable_sort(droppable.begin(), droppable.end(), [](const Droppable& a, const Droppable& b) {
        if (a.is_default != b.is_default) return a.is_default;
        return a.bytes > b.bytes;
    });
    WindowStateTable kept = table;
    std::size_t size = whole.size();
    for (const auto& record : droppable) {
        if (size <= limit) break;
        kept.erase(kept.find(record.label));
        // Subtracting avoids serializing again after each drop. Four bytes of a lone record's text
        // are the outer braces and their line breaks, and two are added for the separator. With
        // bodies of 200 and 180 bytes the whole is 386; dropping the first takes off 202 and
        // leaves 184, the true size.
        size -= std::min(size, record.bytes);
    }
    std::string fitted = serialize_window_state(kept);
    if (fitted.size() > limit)
        return make_error("the window state of the open windows takes " + std::to_string(fitted.size()) +
                          " bytes, more than the " + std::to_string(limit) + " that are read back");
    return fitted;
}


// ---------------------------------------------------------------- the file

std::optional<WindowStateTable> read_window_state_file(const std::filesystem::path& file) {
    auto read = os::read_regular_file(file, max_state_file_size);
    auto* bytes = std::get_if<std::string>(&read);
    if (!bytes) return std::nullopt;
    auto parsed = parse_window_state(*bytes);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

Status write_window_state_file(const std::filesystem::path& file, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // A folder that already exists is not an error for create_directories, so this stops only when
    // the folder cannot be made.
    if (ec) return make_error("cannot create " + os::utf8_text(file.parent_path()) + ": " + ec.message());
    return os::replace_file(file, bytes);
}

// Deletes regular files beside `file` named as it is, plus a dot and six characters, such as
// "state.json.a1B2c3" for "state.json". Any six characters match, so nothing meant to last should
// be given such a name there. A folder that cannot be opened ends the loop at once, and a failed
// removal does not stop the rest.
void remove_abandoned_temporaries(const std::filesystem::path& file) {
    std::error_code ec;
    auto prefix = file.filename().string() + ".";
    for (auto it = std::filesystem::directory_iterator(file.parent_path(), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && it->is_regular_file(ec)) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

}  // namespace shell::facilities
