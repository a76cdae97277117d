// Shared pieces of the survival tests: the bad variants of a file and the
// simulated hand's factory defaults (files are read and written with
// files.h; the hand on an in-process simulator is sim_hand.h's).
#pragma once

#include <cstddef>
#include <string>

#include "files.h"

// The ways a file edited or copied by hand goes wrong.
enum class BadKind { Empty, Truncated, Binary, Huge };
const char* BadKindName(BadKind kind);
inline constexpr BadKind kBadKinds[] = {BadKind::Empty, BadKind::Truncated, BadKind::Binary,
                                        BadKind::Huge};

// A bad variant of `good`: empty; cut in the middle of its last line; the
// same length of arbitrary bytes (NULs, CRs, 0xFF, escapes); or `good`
// repeated up to `hugeBytes` with a cut line at the end.
std::string BadVariant(const std::string& good, BadKind kind, std::size_t hugeBytes);

// A Defaults.dat that matches the simulated hand's factory values: one
// record per writable parameter.
std::string FactoryDefaults();
