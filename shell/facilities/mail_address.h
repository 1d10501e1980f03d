// What the opener does to mail addresses before a mail program sees them.
#pragma once

#include <string>
#include <string_view>

namespace shell::facilities {

// `url` without the parameters that make mail programs attach a local file to the draft
// (`attach`, `attachment`, in any case, percent-encoded or padded with spaces). A parameter is
// taken to start after any of '?', '&' or ';', since mail programs differ on which they split at.
// Addresses of other schemes come back as they are.
std::string without_attachment_parameters(std::string_view url);

}  // namespace shell::facilities
