// The toast's XML and its activation arguments. Plain text only: the Linux unit suite runs these
// too.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "shell/platform/win32/toast_xml.h"

namespace shell::platform::win32 {
namespace {

// Checks the text side of toasts by exact comparison: the XML, the escaping of what goes into it,
// and the arguments that come back on a click. A test starts from the specification made here,
// changes the fields it is about and compares the whole document, so anything extra in the output
// fails too. The number given to toast_xml reappears in the launch attribute and in each button's
// arguments, the form that parse_toast_arguments reads back. Where only the structure matters,
// markup() reduces a document to its tags and attribute names before comparing.
NotificationSpec spec(std::string title, std::string body) {
    NotificationSpec out;
    // The expected documents below do not contain this name: it is not part of the toast's text.
    out.app_name = "App";
    out.title = std::move(title);
    out.body = std::move(body);
    return out;
}

TEST(ToastXml, TitleAndBodyInTheGenericLayoutSilentByDefault) {
    EXPECT_EQ(toast_xml(7, spec("Title", "Body")),
              "<toast launch=\"notification=7\" duration=\"short\"><visual><binding template=\"ToastGeneric\">"
              "<text>Title</text><text>Body</text></binding></visual><audio silent=\"true\"/></toast>");
}

// One button per action, at most five, each carrying its index; none without report_clicks.
TEST(ToastXml, ButtonsOnlyWhenClicksAreReported) {
    auto with = spec("T", "B");
    // Six actions are one more than a toast takes. Equality with the five built below shows that
    // the last, "Label 5", is left out.
    for (int i = 0; i < 6; ++i) with.actions.push_back({"id" + std::to_string(i), "Label " + std::to_string(i)});
    // The system's default sound needs no audio element, so the expected document ends right after
    // the actions.
    with.sound = NotificationSpec::Sound::system_default;
    EXPECT_EQ(toast_xml(3, with).find("<actions>"), std::string::npos);

    with.report_clicks = true;
    // The arguments stand in an attribute, so their separator is written &amp;. An XML parser
    // turns it back into a plain & before a click returns it.
    std::string actions;
    for (int i = 0; i < 5; ++i)
        actions += "<action content=\"Label " + std::to_string(i) + "\" arguments=\"notification=3&amp;action=" +
                   std::to_string(i) + "\"/>";
    EXPECT_EQ(toast_xml(3, with),
              "<toast launch=\"notification=3\" duration=\"short\"><visual><binding template=\"ToastGeneric\">"
              "<text>T</text><text>B</text></binding></visual><actions>" + actions + "</actions></toast>");
}

// Each kind and number plays its own Windows sound: "SMS" is not "IM", nor the third alarm the first.
TEST(ToastXml, TheSoundGivesTheAudioElement) {
    using Sound = NotificationSpec::Sound;
    struct Case {
        Sound sound;
        // Number 1 adds no suffix, while 2 to 10 are appended to the name: alarm 2 gives Alarm2.
        int number;
        std::string audio;
    } cases[] = {
        {Sound::silent, 1, "<audio silent=\"true\"/>"},
        {Sound::system_default, 1, ""},
        {Sound::instant_message, 1, "<audio src=\"ms-winsoundevent:Notification.IM\"/>"},
        {Sound::sms, 1, "<audio src=\"ms-winsoundevent:Notification.SMS\"/>"},
        {Sound::mail, 1, "<audio src=\"ms-winsoundevent:Notification.Mail\"/>"},
        {Sound::reminder, 1, "<audio src=\"ms-winsoundevent:Notification.Reminder\"/>"},
        {Sound::alarm, 1, "<audio src=\"ms-winsoundevent:Notification.Looping.Alarm\"/>"},
        {Sound::alarm, 2, "<audio src=\"ms-winsoundevent:Notification.Looping.Alarm2\"/>"},
        {Sound::alarm, 10, "<audio src=\"ms-winsoundevent:Notification.Looping.Alarm10\"/>"},
        {Sound::call, 1, "<audio src=\"ms-winsoundevent:Notification.Looping.Call\"/>"},
        {Sound::call, 7, "<audio src=\"ms-winsoundevent:Notification.Looping.Call7\"/>"},
        {Sound::call, 10, "<audio src=\"ms-winsoundevent:Notification.Looping.Call10\"/>"},
    };
    for (const auto& c : cases) {
        auto s = spec("T", "B");
        s.sound = c.sound;
        s.sound_number = c.number;
        // For the default sound `audio` is empty and the toast closes directly after the visual
        // part.
        EXPECT_EQ(toast_xml(1, s), "<toast launch=\"notification=1\" duration=\"short\"><visual><binding "
                                   "template=\"ToastGeneric\"><text>T</text><text>B</text></binding></visual>" +
                                       c.audio + "</toast>")
            << c.audio;
    }
}

TEST(ToastXml, TextIsEscapedAndWhatXmlForbidsIsDropped) {
    // Input is taken as text, not markup, so "&amp;" is escaped once more. Line breaks and tabs
    // become references, since a parser would turn raw ones in an attribute into spaces. The
    // length 17 keeps the embedded null from ending the string early. Among the malformed bytes,
    // E2 82 is the start of a valid sequence and gives one U+FFFD. C0 80 gives two and ED A0 80
    // three, because their first two bytes already cannot belong together; F4 90 80 80 gives four
    // for the same reason.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a & b < c > d \" e ' f", "a &amp; b &lt; c &gt; d &quot; e &apos; f"},
        {"&amp;", "&amp;amp;"},
        {"line\nnext\r\n\ttab", "line&#10;next&#13;&#10;&#9;tab"},
        {std::string("nul\0bell\x07" "esc\x1b" "del\x7f", 17), "nulbellescdel\x7f"},
        {"\xef\xbf\xbe\xef\xbf\xbf", ""},                             // U+FFFE, U+FFFF
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x94", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x94"},
        // Malformed: U+FFFD for each maximal invalid subpart, as the URL and JSON code decode.
        {"\xff|\xc0\x80|\xed\xa0\x80|\xe2\x82", "\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd|"
                                                "\xef\xbf\xbd"},
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // beyond U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(xml_text(c.in), c.out) << c.in;
}

// The element and attribute names of a document, in order: text between them cannot add any.
std::vector<std::string> markup(const std::string& xml) {
    std::vector<std::string> names;
    // Each '<' starts a tag, so one left unescaped in a text would add an entry.
    // "<text>Title</text>" gives "<text" and "</text".
    for (std::size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
        // The first '>' is taken as the tag's end, even inside quotes. That fits because escaped
        // values hold no raw '>'.
        std::size_t end = xml.find('>', at);
        std::string tag = xml.substr(at, end - at);
        // Attribute values end at the next quote: escaped text has none.
        std::string names_only;
        // Dropping the quoted parts turns <toast launch="notification=7" duration="short"> into
        // "<toast launch= duration=", so values may differ while the names must not.
        bool quoted = false;
        for (char c : tag) {
            if (c == '"') quoted = !quoted;
            else if (!quoted) names_only += c;
        }
        names.push_back(names_only);
    }
    return names;
}

TEST(ToastXml, PageTextNeverChangesTheStructure) {
    const std::string hostile[] = {
        "</text></binding></visual><actions><action content=\"x\" arguments=\"notification=1&amp;action=0\"/>",
        "\" arguments=\"notification=9", "' launch='x", "<![CDATA[ ]]>", "<!-- -->", "&lt;", "<?xml?>",
        std::string("\0\"<", 3),
    };
    // Harmless text with two buttons sets the reference structure. Clicks must be reported, or
    // there would be no buttons to compare.
    auto plain = spec("t", "b");
    plain.report_clicks = true;
    plain.actions = {{"a", "l"}, {"b", "m"}};
    const auto expected = markup(toast_xml(4, plain));
    for (const auto& text : hostile) {
        auto s = plain;
        // The text goes into both lines, one button's label and the other's action id. Buttons
        // carry their index, so the id should not show in the document at all.
        s.title = s.body = s.actions[0].title = s.actions[1].id = text;
        EXPECT_EQ(markup(toast_xml(4, s)), expected) << text;
    }
}

TEST(ToastArguments, RoundTripAndEverythingElseRefused) {
    // The list holds both ends of the ranges. No action and action 0 are different activations and
    // must stay so on the way back.
    const ToastActivation activations[] = {
        {0, std::nullopt}, {1, 0}, {42, 4}, {std::numeric_limits<std::uint64_t>::max(), std::nullopt},
        {7, std::numeric_limits<std::size_t>::max()},
    };
    for (const auto& a : activations) EXPECT_EQ(parse_toast_arguments(toast_arguments(a)), a) << toast_arguments(a);
    EXPECT_EQ(toast_arguments({12, std::nullopt}), "notification=12");
    EXPECT_EQ(toast_arguments({12, 3}), "notification=12&action=3");

    // The parser accepts just the form toast_arguments writes, so an activation has a single
    // spelling: 0 is valid, but 01, signs and spaces are not. 18446744073709551616 is 2^64, one
    // more than the largest id, and must be refused rather than wrap to 0.
    for (const char* bad :
         {"", "notification=", "notification=01", "notification=-1", "notification=+1", "notification=1&action=",
          "notification=1&action=x", "notification=1&action=1&action=2", "notification=1&other=2", "action=1",
          " notification=1", "notification=1 ", "notification=18446744073709551616", "Notification=1",
          "notification=1&action=01", "notification=1&"})
        EXPECT_EQ(parse_toast_arguments(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace shell::platform::win32
