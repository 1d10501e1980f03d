#include "src/manifest/manifest.h"

namespace velko {

shell::Capability page_capability() {
    shell::Capability c;
    c.identifier = "main";
    return c;
}

}  // namespace velko
