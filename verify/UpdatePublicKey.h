#pragma once

#include <string_view>

namespace tvx::account
{
/** The maker's Ed25519 public key for update manifests, as 44 characters of base64 (32
    bytes). It is one build setting (TVX_UPDATE_PUBLIC_KEY) shared by the main program and
    the updater, so both always check against the same key. Empty in a development build,
    which offers no updates; the private key never lives in the source tree. */
inline constexpr std::string_view updatePublicKey { TVX_UPDATE_PUBLIC_KEY };
} // namespace tvx::account
