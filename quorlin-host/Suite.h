#pragma once
// A replay of several scripts, or of a folder's *.txt scripts in name order: each script replayed
// by a host process of its own on a fresh grid (or a fresh start of the application), so that one
// script's failure or fault leaves the others alone and up to --jobs of them run at once; each
// script's output printed together, in the scripts' order, then its tally line, and one line for
// all. --shard K/N keeps the scripts whose names fall to part K of N, by their names alone, so that
// N machines of a CI matrix together replay every script once.
#include "quorlin-host/Options.h"

#include <string>
#include <vector>

namespace quorlin_host {

// True when the replay is of more than one script, or asks for --jobs or --shard.
bool IsSuite(const Options& options);
// The scripts the operands name, in order: a folder's *.txt in name order.
std::vector<std::wstring> SuiteScripts(const std::vector<std::wstring>& operands);
// The part, 1 to parts, that a script's name falls to.
unsigned ShardOf(const std::wstring& script, unsigned parts);
int ReplaySuite(const Options& options);

}  // namespace quorlin_host
