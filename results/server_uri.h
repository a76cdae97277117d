// Texts about a shared server named by a libpq connection URI
// (postgresql://user:password@host:port/db?...) for the screen and logs:
// where it is, never who logs in with which password.
#pragma once

#include <string>

namespace results {

// True when `target` names a PostgreSQL server rather than a file.
bool IsServerUri(const std::string& target);

// "host:port" of the server (the first one when several are named); a
// socket directory stands for a host, and libpq's defaults fill in what the
// URI leaves out.
std::string ServerAddress(const std::string& uri);

// The URI with its password, wherever it is written, replaced by "***".
std::string MaskedUri(const std::string& uri);

// `text` with every appearance of the URI's password (as written and as
// decoded) replaced by "***": for messages that may quote the URI.
std::string WithoutPassword(std::string text, const std::string& uri);

}  // namespace results
