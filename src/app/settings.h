// The service's fixed settings: its names, its port and where its files are.
// Every fixed value the frame needs is named here, once.
#pragma once

#include "frame/server/settings.h"

namespace app {

inline constexpr frame::settings settings{
    .program = "tally",
    .tag = "TALLY",
    .run_mode_variable = "TALLY_MODE",
    .listen_host = "0.0.0.0",
    .port = 8080,
    .static_directory = "./frontend",
    .static_url_prefix = "/frontend",
    .template_directory = "frontend",
    .template_pattern = "frontend/*",
};

}  // namespace app
