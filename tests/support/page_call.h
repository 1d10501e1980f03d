// Sends a page command as a page would, through the platform's transport, and waits for its one
// answer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/base/json.h"

#include "shell/app/app.h"
#include "shell/platform/headless/headless.h"

namespace support {

inline constexpr const char* back_office = "https://admin.velko.app/admin";

// The answer to `body` sent by the page of `document` in `window`: {"value": ...} or {"error": ...}.
inline shell::Json send_page_call(shell::platform::headless::HeadlessPlatform& platform, const std::string& body,
                                     const std::string& document = back_office, const std::string& window = "main",
                                     bool main_frame = true) {
    auto answers = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    platform.simulate_page_call(shell::platform::CallSource{window, window, document, main_frame}, body,
                                [answers, mutex, p = &platform](std::string answer) {
                                    {
                                        std::lock_guard lock(*mutex);
                                        answers->push_back(std::move(answer));
                                    }
                                    p->post([] {});  // a transport answers on the main loop
                                });
    bool answered = platform.run_until([&] {
        std::lock_guard lock(*mutex);
        return !answers->empty();
    });
    EXPECT_TRUE(answered) << "no answer to " << body.substr(0, 200);
    platform.run_pending();
    std::lock_guard lock(*mutex);
    EXPECT_EQ(answers->size(), 1u);
    if (answers->empty()) return shell::Json();
    auto parsed = shell::Json::parse((*answers)[0]).value_or(shell::Json());
    EXPECT_TRUE(parsed.is_object() && parsed.size() == 1 && (parsed.contains("value") || parsed.contains("error")))
        << (*answers)[0];
    return parsed;
}

// The call message of `cmd` with this run's key.
inline std::string page_call_message(const shell::App& app, const std::string& cmd,
                                     const shell::Json& args = shell::Json::object()) {
    // The key first, as the core script writes it: a call that does not begin with it is refused.
    return "{\"key\":" + shell::Json(app.invoke_key()).dump() + ",\"cmd\":" + shell::Json(cmd).dump() +
           ",\"args\":" + args.dump() + "}";
}

}  // namespace support

namespace support {

// `facility|command` handed straight to the facility as the page of `window` sends it, past the
// bridge and the grant; nullopt when the facility has no such command.
inline std::optional<shell::Result<shell::Json>> invoke(shell::App& app, const std::string& facility,
                                                           const std::string& command, const shell::Json& args,
                                                           const std::string& window = "main") {
    shell::Invocation call{app, facility, command, args, window, window, {}, nullptr};
    return app.facility(facility)->handle(call);
}

}  // namespace support
