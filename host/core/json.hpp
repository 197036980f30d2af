#pragma once
// The host's JSON type. Ordered so that objects keep the order they were
// received or built in (raw manifests, replies).
#include <nlohmann/json.hpp>

namespace quill {
using json = nlohmann::ordered_json;
}
