#pragma once
// Which rendezvous server to talk to, the latencies measured to the candidates, the NAT type and
// serial of the settings record, and the effective proxy settings.
//
// Callable from any thread. The latency table has its own mutex and is never held while the
// Config2 lock is awaited; get_socks holds the override, Config2 and default read locks
// together, in that order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvb_common/config/config2.h"
#include "qvb_common/config/option_maps.h"
#include "qvb_common/result.h"

namespace qvb_common::config {

inline constexpr std::uint16_t kRendezvousPort = 21116;
inline constexpr std::int32_t kSerialFloor = 3;
// The product's public service; its hosts get the public-server defaults.
inline constexpr std::string_view kPublicServerDomain = "kestrine.example";
inline constexpr std::string_view kDefaultRendezvousHost = "rs-ny.kestrine.example";

// Process-wide texts that take part in the server choice; the service leaves them empty.
std::string primary_server_override();
void set_primary_server_override(std::string server);
std::string secondary_server_override();
void set_secondary_server_override(std::string server);

// "host:port" of the server to use; ":21116" is added to a text without any colon.
std::string get_rendezvous_server();
// The candidates, at least one, without ports added.
std::vector<std::string> get_rendezvous_servers();

// Records a probe result (microseconds, -1 for a failure) and remembers the fastest server.
void update_rendezvous_latency(std::string server, std::int64_t latency);
void reset_rendezvous_latencies();
// The largest latency measured so far, if any was.
std::optional<std::int64_t> max_rendezvous_latency();

std::int32_t get_nat_type();
void set_nat_type(std::int32_t nat_type);
// The stored serial, never below kSerialFloor.
std::int32_t get_serial();

// The proxy that an option map describes through proxy-url, proxy-username and proxy-password.
std::optional<Socks5Server> socks_from_options(const OptionValues& options);
// Whether default_settings holds the key with exactly this value.
bool default_option_equals(std::string_view key, std::string_view value);

// Override settings, then the stored settings, then the default settings.
std::optional<Socks5Server> get_socks();
// Stores the settings (nothing removes them) unless the override settings fix the proxy or the
// default settings already give exactly these. A password longer than the stored-value limit
// is refused (the error is logged and returned) and the stored settings stay.
Result<void> set_socks(std::optional<Socks5Server> socks);

}  // namespace qvb_common::config
