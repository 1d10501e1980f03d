// The window-state file's reader: any bytes must give a table or an error, never a crash, and a
// table read must write out as text that reads back as the same table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/facilities/window_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace shell::facilities;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto table = parse_window_state(text);
    if (!table) {
        if (table.error().message.empty()) std::abort();
        return 0;
    }
    auto again = parse_window_state(serialize_window_state(*table));
    if (!again || *again != *table) std::abort();
    return 0;
}
