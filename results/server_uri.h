// Texts about a shared server named by a libpq connection URI
// (postgresql://user:password@host:port/db?...) for the screen and logs:
// where it is, never who logs in with which password. Every reading of a
// URI is libpq's own (PQconninfoParse), of the URI as ServerUri() makes it.
#pragma once

#include <string>

namespace results {

// True when `target` names a PostgreSQL server rather than a file.
bool IsServerUri(const std::string& target);

// The URI as libpq is given it: where its credentials end is the last "@"
// before the query, so that a password holding "/", "@", ":" or "%" as
// typed (not percent-encoded) is read whole as the password instead of
// spilling into the host, port or database. Such characters of the user
// name and password are percent-encoded; a "%" already followed by two hex
// digits is kept as the encoding it is. Any other URI is returned as it is.
std::string ServerUri(const std::string& uri);

// "host:port" of the server (the first one when several are named); a
// socket directory stands for a host, and libpq's defaults fill in what the
// URI leaves out; "NAME (service)" for a service that names the host.
std::string ServerAddress(const std::string& uri);

// Whether the URI itself carries a password (in its user part or as a
// password= parameter).
bool HasPassword(const std::string& uri);

// The URI as libpq reads it, written out again with every secret setting
// (the password, and any other libpq marks as secret) as "***". A URI
// libpq cannot read is shown as "SCHEME://***".
std::string MaskedUri(const std::string& uri);

// `text` with every appearance of the URI's password (as libpq reads it,
// as written and as encoded) replaced by "***": for messages that may quote
// the URI.
std::string WithoutPassword(std::string text, const std::string& uri);

}  // namespace results
