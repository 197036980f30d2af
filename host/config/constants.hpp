#pragma once
// Values fixed at build time: the host's identity and addresses, and the
// built-in configuration's texts.
#include <array>
#include <string_view>

#include "config/version.hpp"  // version_text, from project(VERSION)

namespace quill::config {

inline constexpr std::string_view product_name = "Quillory";
inline constexpr std::string_view identifier = "com.kestrelbyte.drafting";

// The private scheme that serves the host's own pages, and its origin.
inline constexpr std::string_view private_scheme = "quillory";
inline constexpr std::string_view private_origin = "quillory://localhost";
// The bridge's transport scheme ("ipc://localhost/<command>").
inline constexpr std::string_view ipc_scheme = "ipc";

// Origins of the hosted assistant service, the maker's web service and the
// model vendor's API (the last only in the development policy).
inline constexpr std::string_view assistant_origin = "https://assistant.quillory.app";
inline constexpr std::string_view web_service_origin = "https://api.kestrelbyte.com";
inline constexpr std::string_view model_api_origin = "https://api.anthropic.com";

inline constexpr std::string_view release_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self'; "
    "connect-src 'self' ipc: http://ipc.localhost https://assistant.quillory.app https://api.kestrelbyte.com; "
    "worker-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";

inline constexpr std::string_view development_policy =
    "default-src 'self'; script-src 'self' http://localhost:*; "
    "style-src 'self' 'unsafe-inline' http://localhost:*; "
    "img-src 'self' data: blob: http://localhost:*; font-src 'self' http://localhost:*; "
    "connect-src 'self' ipc: http://ipc.localhost https://api.anthropic.com https://assistant.quillory.app "
    "https://api.kestrelbyte.com http://localhost:* ws://localhost:*; "
    "worker-src 'self' http://localhost:*; object-src 'none'; base-uri 'none'; form-action 'none'";

inline constexpr std::string_view dev_server_address = "http://localhost:5173/";
inline constexpr std::string_view frontend_folder = "../dist";

inline constexpr std::array<std::string_view, 2> update_endpoints = {
    "https://updates.quillory.app/release/latest-quillory.json",
    "https://releases.kestrelbyte.com/release/latest.json",
};

// The update signing key's public half: base64 of the minisign public key file.
inline constexpr std::string_view update_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgREM1RTZFRjNEOURCMUYwMwpSV1FESDl2WjgyNWUzQmhhQUVuanlqWU45VXlX"
    "L0IzM3BFZVQrSnhtQk1PQVVCdXZOTlZRcnFPYQo=";

inline constexpr std::array<std::string_view, 16> permission_manifest_names = {
    "core",         "core:app",    "core:event", "core:image", "core:menu", "core:path", "core:resources", "core:tray",
    "core:webview", "core:window", "dialog",     "fs",         "log",       "opener",    "process",        "updater",
};

}  // namespace quill::config
