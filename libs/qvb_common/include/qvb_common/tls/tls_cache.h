#pragma once
// The per-host TLS memory: which stack last completed a connection to a server, and whether it
// ran with certificate checks off. Two process-wide maps, each behind its own reader-writer
// lock, never held across network activity; callable from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace qvb_common::tls {

enum class TlsType { Plain, PlatformTls, PortableTls };

// The variant name, as log lines print it.
std::string_view to_string(TlsType type);

// The authority of the URL without user information: host and, when written, the port. Only
// the authority is looked at, so an "@" in a path or query never selects another host's entry.
std::string tls_cache_key(std::string_view url);

// Plain for "ws://" and "http://" URLs, else the remembered stack or nothing.
std::optional<TlsType> cached_tls_type(std::string_view url);

// false unless the option "allow-insecure-tls-fallback" is exactly "Y", and for plain URLs;
// else the remembered flag, or nothing when the question is still open.
std::optional<bool> cached_tls_accept_invalid(std::string_view url);

// Records a connection that has just completed. Does nothing for plain URLs.
void upsert_tls_cache(std::string_view url, TlsType type, bool accept_invalid);

// The public key (peer_public_key_sha256) of the server seen on the first connection that ran
// without certificate checks; an unchecked connection that meets another key is refused, so a
// server first reached unchecked cannot be swapped for another one. Forgotten with the memory.
std::optional<std::string> pinned_public_key(std::string_view url);

// Keeps the first key given for the server; a later one leaves it as it is.
void pin_public_key(std::string_view url, std::string key);

void clear_tls_cache();

inline constexpr std::string_view kAllowInsecureTlsFallback = "allow-insecure-tls-fallback";

}  // namespace qvb_common::tls
