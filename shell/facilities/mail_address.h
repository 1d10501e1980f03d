// What the opener does to mail addresses before a mail program sees them.
#pragma once

#include <string>
#include <string_view>

namespace shell::facilities {

// A `mailto:` address with only the header fields a mail link needs: to, cc, bcc, subject, body
// and in-reply-to. Mail programs act on other fields (`attach` makes some attach a local file to
// the draft), and each reads names in its own way, so a field is kept only when its name,
// percent-decoded once and in lower case, is one of those six; a name that does not decode
// cleanly goes too. Fields are split at '&' as the standard says; in a kept value, '?' and ';'
// (where some programs split) are percent-encoded, so that no program finds another field in it.
// The fragment goes: a mail link has none. Addresses of other schemes come back as they are.
std::string with_mail_fields_only(std::string_view url);

}  // namespace shell::facilities
